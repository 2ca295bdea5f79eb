// The service's boxes routed to where a person can answer them, over the
// real monitor thread: the window station, the sessions and the console
// session's answer come from a script (Wine's WTSSendMessageA is a stub),
// and each case checks what the monitor did next, its log lines, its
// Application event log reports, and that it never waits for nobody.
#include "support/monitor_harness.h"

#include <string>
#include <vector>

#include "notify/messenger.h"
#include "notify/windows_event_log.h"
#include "service/box_route.h"
#include "service/session_box.h"

using namespace kestrelon;
using namespace monitor_harness;
using testing_support::SetIni;

namespace {

using Lines = std::vector<std::string>;

std::string FailureBox(const std::string& host) {
  return "サーバ " + host +
         " からの応答が有りません\n[再試行]を押すと監視を続行します\n"
         "[キャンセル]を押すとサービスを停止します";
}
const char kNoConnection[] = "メッセージ送信ができません\n接続に失敗しました";
const char kUnanswered[] = "ボックスに応答できる利用者がいません|FAILED";

// The platform as the script has it.
struct Platform {
  bool visible = true;
  DWORD process = 1, console = 1;
  BOOL delivered = TRUE;
  std::vector<DWORD> responses;  // one per session box; IDTIMEOUT when used up
  bool block = false;            // the session call waits until released
  Lines sent;                    // "session|caption|text|style|seconds"
  int windowBoxes = 0;
  HANDLE entered = nullptr, release = nullptr, left = nullptr;
};
Platform& P() {
  static Platform p;
  return p;
}

bool FakeVisible() { return P().visible; }
DWORD FakeProcessSession() { return P().process; }
DWORD FakeConsoleSession() { return P().console; }
BOOL FakeSend(DWORD session, const char* caption, const char* text, DWORD style, DWORD seconds,
              DWORD* response) {
  Platform& p = P();
  p.sent.push_back(std::to_string(session) + "|" + caption + "|" + text + "|" +
                   std::to_string(style) + "|" + std::to_string(seconds));
  if (p.block) {
    SetEvent(p.entered);
    WaitForSingleObject(p.release, INFINITE);
  }
  *response = IDTIMEOUT;
  if (!p.responses.empty()) {
    *response = p.responses.front();
    p.responses.erase(p.responses.begin());
  }
  BOOL delivered = p.delivered;
  SetEvent(p.left);
  return delivered;
}
int FakeWindow(HWND owner, const char* text, const char* caption, UINT flags) {
  ++P().windowBoxes;
  return FakeBox(owner, text, caption, flags);
}

Lines reports;  // "type id first|second" of each Application event log report
void CaptureReport(WORD type, DWORD id, WORD count, const char** strings) {
  std::string line = std::to_string(type) + " " + std::to_string(id) + " ";
  for (WORD i = 0; i < count; ++i) line += (i ? "|" : "") + std::string(strings[i]);
  reports.push_back(line);
}

hostent* NoSuchHost(const char*) { return nullptr; }

constexpr DWORD kSessionFailureStyle = MB_RETRYCANCEL | MB_SETFOREGROUND;
const std::string kWarning = std::to_string(EVENTLOG_WARNING_TYPE);
const std::string kError = std::to_string(EVENTLOG_ERROR_TYPE);

class ServiceBox : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    Platform& p = P();
    HANDLE entered = p.entered, release = p.release, left = p.left;
    p = Platform();
    p.entered = entered ? entered : CreateEventA(nullptr, TRUE, FALSE, nullptr);
    p.release = release ? release : CreateEventA(nullptr, TRUE, FALSE, nullptr);
    p.left = left ? left : CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(p.entered);
    ResetEvent(p.release);
    ResetEvent(p.left);
    seams.Install(SessionBoxSeams, SessionBoxCalls{FakeVisible, FakeProcessSession,
                                                   FakeConsoleSession, FakeSend, FakeWindow});
    seams.Install(ShowBox, ShowServiceBox);
    seams.Install(WindowsEventSink, CaptureReport);
    seams.Install(MessengerHostByName, NoSuchHost);
    reports.clear();
    EnableWindowsEventLog(true);
    SetIni("HostName", "alpha");
    SetIni("Retry", "0");
    SetIni("MsgBox", "1");
  }
  void TearDown() override {
    // A session call a stop left waiting is let go before the seams go.
    if (P().block) {
      SetEvent(P().release);
      WaitForSingleObject(P().left, 5000);
    }
    MonitorTest::TearDown();
    EnableWindowsEventLog(false);
  }
};

TEST_F(ServiceBox, FailureBoxGoesWhereSomeoneCanAnswerAndNeverWaitsForNobody) {
  struct Case {
    const char* name;
    bool visible;
    DWORD process, console;
    BOOL delivered;
    std::vector<int> answers;  // of the window box, or of the session
    std::vector<int> probes;
    int windowBoxes, sessionBoxes;
    Lines events;
    bool stopsItself;
    bool unansweredReport;  // the Application event log hears of the box
  };
  const std::string silent = "alpha ホスト無応答 (リトライ 0 回)|FAILED";
  const std::string retry = "再試行ボタンによる再開| ";
  const Case cases[] = {
      {"visible station (Wine): the box in this process, as before", true, 1, 1, TRUE,
       {IDRETRY, IDRETRY}, {0, 0}, 2, 0, {silent, retry, silent, retry}, false, false},
      {"interactive service in session 0: the console session answers Retry", true, 0, 1, TRUE,
       {IDRETRY, IDRETRY}, {0, 0}, 0, 2, {silent, retry, silent, retry}, false, false},
      {"no visible station: the console session answers Cancel", false, 0, 1, TRUE,
       {IDCANCEL}, {0}, 0, 1, {silent, "キャンセルボタンによる停止| "}, true, false},
      {"the console session lets the box time out", false, 0, 1, TRUE,
       {IDTIMEOUT}, {0, 0, 1}, 0, 1, {silent, kUnanswered, "alpha ホスト応答 (応答時間 3 ms)|SUCCESS"}, false,
       true},
      {"the session call fails", false, 0, 1, FALSE,
       {IDRETRY}, {0, 0, 1}, 0, 1, {silent, kUnanswered, "alpha ホスト応答 (応答時間 3 ms)|SUCCESS"}, false,
       true},
      {"nobody signed in", false, 0, kNoSession, TRUE,
       {}, {0, 0, 1}, 0, 0, {silent, kUnanswered, "alpha ホスト応答 (応答時間 3 ms)|SUCCESS"}, false, true},
      {"interactive service in session 0, nobody signed in", true, 0, kNoSession, TRUE,
       {}, {0, 0, 1}, 0, 0, {silent, kUnanswered, "alpha ホスト応答 (応答時間 3 ms)|SUCCESS"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Platform& p = P();
    p.visible = c.visible;
    p.process = c.process;
    p.console = c.console;
    p.delivered = c.delivered;
    for (int a : c.answers) {
      if (c.visible && c.process != 0)
        TheWorld().boxAnswers.push_back(a);
      else
        p.responses.push_back(static_cast<DWORD>(a));
    }
    TheWorld().answers.assign(c.probes.begin(), c.probes.end());
    // Without anybody to answer, the thread goes on to use up its script:
    // it ended neither by itself nor in a wait.
    EXPECT_EQ(Run(), c.stopsItself);
    EXPECT_EQ(HostEvents(), c.events);
    EXPECT_EQ(p.windowBoxes, c.windowBoxes);
    ASSERT_EQ(static_cast<int>(p.sent.size()), c.sessionBoxes);
    for (const std::string& sent : p.sent)
      EXPECT_EQ(sent, "1|Kestrelon|" + FailureBox("alpha") + "|" +
                          std::to_string(kSessionFailureStyle) + "|" +
                          std::to_string(kSessionBoxSeconds));
    if (c.unansweredReport) {
      // The host is left down: one warning for the silence, one for the box.
      EXPECT_EQ(reports, (Lines{kWarning + " 5 alpha|0", kWarning + " 8 " + FailureBox("alpha"),
                                std::to_string(EVENTLOG_INFORMATION_TYPE) + " 6 alpha"}));
    }
    TearDown();
  }
}

// A notice that could not go out, with ErrMsg on: its box, answered or not,
// is followed by the end of monitoring, as before.
TEST_F(ServiceBox, NoticeFailureBoxStopsMonitoringWhetherAnsweredOrNot) {
  struct Case {
    const char* name;
    bool visible;
    DWORD console;
    Lines boxLines;  // between the messenger line and the stop line
    int sessionBoxes;
  };
  const Case cases[] = {
      {"the console session presses OK", false, 1, {}, 1},
      {"nobody signed in", false, kNoSession, {kUnanswered}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    P().visible = c.visible;
    P().process = 0;
    P().console = c.console;
    P().responses = {IDOK};
    SetIni("MsgSrv", "1");
    SetIni("MsgHost", "nobody");
    SetIni("ErrLog", "1");
    SetIni("ErrMsg", "1");
    SetIni("HostName", "alpha beta");
    TheWorld().answers = {0, 1};
    EXPECT_TRUE(Run()) << "monitoring stops itself";
    EXPECT_EQ(ProbedHosts(), Lines{"alpha"}) << "beta is not probed after the stop";
    Lines expected = {"alpha ホスト無応答 (リトライ 0 回)|FAILED",
                      "メッセージ送信 nobody(gethostbyname)|FAILED"};
    expected.insert(expected.end(), c.boxLines.begin(), c.boxLines.end());
    EXPECT_EQ(HostEvents(), expected);
    EXPECT_EQ(LogText().back(), "Kestrelon停止|SUCCESS");
    ASSERT_EQ(static_cast<int>(P().sent.size()), c.sessionBoxes);
    if (c.sessionBoxes == 1) {
      EXPECT_EQ(P().sent[0], std::string("1|Kestrelon|") + kNoConnection + "|" +
                                 std::to_string(MB_OK | MB_SETFOREGROUND) + "|" +
                                 std::to_string(kSessionBoxSeconds));
    }
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[1], kError + " 7 alpha|メッセージ送信 nobody(gethostbyname)");
    TearDown();
  }
}

// The console session's box cannot be called off, but a stop does not wait
// for it: the thread ends while the box is still open.
TEST_F(ServiceBox, StopEndsTheThreadWhileTheSessionBoxIsOpen) {
  P().visible = false;
  P().process = 0;
  P().block = true;
  TheWorld().answers = {0};
  ASSERT_EQ(StartMonitor(), 1);
  ASSERT_EQ(WaitForSingleObject(P().entered, 10000), WAIT_OBJECT_0) << "the box was not sent";
  StopMonitor();
  EXPECT_EQ(WaitForSingleObject(Thread(), 5000), WAIT_OBJECT_0)
      << "the thread waits for the box";
  EXPECT_EQ(WaitForSingleObject(P().left, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the box was still open";
  for (const std::string& line : HostEvents())
    EXPECT_NE(line, kUnanswered) << "a stop is not a box nobody answered";
}

}  // namespace

namespace {

// What the Application event log hears of a host and its notices, apart
// from any box: a mail that could not go out names its subject.
TEST_F(ServiceBox, HostAndNoticeReportsReachTheApplicationLog) {
  SetIni("MsgBox", "0");
  SetIni("Log", "0");  // the reports do not depend on the log file
  SetIni("Retry", "1");
  SetIni("SendMail", "1");
  SetIni("SmtpSrv", "127.0.0.1");
  SetIni("SmtpPort", "1");  // nobody listens: the connection is refused at once
  SetIni("MailTitle", "障害 %host%");
  TheWorld().answers = {0, 0, 1};
  EXPECT_FALSE(Run());
  const std::string info = std::to_string(EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(reports, (Lines{kWarning + " 5 alpha|1", kError + " 7 alpha|通知メール: 障害 alpha",
                            info + " 6 alpha"}));
}

}  // namespace
