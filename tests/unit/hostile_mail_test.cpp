// Mail servers that misbehave at every step of the dialogue, over real
// loopback sockets: silent, streaming a reply that never ends its line,
// NUL bytes in replies, replies far larger than the reply buffer, and
// connections reset under the client. The mail client must come back in
// time, call a mail that did not go a failure, and leave the event log in
// shape; the monitor thread must log it and go on with its passes.
#include "support/notices_harness.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/seams.h"
#include "notify/event_log.h"
#include "support/log_form.h"
#include "support/scripted_server.h"

using namespace kestrelon;
using namespace monitor_harness;
using namespace notices_harness;
using testing_support::LogFault;
using testing_support::ReadFileBytes;
using testing_support::ScriptedServer;
using testing_support::SetIni;

namespace {

// The hostile servers listen on an address of their own in the loopback
// range, so that they never meet a connection meant for another test.
const char kHostile[] = "127.47.0.1";
uint16_t NextPort() {
  static uint16_t port = 2700;
  return port++;
}

// The replies of a server that accepts the mail, by step: 0 the greeting,
// 1 EHLO, 2 MAIL FROM, 3 and 4 the two recipients, 5 DATA, 6 the mail
// text, 7 QUIT.
const char* const kGood[] = {"220 hostile.test ESMTP\r\n", "250 hostile.test\r\n",
                             "250 2.1.0 Ok\r\n", "250 2.1.5 Ok\r\n", "250 2.1.5 Ok\r\n",
                             "354 go ahead\r\n", "250 2.0.0 queued\r\n", "221 2.0.0 Bye\r\n"};
const char* const kStepBox[] = {"EHLO ", "EHLO ", "MAIL FROM:<kestrelon@example.test>\n",
                                "RCPT TO:<admin@example.test>\n", "RCPT TO:<ops@example.test>\n",
                                "DATA \n", "...mail text...\n",
                                "QUIT \n"};

struct ServerCase {
  std::string name;
  size_t step;        // where the hostile entry stands in place of the good reply
  std::string entry;  // a reply, or one of the scripted server's special entries
  int sent;           // what SendMail must return: never 1 where the mail did not go
  std::string has;    // a piece the record must hold
  size_t fails = 0;   // steps after the hostile one until the failed step
  bool mayNotConnect = false;  // a reset at once may already fail the connection
  std::string greeting() const { return step == 0 ? entry : std::string(kGood[0]); }
  std::vector<std::string> replies() const {
    std::vector<std::string> r;
    for (size_t i = 1; i < 8; ++i) r.push_back(i == step ? entry : std::string(kGood[i]));
    return r;
  }
};

std::string Bytes(const char* text, size_t size) { return std::string(text, size); }

std::vector<ServerCase> SmtpCases() {
  const std::string endless = ScriptedServer::kEndless;
  const std::string big = std::string(65536 - 6, 'g');
  // sent -1: the session ends at the greeting, before EHLO; has is then
  // a piece of the client's reason.
  std::vector<ServerCase> cases = {
      {"silent after connect", 0, ScriptedServer::kSilent, -1, "挨拶がありません"},
      {"silent after EHLO", 2, ScriptedServer::kSilent, 0,
       "\tMAIL FROM:<kestrelon@example.test>\r\n\t\r\n"},
      {"silent after DATA", 5, ScriptedServer::kSilent, 0, "\tDATA \r\n\t\r\n"},
      {"endless greeting", 0, endless, -1, "不正です: xxxxxxxx"},
      // A reply that never ends its line is given up at the reply limit
      // and fails its own step.
      {"endless reply to EHLO", 1, endless + "250 ", 0, "\r\n\t250 xxxxxxxx"},
      {"endless reply to DATA", 5, endless + "354 ", 0, "\tDATA \r\n\t354 xxxxxxxx"},
      // Only a 220 greeting opens the session.
      {"554 greeting", 0, "554 5.7.1 no service for you\r\n", -1, "挨拶 554): 554 5.7.1 no service"},
      {"NUL before the greeting", 0, Bytes("\0" "220 hi\r\n", 9), -1, "不正です: 220 hi"},
      {"NUL inside the greeting", 0, Bytes("220 h\0i\r\n", 9), 1, "\tQUIT \r\n\t221 2.0.0 Bye\r\n"},
      // NUL bytes are left out of the record and the box.
      {"NUL before the 250 of EHLO", 1, Bytes("\0" "250 hi\r\n", 9), 0, "\tFAILED\r\n\tEHLO "},
      {"NUL inside the reply to MAIL FROM", 2, Bytes("250 o\0k\r\n", 9), 1,
       "\t250 ok\r\n\tRCPT TO:<admin@example.test>\r\n"},
      {"NUL before the 354", 5, Bytes("\0" "354 go\r\n", 9), 0, "\tDATA \r\n\t354 go\r\n"},
      {"only NUL bytes after the mail text", 6, std::string(16, '\0'), 0,
       "\t...mail text...\r\n\t\r\n"},
      {"64 KiB greeting", 0, "220 " + big + "\r\n", -1, "不正です: 220 ggggggg"},
      {"64 KiB reply to the first RCPT", 3, "250 " + big + "\r\n", 0,
       "\tRCPT TO:<admin@example.test>\r\n\t250 ggggggg"},
      // A reply is three digits and a blank or hyphen: "2" and "2xx" are
      // no acceptance.
      {"reply 2 to MAIL FROM", 2, "2\r\n", 0, "\tMAIL FROM:<kestrelon@example.test>\r\n\t2\r\n"},
      {"reply 2xx to the first RCPT", 3, "2xx ok\r\n", 0,
       "\tRCPT TO:<admin@example.test>\r\n\t2xx ok\r\n"},
      // Once the mail text has its 250 the mail is sent, whatever QUIT
      // meets: a note, no failure, no box.
      {"250 then closed", 7, ScriptedServer::kDrop, 1, "受け付け済み (QUIT: 応答なし)"},
      {"250 then 421 to QUIT", 7, "421 4.3.2 shutting down\r\n", 1,
       "\tQUIT \r\n\t421 4.3.2 shutting down\r\n\r\n\tメールはサーバが受け付け済み (QUIT: 応答 421)"},
  };
  const char* stepNames[] = {"at the greeting", "after EHLO", "after MAIL FROM",
                             "after the first RCPT", "after the second RCPT", "after DATA",
                             "after the mail text", "after QUIT"};
  // A reset after QUIT leaves the mail sent: the server had taken it.
  for (size_t step = 0; step < 8; ++step) {
    ServerCase reset{std::string("reset ") + stepNames[step], step, ScriptedServer::kReset,
                     step == 7 ? 1 : step == 0 ? -1 : 0, step == 7 ? "受け付け済み" : "\t\r\n"};
    reset.mayNotConnect = step == 0;
    if (step == 0) reset.has = "";
    cases.push_back(reset);
  }
  return cases;
}

// The POP server of POP-before-SMTP, by step: 0 the greeting, 1 USER,
// 2 PASS. login is what PopAuthenticate must return: 1 once PASS went out.
struct PopCase {
  std::string name;
  size_t step;
  std::string entry;
  int login;
  std::string greeting() const { return step == 0 ? entry : std::string("+OK ready\r\n"); }
  std::vector<std::string> replies() const {
    std::vector<std::string> r;
    for (size_t i = 1; i < 3; ++i) r.push_back(i == step ? entry : std::string("+OK\r\n"));
    return r;
  }
};

std::vector<PopCase> PopCases() {
  return {
      {"POP reset at the greeting", 0, ScriptedServer::kReset, 0},
      {"POP reset after USER", 1, ScriptedServer::kReset, 0},
      {"POP reset after PASS", 2, ScriptedServer::kReset, 1},
      {"POP silent after connect", 0, ScriptedServer::kSilent, 1},
      {"POP endless greeting", 0, ScriptedServer::kEndless, 1},
      {"POP NUL greeting", 0, Bytes("\0+OK\r\n", 6), 1},
      {"POP 64 KiB greeting", 0, "+OK " + std::string(65530, 'p') + "\r\n", 1},
  };
}

// The one silent step of a case costs one reply time limit; every other
// fault ends at once. A hang would cost a time limit for each later step.
constexpr unsigned kReplyLimit = 700;
constexpr DWORD kBound = 2500;

std::vector<std::string> boxes;
int RecordBox(HWND, const char* text, const char*, UINT) {
  boxes.push_back(text);
  return IDOK;
}

class HostileMail : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetConfiguration();
    logPath = testing_support::FreshTempDir("hostile") + "\\event.log";
    CopyText(Settings.LogFileName, kPathCap, logPath.c_str());
    Settings.Log = 1;
    Settings.ErrLog = 1;
    Settings.MsgBox = 1;
    Settings.ErrMsg = 1;
    seams.Install(ShowBox, RecordBox);
    MailClient::ConnectTimeLimit = 2000;
    MailClient::ReplyTimeLimit = kReplyLimit;
    MailClient::FinalReplyTimeLimit = kReplyLimit;
    std::memset(recipients, 0, sizeof recipients);
    CopyText(recipients[0], kTextCap, "admin@example.test");
    CopyText(recipients[1], kTextCap, "ops@example.test");
  }
  void TearDown() override {
    MailClient::ConnectTimeLimit = 30000;
    MailClient::ReplyTimeLimit = 30000;
    MailClient::FinalReplyTimeLimit = 180000;
    seams.RestoreAll();
    testing_support::ResetConfiguration();
  }

  // Connect, SendMail, Close as every caller does; -1 when not connected
  // (reason: the client's).
  int Send(uint16_t port) {
    MailClient client(nullptr);
    int sent = -1;
    reason.clear();
    if (client.Connect(kHostile, port) == 0) reason = client.LastReason();
    else
      sent = SendMailReported(client, Settings, nullptr, "kestrelon@example.test", recipients,
                              "障害通知",
                             "gw サーバからの応答がありません\r\n");
    client.Close();
    return sent;
  }

  std::string logPath;
  std::string reason;
  char recipients[3][kTextCap];
  testing_support::Seams seams;
};

// The mail record in the log: from its first line to the next event line.
std::string RecordOf(const std::string& log) {
  size_t start = log.find("\t通知メールの送信");
  if (start == std::string::npos) return "";
  start = log.rfind("\r\n", start);
  start = start == std::string::npos ? 0 : start + 2;
  size_t end = log.find("after the mail", start);
  return log.substr(start, end == std::string::npos ? std::string::npos : end - start - 20);
}

}  // namespace

TEST(LogForm, TellsEachKindOfDamage) {
  using testing_support::kLogSeparatorLine;
  const std::string event = "2024/05/17 12:00:00\t" + std::string("gw") + std::string(48, ' ') +
                            "\tFAILED\r\n";
  const std::string record = "2024/05/17 12:00:00\t通知メールの送信" + std::string(34, ' ') +
                             "\tFAILED\r\n\tEHLO mx\r\n\t554 no\r\n";
  EXPECT_EQ(LogFault(""), "");
  EXPECT_EQ(LogFault(kLogSeparatorLine + event + record + event), "");
  struct Damage {
    const char* name;
    std::string text;
    const char* fault;  // the start of the fault's text
  } damages[] = {
      {"NUL", event + std::string(1, '\0') + "\r\n", "NUL byte"},
      {"torn end", event + "2024/05/17 12:00:00\tgw", "the file does not end"},
      {"bare LF", event + "x\n", "LF without CR"},
      {"short column", "2024/05/17 12:00:00\tgw\tFAILED\r\n", "line 1: message column shorter"},
      {"no status", event.substr(0, event.size() - 8) + "\r\n", "line 1: event line with an empty"},
      {"stray line", event + "\t250 ok\r\n", "line 2: neither"},
      {"record glued to the next line", record.substr(0, record.size() - 2) + event,
       "line 3: another line glued"},
      {"long record", record + std::string(1000, 'r') + "\r\n", "line 4: mail record longer"},
      {"long event line",
       "2024/05/17 12:00:00\t" + std::string(1010, 'm') + "\tFAILED\r\n", "line 1: event line longer"},
  };
  for (const Damage& d : damages) {
    EXPECT_EQ(LogFault(d.text).rfind(d.fault, 0), 0u) << d.name << ": " << LogFault(d.text);
  }
}

// Every fault at every step: the client returns within one time limit,
// reports a failure unless the mail really went, shows the failed step,
// and the record sits whole between the lines written before and after.
TEST_F(HostileMail, EveryServerFaultEndsInTimeAndKeepsTheLogInShape) {
  for (const ServerCase& c : SmtpCases()) {
    SCOPED_TRACE(c.name);
    uint16_t port = NextPort();
    ScriptedServer server(kHostile, port, c.replies(), c.greeting());
    ASSERT_TRUE(server.Listening());
    testing_support::RemoveFile(logPath);
    boxes.clear();
    EventLog::Write("before the mail", "SUCCESS");

    DWORD start = GetTickCount();
    int sent = Send(port);
    DWORD took = GetTickCount() - start;
    EventLog::Write("after the mail", "SUCCESS");
    // The server ends its side once the client has closed the connection.
    start = GetTickCount();
    server.Join();
    EXPECT_LT(GetTickCount() - start, kBound) << "the connection outlived the mail";
    if (c.entry.rfind(ScriptedServer::kEndless, 0) == 0) {
      EXPECT_GT(server.Streamed(), 0u) << "the endless reply never started";
    }

    EXPECT_LT(took, kBound) << "the client was held";
    std::string log = ReadFileBytes(logPath);
    EXPECT_EQ(LogFault(log), "") << log;
    if (sent == -1 && (c.mayNotConnect || c.sent == -1)) {
      EXPECT_EQ(sent, c.sent);
      EXPECT_NE(reason.find(c.has), std::string::npos) << reason;
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    EXPECT_EQ(sent, c.sent);
    std::string record = RecordOf(log);
    EXPECT_NE(record.find(c.sent ? "\tSUCCESS\r\n" : "\tFAILED\r\n"), std::string::npos) << log;
    EXPECT_NE(record.find(c.has), std::string::npos) << record;
    EXPECT_LE(record.size(), 1023u);
    if (c.sent == 1) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(kStepBox[c.step + c.fails], 0), 0u) << boxes[0].substr(0, 80);
    EXPECT_LE(boxes[0].size(), 1023u);
  }
}

// The POP login ends in time whatever its server does, leaves no
// connection behind, and counts as made once PASS went out.
TEST_F(HostileMail, PopLoginAgainstEveryFault) {
  for (const PopCase& c : PopCases()) {
    SCOPED_TRACE(c.name);
    uint16_t port = NextPort();
    ScriptedServer server(kHostile, port, c.replies(), c.greeting());
    ASSERT_TRUE(server.Listening());
    MailClient client(nullptr);
    DWORD start = GetTickCount();
    EXPECT_EQ(client.PopAuthenticate(kHostile, port, "kestrel", "pop-secret"), c.login);
    EXPECT_LT(GetTickCount() - start, kBound);
    EXPECT_EQ(client.Socket, INVALID_SOCKET);
    server.Join();
  }
}

namespace {

class HostileMonitor : public NoticesTest {
 protected:
  HostileMonitor() : NoticesTest({2651, 2652, 2653}) {}

  // Host "gw" is silent for one pass and answers in the next (which drops
  // a failure mail still waiting to be sent again).
  void Prepare() {
    SetUp();
    MailClient::ReplyTimeLimit = kReplyLimit;
    MailClient::FinalReplyTimeLimit = kReplyLimit;
    SetIni("HostName", "gw");
    SetIni("SendMail", "1");
    SetIni("ErrLog", "1");
    TheWorld().answers = {0, 1};
  }

  // The monitor raised the failure once, logged what became of the mail,
  // probed on in later passes and stopped when asked; the log is in shape.
  // resetAtOnce: a reset at once may fail the connection itself.
  void ExpectMonitorWentOn(Lines mailEvents, bool resetAtOnce = false) {
    EXPECT_FALSE(Run()) << "the monitor ended by itself";
    EXPECT_EQ(ProbedHosts(), Lines({"gw", "gw"}));
    Lines events = Events(logPath);
    // The line of a failed mail names the server and its port, and a
    // reason that differs from case to case: only its head is compared.
    static const std::regex failed(R"((Mail Send Error\([^)]*\)) 127\.47\.0\.1:\d+ \S.*\|ERROR)");
    for (std::string& e : events) e = std::regex_replace(e, failed, "$1|ERROR");
    if (resetAtOnce && events.size() > 1 && events[1] == "Mail Send Error(Connect SMTP)|ERROR")
      mailEvents = {events[1]};
    Lines expected = {"gw ホスト無応答 (リトライ 0 回)|FAILED"};
    expected.insert(expected.end(), mailEvents.begin(), mailEvents.end());
    expected.push_back("gw ホスト応答 (応答時間 3 ms)|SUCCESS");
    expected.push_back("Kestrelon停止|SUCCESS");
    EXPECT_EQ(events, expected) << Joined(events);
    std::string log = ReadFileBytes(logPath);
    EXPECT_EQ(LogFault(log), "") << log;
  }
};

const char kMailSent[] = "通知メールの送信|SUCCESS";
const char kMailFailed[] = "通知メールの送信|FAILED";

}  // namespace

TEST_F(HostileMonitor, EachHostileSmtpServerInTurn) {
  for (const ServerCase& c : SmtpCases()) {
    SCOPED_TRACE(c.name);
    Prepare();
    uint16_t port = NextPort();
    ScriptedServer server(kHostile, port, c.replies(), c.greeting());
    ASSERT_TRUE(server.Listening());
    SetIni("SmtpSrv", kHostile);
    SetIni("SmtpPort", std::to_string(port).c_str());
    Lines mail = {kMailSent};
    if (c.sent == 0) mail = {"Mail Send Error(SMTP)|ERROR", kMailFailed};
    if (c.sent == -1) mail = {"Mail Send Error(Connect SMTP)|ERROR"};
    ExpectMonitorWentOn(mail, c.mayNotConnect);
    server.Join();
    TearDown();
  }
}

// A mail the server took (250 to the mail text) and then refused QUIT
// for: with ErrMsg on there is no box and monitoring goes on; the host
// stays down for three more passes and the mail is never sent again (a
// second connection would find no server and log a failed connection).
TEST_F(HostileMonitor, AMailTakenBeforeQuitFailsIsSentOnceAndNeverAgain) {
  for (const char* afterText : {"421 4.3.2 shutting down\r\n", ScriptedServer::kDrop}) {
    SCOPED_TRACE(afterText);
    Prepare();
    SetIni("ErrMsg", "1");
    TheWorld().answers = {0, 0, 0, 1};
    uint16_t port = NextPort();
    std::vector<std::string> replies;
    for (size_t i = 1; i < 7; ++i) replies.push_back(kGood[i]);
    replies.push_back(afterText);
    ScriptedServer server(kHostile, port, replies, kGood[0]);
    ASSERT_TRUE(server.Listening());
    SetIni("SmtpSrv", kHostile);
    SetIni("SmtpPort", std::to_string(port).c_str());
    EXPECT_FALSE(Run()) << "the monitor ended by itself";
    server.Join();
    EXPECT_EQ(ProbedHosts(), Lines({"gw", "gw", "gw", "gw"}));
    EXPECT_EQ(Events(logPath), Lines({"gw ホスト無応答 (リトライ 0 回)|FAILED", kMailSent,
                                      "gw ホスト応答 (応答時間 3 ms)|SUCCESS", "Kestrelon停止|SUCCESS"}))
        << Joined(Events(logPath));
    for (const Box& box : TheWorld().boxes)
      EXPECT_EQ(box.caption.find("送信"), std::string::npos) << box.text;
    std::string log = ReadFileBytes(logPath);
    EXPECT_NE(log.find("受け付け済み"), std::string::npos) << log;
    EXPECT_EQ(LogFault(log), "") << log;
    TearDown();
  }
}

// POP-before-SMTP against a hostile POP server: a login that could not be
// made is logged, and the mail still goes out through the SMTP server.
TEST_F(HostileMonitor, EachHostilePopServerInTurn) {
  for (const PopCase& c : PopCases()) {
    SCOPED_TRACE(c.name);
    Prepare();
    uint16_t port = NextPort();
    ScriptedServer server(kHostile, port, c.replies(), c.greeting());
    ASSERT_TRUE(server.Listening());
    SetIni("MailType", "1");
    SetIni("PopSrv", kHostile);
    SetIni("PopPort", std::to_string(port).c_str());
    Lines mail;
    if (c.login == 0) mail.push_back("Mail Send Error(Connect POP)|ERROR");
    mail.push_back(kMailSent);
    ExpectMonitorWentOn(mail);
    server.Join();
    EXPECT_EQ(Mails().size(), 1u);
    TearDown();
  }
}

// A stop asked for while the failure mail waits on a silent server: the
// wait ends at once, the thread probes nothing more, and nothing of the
// mail is logged after the stop line.
TEST_F(HostileMonitor, AStopDuringAMailToASilentServerEndsTheThreadAtOnce) {
  Prepare();
  MailClient::ReplyTimeLimit = 20000;
  uint16_t port = NextPort();
  ScriptedServer server(kHostile, port, {}, ScriptedServer::kSilent);
  ASSERT_TRUE(server.Listening());
  SetIni("SmtpSrv", kHostile);
  SetIni("SmtpPort", std::to_string(port).c_str());
  TheWorld().answers = {0, 1};

  ASSERT_EQ(StartMonitor(), 1);
  for (int i = 0; i < 500 && !server.Accepted(); ++i) Sleep(10);
  ASSERT_TRUE(server.Accepted()) << "the failure mail never connected";
  DWORD asked = GetTickCount();
  StopMonitor();
  ASSERT_EQ(WaitForSingleObject(Thread(), 5000), WAIT_OBJECT_0);
  EXPECT_LT(GetTickCount() - asked, 1000u + 1500u);
  server.Join();

  EXPECT_EQ(ProbedHosts(), Lines({"gw"}));
  EXPECT_EQ(Events(logPath), Lines({"gw ホスト無応答 (リトライ 0 回)|FAILED",
                                    "Kestrelon停止|SUCCESS"}))
      << Joined(Events(logPath));
  std::string log = ReadFileBytes(logPath);
  EXPECT_EQ(LogFault(log), "") << log;
}
