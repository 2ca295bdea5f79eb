// The monitor cycle of the tray edition: one host, the whole HostName
// value; one probe per pass, the retries counted over whole passes.
#include "support/monitor_harness.h"

#include <string>
#include <vector>

using namespace kestrelon;
using namespace monitor_harness;
using testing_support::SetIni;

namespace {

using Lines = std::vector<std::string>;

class TrayMonitor : public MonitorTest {};

TEST_F(TrayMonitor, TheWholeHostNameIsTheOneHostAndNoHostLineIsLogged) {
  SetIni("HostName", "alpha,beta gamma");
  TheWorld().answers = {1, 1};
  EXPECT_FALSE(Run());
  EXPECT_EQ(ProbedHosts(), (Lines{"alpha,beta gamma", "alpha,beta gamma"}));
  EXPECT_EQ(LogText(), (Lines{"----", "Kestrelon実行開始|SUCCESS", "Kestrelon停止|SUCCESS"}));
  EXPECT_TRUE(TheWorld().mails.empty()) << "the tray edition sends no service mail";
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
       {}, {"alpha ホスト無応答 (リトライ 1 回)|FAILED", "alpha ホスト応答|SUCCESS"}},
      {"after Retry the count starts again", "1", "1", {0, 0, 0, 0}, {IDRETRY, IDRETRY},
       {"alpha ホスト無応答 (リトライ 1 回)|FAILED", "再試行ボタンによる再開| ",
        "alpha ホスト無応答 (リトライ 1 回)|FAILED", "再試行ボタンによる再開| "}},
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
    EXPECT_EQ(MonitorRunning.load(), 0u);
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
  EXPECT_EQ(MonitorRunning.load(), 1u);
  ASSERT_FALSE(AwaitScript(5000));
  DWORD second = GetThreadId(Thread());
  EndThread();
  ASSERT_EQ(w.probes.size(), 2u);
  EXPECT_NE(w.probes[0].thread, second);
  EXPECT_EQ(w.probes[1].thread, second);
  EXPECT_EQ(LogText(), (Lines{"----", "Kestrelon実行開始|SUCCESS", "Kestrelon停止|SUCCESS", "----",
                              "Kestrelon実行開始|SUCCESS", "Kestrelon停止|SUCCESS"}));
}

}  // namespace
