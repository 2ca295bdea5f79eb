// The monitor cycle of the tray edition: one host, the first of the
// HostName list; one probe per pass, the retries counted over whole passes.
#include "support/monitor_harness.h"

#include <string>
#include <thread>
#include <vector>

#include "resources/resource.h"
#include "tray/tray_window.h"

using namespace kestrelon;
using namespace monitor_harness;
using testing_support::SetIni;

namespace {

using Lines = std::vector<std::string>;

class TrayMonitor : public MonitorTest {};

// The service's list in the shared settings file: only its first host is
// watched, so a silent second host raises nothing.
TEST_F(TrayMonitor, TheFirstHostOfAListIsTheOneHostAndItIsLogged) {
  struct Case {
    const char* hostName;
    const char* first;
  } cases[] = {{"alpha 10.254.77.9", "alpha"}, {";, alpha,beta;;gamma ", "alpha"}, {"alpha", "alpha"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostName);
    SetUp();
    SetIni("HostName", c.hostName);
    SetIni("Retry", "0");
    SetIni("MsgBox", "1");
    TheWorld().answers = {1, 1};
    EXPECT_FALSE(Run());
    EXPECT_EQ(ProbedHosts(), (Lines{c.first, c.first}));
    EXPECT_EQ(LogText(), (Lines{"----", "Kestrelon実行開始|SUCCESS", std::string("監視ホスト 1|") + c.first,
                                "Kestrelon停止|SUCCESS"}));
    EXPECT_TRUE(TheWorld().boxes.empty()) << "no alarm for a host that answers";
    EXPECT_TRUE(TheWorld().mails.empty()) << "the tray edition sends no service mail";
    TearDown();
  }
}

TEST_F(TrayMonitor, SilentPassesInARowDecideAndTheBoxSaysTallowmere) {
  struct Case {
    const char* name;
    const char* retry;
    const char* msgBox;
    std::vector<int> answers;
    std::vector<int> boxAnswers;
    Lines events;
  };
  const Case cases[] = {
      {"four silent passes and an answer raise nothing", "4", "0", {0, 0, 0, 0, 1}, {}, {}},
      {"the fifth silent pass raises the notices", "4", "0", {0, 0, 0, 0, 0},
       {}, {"alpha ホスト無応答 (リトライ 4 回)|FAILED"}},
      {"one outage, one failure line, then one recovery line", "1", "0", {0, 0, 0, 0, 0, 1, 0},
       {}, {"alpha ホスト無応答 (リトライ 1 回)|FAILED", "alpha ホスト応答 (応答時間 3 ms)|SUCCESS"}},
      {"after Retry the count starts again", "1", "1", {0, 0, 0, 0}, {IDRETRY, IDRETRY},
       {"alpha ホスト無応答 (リトライ 1 回)|FAILED", "再試行ボタンによる再開| ",
        "alpha ホスト無応答 (リトライ 1 回)|FAILED", "再試行ボタンによる再開| "}},
      // A pass whose probe could not be made is no silent pass: the count
      // starts again after it, and the fault is this machine's line.
      {"a local fault between silent passes: no silence in a row", "1", "1", {0, kNoRight, 0, 1}, {},
       {"このコンピュータから ICMP エコー要求を送れません: 権限がありません (エラー 5)|ERROR",
        "このコンピュータから ICMP エコー要求を再び送れます|SUCCESS"}},
      {"a fault lasting many passes: one line, no box", "0", "1", {kNoRight, kNoRight, kNoRight}, {},
       {"このコンピュータから ICMP エコー要求を送れません: 権限がありません (エラー 5)|ERROR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("HostName", "alpha");
    SetIni("Retry", c.retry);
    SetIni("MsgBox", c.msgBox);
    TheWorld().answers.assign(c.answers.begin(), c.answers.end());
    TheWorld().boxAnswers.assign(c.boxAnswers.begin(), c.boxAnswers.end());
    EXPECT_FALSE(Run());
    EXPECT_EQ(ProbedHosts().size(), c.answers.size()) << "one probe per pass";
    EXPECT_EQ(HostEvents(), c.events);
    for (const Box& box : TheWorld().boxes) {
      EXPECT_EQ(box.caption, "Tallowmere");
      EXPECT_EQ(box.flags, static_cast<UINT>(MB_RETRYCANCEL | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY));
    }
    TearDown();
  }
}

TEST_F(TrayMonitor, SettingsNeverSavedAreRefusedWithTheSameText) {
  const char* values[][2] = {{"999.999.999.999", "1"}, {"alpha", "9999"}};
  for (auto& v : values) {
    SCOPED_TRACE(v[0]);
    SetUp();
    SetIni("HostName", v[0]);
    SetIni("CheckCount", v[1]);
    EXPECT_TRUE(Run());
    EXPECT_TRUE(TheWorld().heldHost.empty());
    ASSERT_EQ(TheWorld().boxes.size(), 1u);
    EXPECT_EQ(TheWorld().boxes[0].text, "設定が行われていません\n設定後にサービスを開始してください");
    EXPECT_EQ(TheWorld().boxes[0].caption, "Tallowmere");
    EXPECT_FALSE(MonitorIsRunning());
    TearDown();
  }
}

// The tray menu's "停止" then "開始": the old thread ends at its wait, the new
// one starts from the start steps, and only it probes from then on.
TEST_F(TrayMonitor, StopThenStartGivesOneFreshThread) {
  SetIni("HostName", "alpha");
  SetIni("CheckCount", "1");
  World& w = TheWorld();
  w.answers = {1};
  ASSERT_EQ(StartMonitor(), 1);
  ASSERT_FALSE(AwaitScript(5000));
  StopMonitor();
  ResetEvent(w.scriptEnded);
  w.answers = {1};
  ASSERT_EQ(StartMonitor(), 1);
  EXPECT_TRUE(MonitorIsRunning());
  ASSERT_FALSE(AwaitScript(5000));
  DWORD second = GetThreadId(Thread());
  EndThread();
  ASSERT_EQ(w.probes.size(), 2u);
  EXPECT_NE(w.probes[0].thread, second);
  EXPECT_EQ(w.probes[1].thread, second);
  EXPECT_EQ(LogText(), (Lines{"----", "Kestrelon実行開始|SUCCESS", "監視ホスト 1|alpha", "Kestrelon停止|SUCCESS",
                              "----", "Kestrelon実行開始|SUCCESS", "監視ホスト 1|alpha",
                              "Kestrelon停止|SUCCESS"}));
}

// The tray window on a thread of its own with its message loop, as in the
// program; the test's thread plays the user. 終了 ends it, at the latest
// when the test does.
class TrayOnItsThread {
 public:
  explicit TrayOnItsThread(const char* className) {
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ui_ = std::thread([this, className, created] {
      TrayWindow* tray = new TrayWindow;
      WindowCreateParams params = TrayWindow::CreateParams(GetModuleHandleA(nullptr));
      params.Options |= kSkipInstanceGuard;
      params.ClassName = className;  // each test its own: a class stays registered
      window_ = tray->Create(params);
      SetEvent(created);
      if (window_ != nullptr) tray->Run();
      delete tray;
    });
    WaitForSingleObject(created, INFINITE);
    CloseHandle(created);
  }
  ~TrayOnItsThread() { End(); }
  HWND Window() const { return window_; }
  void End() {
    if (!ui_.joinable()) return;
    if (window_ != nullptr) PostMessageA(window_, WM_COMMAND, IDM_EXIT, 0);
    ui_.join();
  }

 private:
  std::thread ui_;
  HWND window_ = nullptr;
};

TEST_F(TrayMonitor, AStopEndsTheThreadInEveryState) { CheckAStopEndsTheThreadInEveryState(); }

// The menu's 停止 and 開始 while the monitor thread holds its failure box:
// the window answers at once, the new monitor runs beside the box of the
// old one, and the old box's answer (Cancel) is dropped, while the same
// answer in the new monitor's box stops it.
TEST_F(TrayMonitor, TheWindowAnswersWhileAnOldThreadHoldsItsBox) {
  SetIni("HostName", "alpha");
  SetIni("Retry", "0");
  SetIni("MsgBox", "1");
  SetIni("CheckCount", "1");
  TheWorld().answers = {0, 0};
  seams.Install(ShowBox, HeldBox);

  TrayOnItsThread tray("Kestrelon9x restart test");
  HWND window = tray.Window();
  ASSERT_NE(window, nullptr) << "no tray window";
  EXPECT_EQ(WaitForSingleObject(Held().shown[0], 5000), WAIT_OBJECT_0) << "no failure box";

  DWORD_PTR result = 0;
  for (UINT id : {static_cast<UINT>(IDM_STOP), static_cast<UINT>(IDM_START)}) {
    SCOPED_TRACE(id);
    DWORD began = GetTickCount();
    EXPECT_NE(SendMessageTimeoutA(window, WM_COMMAND, id, 0, SMTO_NORMAL, 1000, &result), 0)
        << "the window did not answer within 1 s";
    EXPECT_LT(GetTickCount() - began, 1000u);
  }
  EXPECT_NE(SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result), 0);
  EXPECT_TRUE(MonitorIsRunning());
  EXPECT_EQ(WaitForSingleObject(Held().shown[1], 5000), WAIT_OBJECT_0)
      << "the new monitor raises its own box beside the old one";

  SetEvent(Held().answered[0]);  // the old box: Cancel, dropped
  Sleep(300);
  EXPECT_TRUE(MonitorIsRunning()) << "the old box's answer stopped the new monitor";
  SetEvent(Held().answered[1]);  // the new box: Cancel, acted on
  EXPECT_EQ(WaitForSingleObject(Thread(), 3000), WAIT_OBJECT_0);
  EXPECT_FALSE(MonitorIsRunning());

  tray.End();
  EXPECT_EQ(LogText(), (Lines{"----", "Kestrelon実行開始|SUCCESS", "監視ホスト 1|alpha",
                              "alpha ホスト無応答 (リトライ 0 回)|FAILED", "Kestrelon停止|SUCCESS",
                              "----", "Kestrelon実行開始|SUCCESS", "監視ホスト 1|alpha",
                              "alpha ホスト無応答 (リトライ 0 回)|FAILED",
                              "キャンセルボタンによる停止| ", "Kestrelon停止|SUCCESS",
                              "Kestrelon停止|SUCCESS"}));  // 終了 writes one more
}

// Menu "設定" while the settings dialog is open brings that dialog forward
// instead of opening a second one over the same file; the path field takes
// no more than the key holds.
TEST_F(TrayMonitor, OneSettingsDialogAtATime) {
  SetIni("HostName", "alpha");
  SetIni("CheckCount", "60");
  TrayOnItsThread tray("Kestrelon9x settings test");
  HWND window = tray.Window();
  ASSERT_NE(window, nullptr) << "no tray window";
  struct Found {
    DWORD thread;
    std::vector<HWND> dialogs;
  } found{GetWindowThreadProcessId(window, nullptr), {}};
  auto count = [&] {
    found.dialogs.clear();
    EnumThreadWindows(
        found.thread,
        [](HWND w, LPARAM p) -> BOOL {
          char caption[64] = "";
          GetWindowTextA(w, caption, sizeof caption);
          if (std::string(caption) == "Kestrelon の設定")
            reinterpret_cast<Found*>(p)->dialogs.push_back(w);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.dialogs.size();
  };
  PostMessageA(window, WM_COMMAND, IDM_SETTINGS, 0);
  for (int i = 0; i < 500 && count() == 0; ++i) Sleep(10);
  ASSERT_EQ(count(), 1u) << "the settings dialog did not open";
  HWND dialog = found.dialogs[0];
  EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_MAIN_LOG_FILE, EM_GETLIMITTEXT, 0, 0), 259);
  EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_MAIN_HOSTS, EM_GETLIMITTEXT, 0, 0), 1023);

  DWORD_PTR result = 0;
  EXPECT_NE(SendMessageTimeoutA(window, WM_COMMAND, IDM_SETTINGS, 0, SMTO_NORMAL, 1000, &result), 0)
      << "the second 設定 did not return";
  Sleep(300);
  EXPECT_EQ(count(), 1u) << "a second settings dialog";

  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  for (int i = 0; i < 500 && count() != 0; ++i) Sleep(10);
  EXPECT_EQ(count(), 0u);
  tray.End();
}

}  // namespace
