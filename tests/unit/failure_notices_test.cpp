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
  // The lines and boxes of a server nobody listens at, and of a mail whose
  // recipient the server refused.
  const std::string popError = "Mail Send Error(Connect POP) 127.0.0.1:" + refused + " 接続拒否|ERROR";
  const std::string smtpError = "Mail Send Error(Connect SMTP) 127.0.0.1:" + refused + " 接続拒否|ERROR";
  const std::string popBox = OkBox(std::string(kPopBox) + "\n接続拒否");
  const std::string smtpBox = OkBox(std::string(kSmtpBox) + "\n接続拒否");
  const std::string rcptError =
      "Mail Send Error(SMTP) 127.0.0.1:" + std::to_string(ports_.smtp) + " RCPT TO 応答 550|ERROR";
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
       {popError, kMailSent},
       {}, {title}, 0, 0, false, 1},
      {"POP login fails with ErrMsg: box, stop before SMTP",
       {{"SendMail", "1"}, {"MailType", "1"}, {"PopPort", refused.c_str()}, {"ErrLog", "1"},
        {"MsgBox", "1"}, {"ErrMsg", "1"}, {"MsgSrv", "1"}, {"Exec", "1"}},
       {}, {},
       {popError},
       {popBox}, {}, 0, 0, true, 0},
      {"SMTP unreachable, logged; messenger and launch still run",
       {{"SendMail", "1"}, {"SmtpPort", refused.c_str()}, {"ErrLog", "1"}, {"MsgSrv", "1"},
        {"Exec", "1"}},
       {}, {},
       {smtpError, kMessengerSent},
       {}, {}, 1, 1, false, 1},
      {"SMTP unreachable with ErrMsg alone: box, stop before the messenger",
       {{"SendMail", "1"}, {"SmtpPort", refused.c_str()}, {"MsgBox", "1"}, {"ErrMsg", "1"},
        {"MsgSrv", "1"}},
       {}, {},
       {},
       {smtpBox}, {}, 0, 0, true, 0},
      {"ErrMsg without MsgBox is off: SMTP unreachable changes nothing",
       {{"SendMail", "1"}, {"SmtpPort", refused.c_str()}, {"MsgBox", "0"}, {"ErrMsg", "1"},
        {"MsgSrv", "1"}},
       {}, {},
       {kMessengerSent},
       {}, {}, 1, 0, false, 1},
      {"mail refused after connecting, ErrMsg: the client's box only, then stop",
       {{"SendMail", "1"}, {"ErrLog", "1"}, {"MsgBox", "1"}, {"ErrMsg", "1"}, {"MsgSrv", "1"}},
       {0}, {},
       {rcptError, kMailFailed},
       {"client"}, {}, 0, 0, true, 0},
      {"mail refused after connecting, no ErrMsg: the next notices run",
       {{"SendMail", "1"}, {"ErrLog", "1"}, {"MsgSrv", "1"}},
       {0}, {},
       {rcptError, kMailFailed, kMessengerSent},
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
       {kMailSent, rcptError, kMailFailed},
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
    EXPECT_EQ(ProcessMonitor()->Hosts[0].Down, c.down);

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

namespace {

const std::string kSilentRetry1 = "gw ホスト無応答 (リトライ 1 回)|FAILED";

std::string Resent(int k, const char* status) {
  return "gw 通知メール再送 (" + std::to_string(k) + " 回目)|" + status;
}

}  // namespace

// A failure mail that could not go out is sent again while its host stays
// down, when its time has come (gw is probed twice a pass, Retry 1, beside
// a second host; each probe moves the clock on by ten minutes, so every
// resend is due at the next pass), for up to a day and then a line that
// gives up, and never once the host has answered.
TEST_F(FailureNotices, AFailureMailThatCouldNotGoOutIsSentAgainWhileTheHostStaysDown) {
  struct Case {
    const char* name;
    bool smtpRefused;        // nobody listens at the SMTP port
    std::set<int> refusedMails;  // else: connections whose recipients are refused
    const char* errLog;
    std::vector<int> passes;  // gw's result in each pass; "next" always answers
    std::vector<std::string> events;  // after the first failure line
    size_t delivered;
    uint64_t msPerProbe = 10 * 60 * 1000;
  };
  const std::string refused = std::to_string(ports_.refused);
  const std::string smtpError = "Mail Send Error(Connect SMTP) 127.0.0.1:" + refused + " 接続拒否|ERROR";
  const std::string rcptError =
      "Mail Send Error(SMTP) 127.0.0.1:" + std::to_string(ports_.smtp) + " RCPT TO 応答 550|ERROR";
  // Four hours a probe, twelve a pass: the first resend (due a minute
  // after the first try) goes at the next pass, the second (due two
  // minutes after that) at the one after, and a third would pass the day.
  std::vector<std::string> giveUp = {smtpError};
  for (int k = 1; k <= 2; ++k) {
    giveUp.push_back(smtpError);
    giveUp.push_back(Resent(k, "FAILED"));
  }
  giveUp.push_back("gw 通知メールの再送を断念 (再送 2 回、24 時間)|FAILED");
  const Case cases[] = {
      {"refused once, it goes out at the next pass, and that is all", false, {0}, "1",
       {0, 0, 0},
       {rcptError, kMailFailed, kMailSent, Resent(1, "SUCCESS")}, 1},
      {"the server stays away for a day: resends, then it gives up", true, {}, "1",
       {0, 0, 0, 0, 0}, giveUp, 0, 4ull * 60 * 60 * 1000},
      // Twenty seconds a probe, a minute a pass: the server refuses the
      // first try and the resend due a minute later, and takes the one
      // due two minutes after that; the passes between try nothing.
      {"a mail server back after three minutes gets the mail", false, {0, 1}, "1",
       {0, 0, 0, 0, 0, 0},
       {rcptError, kMailFailed, rcptError, kMailFailed, Resent(1, "FAILED"), kMailSent,
        Resent(2, "SUCCESS")},
       1, 20 * 1000},
      {"the host answers: the waiting mail is dropped; a new outage starts anew", true, {}, "1",
       {0, 0, 1, 0},
       {smtpError, smtpError, Resent(1, "FAILED"), "gw ホスト応答 (応答時間 3 ms)|SUCCESS", kSilentRetry1,
        smtpError},
       0},
      {"without ErrLog the resend lines are still logged", true, {}, "0", {0, 0},
       {Resent(1, "FAILED")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("HostName", "gw next");
    SetIni("Retry", "1");
    SetIni("SendMail", "1");
    SetIni("ErrLog", c.errLog);
    if (c.smtpRefused) SetIni("SmtpPort", refused.c_str());
    smtp_->Reset(c.refusedMails);
    TheWorld().msPerProbe = c.msPerProbe;
    Lines probed;
    for (int gw : c.passes) {
      TheWorld().answers.push_back(gw);
      if (gw == 0) TheWorld().answers.push_back(0);
      TheWorld().answers.push_back(1);
      probed.insert(probed.end(), gw == 0 ? 2 : 1, "gw");
      probed.push_back("next");
    }

    EXPECT_FALSE(Run());
    EXPECT_EQ(ProbedHosts(), probed);
    Lines events = {kSilentRetry1};
    events.insert(events.end(), c.events.begin(), c.events.end());
    events.push_back(kStop);
    EXPECT_EQ(Events(logPath), events) << Joined(Events(logPath));
    std::vector<SentMail> mails = Mails();
    ASSERT_EQ(mails.size(), c.delivered);
    for (const SentMail& m : mails) EXPECT_EQ(m.subject, Iso2022Jp("障害 gw"));
    TearDown();
  }
}

// A resent mail's texts name the time of its first try, not the time it
// finally went out; the number of the try is in its line.
TEST_F(FailureNotices, AResentMailNamesTheTimeOfItsFirstTry) {
  SetIni("SendMail", "1");
  PrepareDirectCall();
  Direct().Hosts[0].Down = 1;
  UnsentNotice& unsent = Direct().Hosts[0].NoticesOf(NoticeChannel::Mail).Unsent;
  unsent.Next = 3;
  unsent.FirstTry = TemplateTime{2024, 5, 17, 11, 58, 7};
  unsent.Schedule.Start(0);
  TheWorld().monotonicMs = RetrySchedule::kFirstGapMs;  // due now

  EXPECT_EQ(ResendFailureNotices(Direct()), 1);
  EXPECT_EQ(unsent.Next, 0u);
  std::vector<SentMail> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, Iso2022Jp("障害 gw"));
  EXPECT_EQ(mails[0].body,
            Iso2022Jp("gw サーバからの応答がありません\r\n検出日時 : 2024/5/17 11:58:07\r\n"));
  EXPECT_EQ(Events(logPath), Lines{"gw 通知メール再送 (3 回目)|SUCCESS"});
}

namespace {

// The mail server's name is unknown at the first try and found at the
// next: 127.47.0.6, where a server takes the connection and says nothing.
int lookups = 0;
in_addr lateAddress;
char* lateAddresses[2] = {reinterpret_cast<char*>(&lateAddress), nullptr};
char lateName[] = "mail.test";
char* noAliases[1] = {nullptr};
hostent lateEntry;
hostent* WSAAPI LateMailServer(const char*) {
  if (lookups++ == 0) {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return nullptr;
  }
  lateAddress.s_addr = inet_addr("127.47.0.6");
  lateEntry = hostent{lateName, noAliases, AF_INET, 4, lateAddresses};
  return &lateEntry;
}

}  // namespace

// A stop while a resend waits on a silent server ends the thread at once,
// and nothing of that mail is logged.
TEST_F(FailureNotices, AStopEndsAResendThatWaitsOnASilentServer) {
  const uint16_t port = 2798;
  ScriptedServer server("127.47.0.6", port, {}, ScriptedServer::kSilent);
  ASSERT_TRUE(server.Listening());
  MailClient::ReplyTimeLimit = 20000;
  lookups = 0;
  seams.Install(MailHostByName, LateMailServer);
  SetIni("HostName", "gw");
  SetIni("SendMail", "1");
  SetIni("ErrLog", "1");
  SetIni("SmtpSrv", "mail.test");
  SetIni("SmtpPort", std::to_string(port).c_str());
  TheWorld().answers = {0, 0, 0};

  ASSERT_EQ(StartMonitor(), 1);
  for (int i = 0; i < 500 && !server.Accepted(); ++i) Sleep(10);
  ASSERT_TRUE(server.Accepted()) << "the failure mail was never sent again";
  DWORD asked = GetTickCount();
  StopMonitor();
  ASSERT_EQ(WaitForSingleObject(Thread(), 5000), WAIT_OBJECT_0);
  EXPECT_LT(GetTickCount() - asked, 2500u);
  server.Join();

  EXPECT_EQ(ProbedHosts(), Lines({"gw", "gw"}));
  EXPECT_EQ(Events(logPath),
            Lines({kSilent, "Mail Send Error(Connect SMTP) mail.test:2798 名前解決に失敗|ERROR", kStop}))
      << Joined(Events(logPath));
}

// The line of a mail that could not go out names the server, the port the
// client used and the reason, and never a password.
TEST_F(FailureNotices, TheLineOfAFailedMailNamesServerPortAndReason) {
  const std::string smtp = "127.0.0.1:" + std::to_string(ports_.smtp);
  const struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> ini;
    std::string line;  // the line's start, up to its status
  } cases[] = {
      {"unknown name, port 0", {{"SmtpSrv", "nowhere.test"}, {"SmtpPort", "0"}},
       "Mail Send Error(Connect SMTP) nowhere.test:25 名前解決に失敗|ERROR"},
      {"TLS from the first byte to a server in the clear", {{"SmtpSecurity", "2"}},
       "Mail Send Error(Connect SMTP) " + smtp + " TLS: "},
      {"STARTTLS not offered", {{"SmtpSecurity", "1"}},
       "Mail Send Error(SMTP) " + smtp + " STARTTLS サーバが STARTTLS を提供していません|ERROR"},
      {"AUTH asked for, not offered",
       {{"SmtpAuth", "1"}, {"SmtpUser", "kestrel"}, {"SmtpPass", "smtp-secret"}},
       "Mail Send Error(SMTP) " + smtp + " AUTH サーバが AUTH を提供していません|ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A name the test does not know is unknown, without asking anyone
    // (127.0.0.1 is then found by the hosts file).
    seams.Install(MailHostByName, &FakeByName);
    SetIni("ErrLog", "1");
    for (const auto& kv : c.ini) SetIni(kv.first, kv.second);
    PrepareDirectCall();
    EXPECT_EQ(SendNoticeMail(Direct(), "障害 %host%", "本文"), MailResult::NotSent);
    Lines events = Events(logPath);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].substr(0, c.line.size()), c.line) << Joined(events);
    EXPECT_EQ(events[0].substr(events[0].size() - 6), "|ERROR");
    std::string log = testing_support::ReadFileBytes(logPath);
    for (const char* secret : {"smtp-secret", "pop-secret"})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    TearDown();
  }
}

// The recovery mail follows only a failure that was reported: host "gw"
// alone, its probes scripted pass by pass. The subjects tell the mails
// apart; a host that goes down again is reported, and recovers, again.
TEST_F(FailureNotices, RecoveryMailFollowsOnlyAReportedFailure) {
  const std::string down = Iso2022Jp("障害 gw");
  const std::string up = Iso2022Jp("【復旧】gw 応答あり");
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> ini;
    std::set<int> refusedMails;  // SMTP connections whose recipients are refused
    std::vector<int> answers;
    std::vector<int> boxAnswers;
    Lines subjects;  // of the mails delivered
  } cases[] = {
      {"reported down, then answers: one recovery mail", {{"RecoverMail", "1"}}, {},
       {0, 1, 1}, {}, {down, up}},
      {"down and up twice: each outage has both mails", {{"RecoverMail", "1"}}, {},
       {0, 0, 1, 0, 1}, {}, {down, up, down, up}},
      {"RecoverMail absent: the failure mail alone", {}, {}, {0, 1}, {}, {down}},
      {"RecoverMail 0", {{"RecoverMail", "0"}}, {}, {0, 1}, {}, {down}},
      {"silent for fewer probes than Retry allows: nothing reported, nothing recovered",
       {{"RecoverMail", "1"}, {"Retry", "2"}}, {}, {0, 0, 1, 1}, {}, {}},
      {"SendMail off: no failure mail, no recovery mail",
       {{"RecoverMail", "1"}, {"SendMail", "0"}}, {}, {0, 1}, {}, {}},
      {"Retry on the failure box took the report back",
       {{"RecoverMail", "1"}, {"MsgBox", "1"}}, {}, {0, 1}, {IDRETRY}, {down}},
      {"the failure mail never went out: nobody to tell of the recovery",
       {{"RecoverMail", "1"}}, {0}, {0, 1}, {}, {}},
      {"the failure mail went out a pass late: the recovery mail follows it",
       {{"RecoverMail", "1"}}, {0}, {0, 0, 1}, {}, {down, up}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("HostName", "gw");
    SetIni("SendMail", "1");
    for (const auto& kv : c.ini) SetIni(kv.first, kv.second);
    smtp_->Reset(c.refusedMails);
    TheWorld().answers.assign(c.answers.begin(), c.answers.end());
    TheWorld().boxAnswers.assign(c.boxAnswers.begin(), c.boxAnswers.end());
    EXPECT_FALSE(Run());
    EXPECT_EQ(Subjects(), c.subjects);
    TearDown();
  }
}

// The recovery mail goes to the failure mail's recipients with its own
// subject and body, both expanded for the host; "ホスト応答" is still
// logged before it.
TEST_F(FailureNotices, RecoveryMailCarriesItsOwnExpandedTitleAndBody) {
  SetIni("HostName", "next gw");
  SetIni("SendMail", "1");
  SetIni("ErrLog", "1");
  SetIni("RecoverMail", "1");
  SetIni("RecoverTitle", "%host% 復旧 %time%");
  SetIni("MailTitle", "%host% 障害 [%rtt%]");
  // "%rtt%" is the round-trip time of the answer that ended the outage;
  // the failure mail's host is not answering.
  testing_support::WriteFileBytes(testing_support::WindowsPath(kRecoverBodyFile),
                                  "%host% が %date% %time% に応答しました (%rtt%)\r\n");
  TheWorld().answers = {1, 0, 1, 1};
  EXPECT_FALSE(Run());

  std::vector<SentMail> mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].subject, Iso2022Jp("gw 障害 [-]"));
  EXPECT_EQ(mails[1].subject, Iso2022Jp("gw 復旧 12:00:00"));
  EXPECT_EQ(mails[1].body, Iso2022Jp("gw が 2024/5/17 12:00:00 に応答しました (3 ms)\r\n"));
  EXPECT_EQ(mails[1].rcpts, "admin@kestrelon.test|ops@kestrelon.test");
  EXPECT_EQ(Events(logPath), (Lines{"gw ホスト無応答 (リトライ 0 回)|FAILED", kMailSent,
                                    "gw ホスト応答 (応答時間 3 ms)|SUCCESS", kMailSent, kStop}))
      << Joined(Events(logPath));

  // Switched on by hand without a body file, it says what happened in the
  // default words rather than sending an empty mail.
  TearDown();
  SetUp();
  SetIni("HostName", "gw");
  SetIni("SendMail", "1");
  SetIni("RecoverMail", "1");
  TheWorld().answers = {0, 1};
  EXPECT_FALSE(Run());
  mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[1].subject, Iso2022Jp("【復旧】gw 応答あり"));
  EXPECT_EQ(mails[1].body, Iso2022Jp("gw サーバが応答するようになりました\r\n"
                                     "復旧日時 : 2024/5/17 12:00:00\r\n"));
  EXPECT_FALSE(testing_support::FileExists(testing_support::WindowsPath(kRecoverBodyFile)));
}
