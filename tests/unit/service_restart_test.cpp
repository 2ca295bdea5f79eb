// The restart that "-c" offers after a save: asked only while the service
// runs on its old settings, and on Yes a stop that is waited for (bounded)
// and a start, each failure shown with the state the service is left in.
// The service control manager is played through the seams; the question
// itself is also met as the real box after the real dialog.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/seams.h"
#include "resources/resource.h"
#include "service/command_line.h"
#include "core/seams.h"
#include "support/dialog_driver.h"
#include "support/seams.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

// A service as the manager reports it, and what was asked of it.
struct FakeService {
  bool installed = true;
  DWORD controlOpenError = 0;  // the open for stop and start fails with it
  DWORD state = SERVICE_RUNNING;
  DWORD stopError = 0;         // ControlService(STOP) fails with it
  int queriesToStop = 2;       // stop-pending reads before stopped; -1: never stops
  int busyStarts = 0;          // starts answered "already running" first
  DWORD startError = 0;        // StartServiceA fails with it
  DWORD diesWith = 0;          // the started service ends during its start with it

  int answer = IDNO;           // the user's answer to the question
  std::vector<std::string> calls;
  std::vector<std::string> boxes;
  std::vector<UINT> boxFlags;
  int openHandles = 0;
  DWORD pausedMs = 0;
  int stopPending = 0;
  bool startPending = false;
};
FakeService fake;

SC_HANDLE Handle() {
  ++fake.openHandles;
  return reinterpret_cast<SC_HANDLE>(static_cast<INT_PTR>(0x100 + fake.openHandles));
}

SC_HANDLE WINAPI FakeOpenManager(LPCSTR, LPCSTR, DWORD) { return Handle(); }

SC_HANDLE WINAPI FakeOpenService(SC_HANDLE, LPCSTR name, DWORD access) {
  if (!fake.installed || std::string(name) != "Kestrelon") {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if ((access & (SERVICE_STOP | SERVICE_START)) != 0 && fake.controlOpenError != 0) {
    SetLastError(fake.controlOpenError);
    return nullptr;
  }
  return Handle();
}

BOOL WINAPI FakeQuery(SC_HANDLE, LPSERVICE_STATUS status) {
  fake.calls.push_back("query");
  if (fake.state == SERVICE_STOP_PENDING && fake.queriesToStop >= 0 &&
      ++fake.stopPending > fake.queriesToStop)
    fake.state = SERVICE_STOPPED;
  *status = SERVICE_STATUS{};
  status->dwCurrentState = fake.state;
  if (fake.startPending) {
    // The state read at once after the start is pending; the next one final.
    fake.startPending = false;
    status->dwCurrentState = SERVICE_START_PENDING;
    fake.state = fake.diesWith != 0 ? SERVICE_STOPPED : SERVICE_RUNNING;
  } else if (fake.state == SERVICE_STOPPED && fake.diesWith != 0) {
    status->dwWin32ExitCode = fake.diesWith;
  }
  return TRUE;
}

BOOL WINAPI FakeControl(SC_HANDLE, DWORD control, LPSERVICE_STATUS status) {
  fake.calls.push_back(control == SERVICE_CONTROL_STOP ? "stop" : "control");
  *status = SERVICE_STATUS{};
  if (fake.stopError != 0) {
    if (fake.stopError == ERROR_SERVICE_NOT_ACTIVE) fake.state = SERVICE_STOPPED;
    SetLastError(fake.stopError);
    return FALSE;
  }
  fake.state = SERVICE_STOP_PENDING;
  status->dwCurrentState = fake.state;
  return TRUE;
}

BOOL WINAPI FakeStart(SC_HANDLE, DWORD, LPCSTR*) {
  fake.calls.push_back("start");
  if (fake.busyStarts > 0) {
    --fake.busyStarts;
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  if (fake.startError != 0) {
    SetLastError(fake.startError);
    return FALSE;
  }
  fake.startPending = true;
  return TRUE;
}

BOOL WINAPI FakeClose(SC_HANDLE) {
  --fake.openHandles;
  return TRUE;
}

void WINAPI FakePause(DWORD ms) { fake.pausedMs += ms; }

int Calls(const char* name) {
  int n = 0;
  for (const auto& call : fake.calls) n += call == name;
  return n;
}

int RecordBox(HWND, const char* text, const char*, UINT flags) {
  fake.boxes.push_back(text);
  fake.boxFlags.push_back(flags);
  return fake.boxes.size() == 1 ? fake.answer : IDOK;
}

constexpr char kQuestion[] =
    "設定を保存しました。\n新しい設定はサービスの再起動後に有効になります。\n"
    "今すぐサービスを再起動しますか？";
constexpr char kStartQuestion[] =
    "設定を保存しました。\nサービスは停止しています。\n今すぐサービスを開始しますか？";

class ServiceRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeService{};
    seams.Install(ServiceControlSeams,
                  ServiceControlCalls{FakeOpenManager, FakeOpenService, FakeQuery, FakeControl,
                                      FakeStart, FakeClose, FakePause});
  }
  void TearDown() override { EXPECT_EQ(fake.openHandles, 0) << "every handle closed"; }

  Seams seams;
};

}  // namespace

TEST_F(ServiceRestart, AskedOnlyWhileTheServiceRunsOnItsOldSettings) {
  struct Case {
    const char* name;
    bool installed;
    DWORD state;
    const char* question;  // nullptr: nothing asked
  } cases[] = {
      {"not installed", false, SERVICE_STOPPED, nullptr},
      {"stopped (installed before its first settings)", true, SERVICE_STOPPED, kStartQuestion},
      {"stopping", true, SERVICE_STOP_PENDING, nullptr},
      {"starting", true, SERVICE_START_PENDING, nullptr},
      {"running", true, SERVICE_RUNNING, kQuestion},
      {"paused", true, SERVICE_PAUSED, kQuestion},
      {"pausing", true, SERVICE_PAUSE_PENDING, kQuestion},
      {"continuing", true, SERVICE_CONTINUE_PENDING, kQuestion},
  };
  seams.Install(ShowBox, RecordBox);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeService{};
    fake.installed = c.installed;
    fake.state = c.state;
    fake.queriesToStop = -1;  // a stopping service stays so for this table
    EXPECT_EQ(OfferServiceRestart(), 0);
    ASSERT_EQ(fake.boxes.size(), c.question ? 1u : 0u);
    if (c.question) {
      EXPECT_EQ(fake.boxes[0], c.question);
      EXPECT_EQ(fake.boxFlags[0] & (MB_TYPEMASK | MB_ICONMASK),
                static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    }
    EXPECT_EQ(Calls("stop") + Calls("start"), 0) << "No, or nothing asked: the service is left alone";
    EXPECT_EQ(fake.openHandles, 0);
  }
}

TEST_F(ServiceRestart, YesStopsWaitsForTheStopAndStartsAgain) {
  seams.Install(ShowBox, RecordBox);
  fake.answer = IDYES;
  fake.queriesToStop = 3;
  EXPECT_EQ(OfferServiceRestart(), 1);
  EXPECT_EQ(fake.boxes.size(), 1u) << "a restart that worked shows nothing more";
  ASSERT_EQ(Calls("stop"), 1);
  ASSERT_EQ(Calls("start"), 1);
  // The start comes only once the service has reported itself stopped.
  std::vector<std::string> tail(fake.calls.end() - 4, fake.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"query", "start", "query", "query"}));
  EXPECT_EQ(fake.state, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ServiceRestart, YesStartsAStoppedServiceAndWaitsForItsStart) {
  seams.Install(ShowBox, RecordBox);
  fake.answer = IDYES;
  fake.state = SERVICE_STOPPED;
  EXPECT_EQ(OfferServiceRestart(), 1);
  EXPECT_EQ(fake.boxes.size(), 1u) << "a start that worked shows nothing more";
  EXPECT_EQ(Calls("stop"), 0);
  EXPECT_EQ(Calls("start"), 1);
  EXPECT_EQ(fake.state, static_cast<DWORD>(SERVICE_RUNNING));

  // A start that fails says so, and that the service stays stopped.
  for (DWORD error : {static_cast<DWORD>(ERROR_SERVICE_DISABLED), static_cast<DWORD>(0)}) {
    fake = FakeService{};
    fake.answer = IDYES;
    fake.state = SERVICE_STOPPED;
    if (error != 0) fake.startError = error; else fake.diesWith = ERROR_NOT_ENOUGH_MEMORY;
    EXPECT_EQ(OfferServiceRestart(), 0);
    ASSERT_EQ(fake.boxes.size(), 2u);
    EXPECT_NE(fake.boxes[1].find("サービスの開始に失敗"), std::string::npos) << fake.boxes[1];
    EXPECT_NE(fake.boxes[1].find("停止したまま"), std::string::npos) << fake.boxes[1];
    EXPECT_EQ(fake.openHandles, 0);
  }
}

TEST_F(ServiceRestart, FailuresAreShownWithTheStateTheServiceIsLeftIn) {
  struct Case {
    const char* name;
    void (*arrange)();
    int starts;               // StartServiceA calls expected
    std::vector<std::string> boxHas;  // pieces of the failure box, "" for no box
  } cases[] = {
      {"no right to stop or start", [] { fake.controlOpenError = ERROR_ACCESS_DENIED; }, 0,
       {"サービスのオープンに失敗", "Error Code = 5", "再起動されていません"}},
      {"stop refused", [] { fake.stopError = ERROR_SERVICE_CANNOT_ACCEPT_CTRL; }, 0,
       {"サービスの停止実行中にエラーが発生", "Error Code = 1061", "再起動されていません"}},
      {"never stops", [] { fake.queriesToStop = -1; }, 0,
       {"30 秒以内に停止しませんでした", "再起動されていません"}},
      {"start refused", [] { fake.startError = ERROR_SERVICE_DISABLED; }, 1,
       {"サービスの開始に失敗", "Error Code = 1058", "停止したまま", "Kestrelon.exe -s"}},
      {"ends during its start", [] { fake.diesWith = ERROR_NOT_ENOUGH_MEMORY; }, 1,
       {"サービスの開始に失敗", "Error Code = 8", "停止したまま"}},
      {"old process still on its way out", [] { fake.busyStarts = 2; }, 3, {""}},
      {"stopped by itself after the question",
       [] { fake.stopError = ERROR_SERVICE_NOT_ACTIVE; }, 1, {""}},
  };
  seams.Install(ShowBox, RecordBox);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeService{};
    fake.answer = IDYES;
    c.arrange();
    int restarted = OfferServiceRestart();
    EXPECT_EQ(Calls("start"), c.starts);
    if (c.boxHas[0].empty()) {
      EXPECT_EQ(restarted, 1);
      EXPECT_EQ(fake.boxes.size(), 1u);
    } else {
      EXPECT_EQ(restarted, 0);
      ASSERT_EQ(fake.boxes.size(), 2u);
      EXPECT_NE(fake.boxFlags[1] & MB_ICONERROR, 0u);
      for (const auto& piece : c.boxHas)
        EXPECT_NE(fake.boxes[1].find(piece), std::string::npos) << piece << " in\n" << fake.boxes[1];
    }
    EXPECT_LE(fake.pausedMs, 2 * kRestartWaitMs) << "every wait is bounded";
    EXPECT_EQ(fake.openHandles, 0);
  }
}

// ---- The question after the real dialog ---------------------------------------

namespace {

constexpr char kCaption[] = "Kestrelon の設定";

// Fills the fields the dialog needs for a save.
void FillHost(HWND dialog) { SetText(dialog, IDC_MAIN_HOSTS, "192.168.1.1"); }

// The question box of the dialog thread, answered No; its text, or "" when
// none came before the call returned.
std::string AnswerQuestionNo(const ModalRun& run) {
  HWND box = run.WaitWindow("Kestrelon");
  if (box == nullptr) return "";
  std::string text = WindowText(GetDlgItem(box, 0xFFFF));
  PostMessageA(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
  return text;
}

class SettingsSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfiguration();
    fake = FakeService{};
    seams.Install(ServiceControlSeams,
                  ServiceControlCalls{FakeOpenManager, FakeOpenService, FakeQuery, FakeControl,
                                      FakeStart, FakeClose, FakePause});
  }
  void TearDown() override { ResetConfiguration(); }
  Seams seams;
};

}  // namespace

TEST_F(SettingsSwitch, SaveWhileTheServiceRunsAsksAndNoLeavesItAlone) {
  ModalRun run{[] { return RunSettingsSwitch(); }};
  HWND dialog = run.WaitWindow(kCaption);
  ASSERT_NE(dialog, nullptr);
  FillHost(dialog);
  ASSERT_TRUE(Press(run, dialog, IDOK, kCaption).closed);
  EXPECT_EQ(AnswerQuestionNo(run), kQuestion);
  EXPECT_EQ(run.WaitResult(), 0);
  EXPECT_EQ(fake.calls.end() - fake.calls.begin(), 1) << "one look at the state, no stop";
}

TEST_F(SettingsSwitch, NothingIsAskedWithoutASaveOrARunningService) {
  struct Case {
    const char* name;
    bool save;
    bool running;
  } cases[] = {{"cancelled", false, true}, {"saved, service not installed", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeService{};
    fake.installed = c.running;
    ModalRun run{[] { return RunSettingsSwitch(); }};
    HWND dialog = run.WaitWindow(kCaption);
    ASSERT_NE(dialog, nullptr);
    FillHost(dialog);
    ASSERT_TRUE(Press(run, dialog, c.save ? IDOK : IDCANCEL, kCaption).closed);
    EXPECT_EQ(run.WaitResult(), 0) << "returned without a box";
    EXPECT_EQ(Calls("stop"), 0);
  }
}

// A save the system refuses: the box names the file and the reason and
// says that nothing was saved; the dialog stays open, the file keeps its
// bytes, and a cancel then asks nothing about the service.
TEST_F(SettingsSwitch, ARefusedSaveIsShownAndAsksNoRestart) {
  const std::string ini = WindowsPath(kIniFile);
  SetIni("HostName", "10.0.0.1");
  const std::string before = ReadFileBytes(ini);
  // Windows refuses to replace a read-only file (Wine as root would not
  // refuse it by itself; the save checks for it as Windows does).
  ASSERT_TRUE(SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_READONLY));
  ModalRun run{[] { return RunSettingsSwitch(); }};
  HWND dialog = run.WaitWindow(kCaption);
  ASSERT_NE(dialog, nullptr);
  FillHost(dialog);
  Outcome refused = Press(run, dialog, IDOK, kCaption);
  EXPECT_FALSE(refused.closed);
  EXPECT_NE(refused.box.text.find("設定を保存できませんでした。何も保存されていません。"),
            std::string::npos) << refused.box.text;
  EXPECT_NE(refused.box.text.find(ini), std::string::npos) << refused.box.text;
  EXPECT_NE(refused.box.text.find("(エラー 5)"), std::string::npos) << refused.box.text;
  ASSERT_TRUE(Press(run, dialog, IDCANCEL, kCaption).closed);
  EXPECT_EQ(run.WaitResult(), 0) << "returned without a question";
  EXPECT_EQ(fake.calls.size(), 0u) << "the service was not even looked at";
  SetFileAttributesA(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(ini), before);
}

TEST_F(SettingsSwitch, MailSettingsSavedBeforeACancelAreASave) {
  ModalRun run{[] { return RunSettingsSwitch(); }};
  HWND dialog = run.WaitWindow(kCaption);
  ASSERT_NE(dialog, nullptr);
  Click(dialog, IDC_MAIN_SEND_MAIL);
  PostClick(dialog, IDC_MAIN_MAIL_SETUP);
  HWND mail = run.WaitWindow("メール設定", dialog);
  ASSERT_NE(mail, nullptr);
  SetText(mail, IDC_MAIL_TO1, "admin@example.jp");
  SetText(mail, IDC_MAIL_FROM, "kestrelon@example.jp");
  SetText(mail, IDC_MAIL_SMTP_SERVER, "mail.example.jp");
  ASSERT_TRUE(Press(run, mail, IDOK, "メールの送信").closed);
  ASSERT_TRUE(Press(run, dialog, IDCANCEL, kCaption).closed);
  EXPECT_EQ(AnswerQuestionNo(run), kQuestion);
  EXPECT_EQ(run.WaitResult(), 0);
}
