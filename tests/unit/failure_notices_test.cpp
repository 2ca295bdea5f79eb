// The failure notices of the service build, raised by the real monitor
// thread when its first host falls silent: the failure mail through a real
// SMTP (and POP) server on loopback, the messenger block into a real local
// mailslot, a real program launch, and the failure box, with every switch
// that decides what is sent, logged, shown and whether monitoring ends.
#include "support/notices_harness.h"

#include "support/scripted_server.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace kestrelon;
using namespace monitor_harness;
using namespace notices_harness;
using testing_support::ScriptedServer;
using testing_support::SetIni;

namespace {

class FailureNotices : public NoticesTest {
 protected:
  FailureNotices() : NoticesTest({2601, 2602, 2603}) {}
};

const std::string kSilent = "gw ホスト無応答 (リトライ 0 回)|FAILED";
const std::string kStop = "Kestrelon停止|SUCCESS";
const std::string kMailSent = "通知メールの送信|SUCCESS";
const std::string kMailFailed = "通知メールの送信|FAILED";
const std::string kMessengerSent = "メッセージ送信 pc01(pc01.lan.example)|SUCCESS";

// Where the marker of the launched program was when the failure box came
// up, so that the launch is seen to come before the box.
MarkerProgram* marker = nullptr;
std::string markerAtBox;
int BoxAfterLaunch(HWND owner, const char* text, const char* caption, UINT flags) {
  if (marker != nullptr && std::string(caption) == "Kestrelon" &&
      (flags & MB_RETRYCANCEL) != 0) {
    markerAtBox = "";
    for (int i = 0; i < 100 && markerAtBox.empty(); ++i) {
      markerAtBox = marker->Marker();
      if (markerAtBox.empty()) Sleep(100);
    }
  }
  return FakeBox(owner, text, caption, flags);
}

}  // namespace

// Host "gw" is silent, then host "next" answers. A case whose notices stop
// monitoring ends the thread before "next" is probed.
TEST_F(FailureNotices, EachSwitchSendsLogsShowsAndStopsAsSet) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> ini;
    std::set<int> refusedMails;  // SMTP connections whose recipients are refused
    std::vector<int> answers;    // to the boxes, in order
    Lines events;                // after the failure line, before the stop line
    Lines boxes;
    Lines subjects;  // of the mails received
    int blocks;      // messenger blocks received
    int launches;
    bool stops;  // monitoring ends before the next host is probed
    uint32_t down;
  };
  const std::string title = Iso2022Jp("障害 gw");
  const std::string stopNotice = Iso2022Jp("サービス停止通知");
  const std::string refused = std::to_string(ports_.refused);
  const Case cases[] = {
      {"all switches off", {}, {}, {}, {}, {}, {}, 0, 0, false, 1},
      {"every notice, answered Retry",
       {{"SendMail", "1"}, {"MsgSrv", "1"}, {"Exec", "1"}, {"MsgBox", "1"}, {"ErrLog", "1"}},
       {}, {IDRETRY},
       {kMailSent, kMessengerSent, "再試行ボタンによる再開| "},
       {FailureBox("gw")}, {title}, 1, 1, false, 0},
      {"every notice, answered Cancel",
       {{"SendMail", "1"}, {"MsgSrv", "1"}, {"Exec", "1"}, {"MsgBox", "1"}},
       {}, {IDCANCEL},
       {kMessengerSent, "キャンセルボタンによる停止| "},
       {FailureBox("gw")}, {title}, 1, 1, true, 1},
      {"POP login fails, logged; the mail still goes out",
       {{"SendMail", "1"}, {"MailType", "1"}, {"PopPort", refused.c_str()}, {"ErrLog", "1"}},
       {}, {},
       {"Mail Send Error(Connect POP)|ERROR", kMailSent},
       {}, {title}, 0, 0, false, 1},
      {"POP login fails with ErrMsg: box, stop before SMTP",
       {{"SendMail", "1"}, {"MailType", "1"}, {"PopPort", refused.c_str()}, {"ErrLog", "1"},
        {"MsgBox", "1"}, {"ErrMsg", "1"}, {"MsgSrv", "1"}, {"Exec", "1"}},
       {}, {},
       {"Mail Send Error(Connect POP)|ERROR"},
       {OkBox(kPopBox)}, {}, 0, 0, true, 0},
      {"SMTP unreachable, logged; messenger and launch still run",
       {{"SendMail", "1"}, {"SmtpPort", refused.c_str()}, {"ErrLog", "1"}, {"MsgSrv", "1"},
        {"Exec", "1"}},
       {}, {},
       {"Mail Send Error(Connect SMTP)|ERROR", kMessengerSent},
       {}, {}, 1, 1, false, 1},
      {"SMTP unreachable with ErrMsg alone: box, stop before the messenger",
       {{"SendMail", "1"}, {"SmtpPort", refused.c_str()}, {"MsgBox", "1"}, {"ErrMsg", "1"},
        {"MsgSrv", "1"}},
       {}, {},
       {},
       {OkBox(kSmtpBox)}, {}, 0, 0, true, 0},
      {"ErrMsg without MsgBox is off: SMTP unreachable changes nothing",
       {{"SendMail", "1"}, {"SmtpPort", refused.c_str()}, {"MsgBox", "0"}, {"ErrMsg", "1"},
        {"MsgSrv", "1"}},
       {}, {},
       {kMessengerSent},
       {}, {}, 1, 0, false, 1},
      {"mail refused after connecting, ErrMsg: the client's box only, then stop",
       {{"SendMail", "1"}, {"ErrLog", "1"}, {"MsgBox", "1"}, {"ErrMsg", "1"}, {"MsgSrv", "1"}},
       {0}, {},
       {kMailFailed},
       {"client"}, {}, 0, 0, true, 0},
      {"mail refused after connecting, no ErrMsg: the next notices run",
       {{"SendMail", "1"}, {"ErrLog", "1"}, {"MsgSrv", "1"}},
       {0}, {},
       {kMailFailed, kMessengerSent},
       {}, {}, 1, 0, false, 1},
      {"messenger target unknown: system-error mail, then the log line",
       {{"SendMail", "1"}, {"SysErrMail", "1"}, {"MsgSrv", "1"}, {"MsgHost", "nobody"},
        {"ErrLog", "1"}, {"Exec", "1"}},
       {}, {},
       {kMailSent, kMailSent, "メッセージ送信 nobody(gethostbyname)|FAILED"},
       {}, {title, stopNotice}, 0, 1, false, 1},
      {"messenger target unknown, ErrLog and ErrMsg off, no mail: no trace",
       {{"SysErrMail", "1"}, {"MsgSrv", "1"}, {"MsgHost", "nobody"}, {"Exec", "1"}},
       {}, {},
       {},
       {}, {}, 0, 1, false, 1},
      {"messenger target unknown with ErrMsg: box and stop, no launch",
       {{"MsgSrv", "1"}, {"MsgHost", "nobody"}, {"ErrLog", "1"}, {"MsgBox", "1"}, {"ErrMsg", "1"},
        {"Exec", "1"}},
       {}, {},
       {"メッセージ送信 nobody(gethostbyname)|FAILED"},
       {OkBox(kNoConnectionBox)}, {}, 0, 0, true, 0},
      {"system-error mail refused with ErrMsg: it ends there",
       {{"SendMail", "1"}, {"SysErrMail", "1"}, {"MsgSrv", "1"}, {"MsgHost", "nobody"},
        {"ErrLog", "1"}, {"MsgBox", "1"}, {"ErrMsg", "1"}},
       {1}, {},
       {kMailSent, kMailFailed},
       {"client"}, {title}, 0, 0, true, 0},
      {"messenger mailslot cannot be opened",
       {{"MsgSrv", "1"}, {"MsgHost", "ghost"}, {"ErrLog", "1"}},
       {}, {},
       {"メッセージ送信 ghost(Mailslot Open)|FAILED"},
       {}, {}, 0, 0, false, 1},
      {"a program that cannot be launched leaves no trace",
       {{"Exec", "1"}, {"ExecFile", "C:\\no-such-folder\\no-such-program.exe"}, {"ErrLog", "1"},
        {"MsgBox", "1"}, {"ErrMsg", "1"}},
       {}, {IDRETRY},
       {"再試行ボタンによる再開| "},
       {FailureBox("gw")}, {}, 0, 0, false, 0},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MarkerProgram program;
    ASSERT_TRUE(program.Ready());
    marker = c.launches > 0 ? &program : nullptr;
    seams.Install(ShowBox, BoxAfterLaunch);
    markerAtBox = "";
    LocalSlot slot("pc01");
    ASSERT_TRUE(slot.Made());
    SetIni("ExecFile", program.Path().c_str());
    for (const auto& kv : c.ini) SetIni(kv.first, kv.second);
    smtp_->Reset(c.refusedMails);
    World& w = TheWorld();
    w.answers = {0, 1};
    w.boxAnswers.assign(c.answers.begin(), c.answers.end());

    EXPECT_EQ(Run(), c.stops);
    Lines probes = ProbedHosts();
    EXPECT_EQ(probes, c.stops ? Lines{"gw"} : Lines({"gw", "next"}));
    EXPECT_EQ(ProcessMonitor()->DownFlags[0], c.down);

    Lines events = {kSilent};
    events.insert(events.end(), c.events.begin(), c.events.end());
    events.push_back(kStop);
    EXPECT_EQ(Events(logPath), events) << Joined(Events(logPath));
    EXPECT_EQ(Boxes(), c.boxes) << Joined(Boxes());
    EXPECT_EQ(Subjects(), c.subjects);
    EXPECT_EQ(slot.Messages().size(), static_cast<size_t>(c.blocks));
    EXPECT_EQ(program.Runs(c.launches), c.launches);
    if (c.launches > 0 && !c.boxes.empty()) {
      EXPECT_NE(markerAtBox, "") << "the program was started before the box";
    }
    marker = nullptr;
    TearDown();
  }
}

// The failure mail: MailTitle and the body file both expanded for the host
// that went down, to every recipient, after the POP login with the
// configured user and password.
TEST_F(FailureNotices, TheFailureMailCarriesTheExpandedTitleAndBody) {
  SetIni("HostName", "next gw");
  SetIni("SendMail", "1");
  SetIni("MailType", "1");
  TheWorld().answers = {1, 0};
  EXPECT_FALSE(Run());

  std::vector<SentMail> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, Iso2022Jp("障害 gw"));
  EXPECT_EQ(mails[0].body,
            Iso2022Jp("gw サーバからの応答がありません\r\n検出日時 : 2024/5/17 12:00:00\r\n"));
  EXPECT_EQ(mails[0].rcpts, "admin@kestrelon.test|ops@kestrelon.test");
  Lines logins = pop_->Conversations();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0], "USER kestrel\r\nPASS pop-secret\r\n");
}

// Retry lets the next silent pass raise every notice again; without the
// box a host that stays silent raises them once.
TEST_F(FailureNotices, NoticesRepeatAfterRetryAndOnlyThen) {
  for (int msgBox : {1, 0}) {
    SCOPED_TRACE(msgBox ? "MsgBox 1, Retry" : "MsgBox 0");
    SetUp();
    MarkerProgram program;
    LocalSlot slot("pc01");
    SetIni("HostName", "gw");
    SetIni("ExecFile", program.Path().c_str());
    for (const char* key : {"SendMail", "MsgSrv", "Exec"}) SetIni(key, "1");
    SetIni("MsgBox", msgBox ? "1" : "0");
    TheWorld().answers = {0, 0, 0};
    TheWorld().boxAnswers = {IDRETRY, IDRETRY, IDRETRY};

    EXPECT_FALSE(Run());
    int times = msgBox ? 3 : 1;
    EXPECT_EQ(Mails().size(), static_cast<size_t>(times));
    EXPECT_EQ(slot.Messages().size(), static_cast<size_t>(times));
    EXPECT_EQ(program.Runs(times), times);
    EXPECT_EQ(TheWorld().boxes.size(), static_cast<size_t>(msgBox ? 3 : 0));
    TearDown();
  }
}

// The program is opened with no arguments.
TEST_F(FailureNotices, TheProgramIsStartedWithoutArguments) {
  MarkerProgram program;
  ASSERT_TRUE(program.Ready());
  SetIni("Exec", "1");
  SetIni("ExecFile", program.Path().c_str());
  TheWorld().answers = {0, 1};
  EXPECT_FALSE(Run());
  EXPECT_EQ(program.Runs(1), 1);
  EXPECT_EQ(program.Marker(), "ran arguments=0\r\n");
}

// A stop asked for while the failure mail waits on a silent server: once
// the mail gives up, nothing more comes: no messenger notice, no program,
// no box, and no line after the stop line.
TEST_F(FailureNotices, AStopDuringTheFailureMailEndsTheNotices) {
  MailClient::ReplyTimeLimit = 1500;
  const uint16_t port = 2795;
  ScriptedServer server("127.47.0.3", port, {}, ScriptedServer::kSilent);
  ASSERT_TRUE(server.Listening());
  LocalSlot slot("pc01");
  ASSERT_TRUE(slot.Made());
  SetIni("SendMail", "1");
  SetIni("SmtpSrv", "127.47.0.3");
  SetIni("SmtpPort", std::to_string(port).c_str());
  SetIni("MsgSrv", "1");
  SetIni("MsgBox", "1");
  TheWorld().answers = {0, 1};

  ASSERT_EQ(StartMonitor(), 1);
  for (int i = 0; i < 500 && !server.Accepted(); ++i) Sleep(10);
  ASSERT_TRUE(server.Accepted()) << "the failure mail never connected";
  StopMonitor();
  ASSERT_EQ(WaitForSingleObject(Thread(), 5000), WAIT_OBJECT_0);
  server.Join();

  EXPECT_EQ(ProbedHosts(), Lines({"gw"}));
  EXPECT_TRUE(Opens().empty()) << "the messenger notice went out after the stop";
  EXPECT_TRUE(slot.Messages().empty());
  EXPECT_EQ(Boxes(), Lines{}) << Joined(Boxes());
  EXPECT_EQ(Events(logPath), Lines({kSilent, kStop})) << Joined(Events(logPath));
}

// A stop while the box of a refused mail is up (ErrMsg): the record of
// that mail, written once the box is done, never follows the stop line.
TEST_F(FailureNotices, TheRecordOfAMailWhoseBoxAStopEndedIsNotLogged) {
  SetIni("HostName", "gw");
  for (const char* key : {"SendMail", "ErrLog", "MsgBox", "ErrMsg"}) SetIni(key, "1");
  smtp_->Reset({0});
  seams.Install(ShowBox, HeldBox);
  TheWorld().answers = {0};

  ASSERT_EQ(StartMonitor(), 1);
  ASSERT_EQ(WaitForSingleObject(Held().shown[0], 10000), WAIT_OBJECT_0) << "no box";
  StopMonitor();
  ASSERT_EQ(WaitForSingleObject(Thread(), 5000), WAIT_OBJECT_0);
  ReleaseHeldBoxes();
  Sleep(100);

  Lines events = Events(logPath);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), kStop) << Joined(events);
  EXPECT_EQ(std::count(events.begin(), events.end(), kMailFailed), 0) << Joined(events);
}
