/*
 * Runs the mail client against scripted servers on loopback and judges a mail by what it leaves
 * behind: the bytes the server received, the record in the log file and the message boxes shown.
 * The fixture points the log at a fresh folder, swaps the box and the local clock for recorders
 * through seams, and shortens the client's time limits, which are shared by the whole process and
 * are put back afterwards. Most dialogues go through the fixture's send helper, which connects,
 * sends and closes; POP logins, name lookups and stop requests drive the client directly. A
 * server's received text is compared after joining its thread, while log and boxes can be read as
 * soon as the send returns.
 */
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/seams.h"
#include "core/settings.h"
#include "core/notice_mail.h"
#include "notify/event_log.h"
#include "notify/mail_auth.h"
#include "notify/mail_client.h"
#include "support/scripted_server.h"
#include "support/seams.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace testing_support;

namespace {

// Each test listens on a port of its own in the range set aside for the
// mail tests, so that no test meets a connection left over by another.
uint16_t NextPort() {
  // The counter lasts for the whole process, so a loop that starts one server per round also gets
  // a new port each time: 2540, then 2541, and so on. It is a plain integer, to be called from the
  // test's own thread only.
  static uint16_t port = 2540;
  return port++;
}

// Text and caption are copied into strings, because the pointers handed to the box function need
// not outlive the call.
struct Box {
  HWND owner;
  std::string text, caption;
  UINT flags;
};
// Global because the replaced function is a plain function pointer with no context. A test that
// sends more than once and counts boxes must clear it before each round.
std::vector<Box> boxes;
// Answers OK at once, so that a failed mail neither opens a window nor blocks the test waiting for
// a click.
int RecordBox(HWND owner, const char* text, const char* caption, UINT flags) {
  boxes.push_back({owner, text, caption, flags});
  return IDOK;
}

SYSTEMTIME fixedLocal;
void FixedLocalTime(SYSTEMTIME* now) { *now = fixedLocal; }

// The handle is only passed through and compared with what RecordBox was given; no window is
// opened with it.
const HWND kOwner = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x4242));
// In a code page with two bytes to each of these characters, the eight characters take 16 bytes
// and the 34 blanks fill the message column up to 50.
const std::string kLabel = "通知メールの送信" + std::string(34, ' ');

// The replies after the greeting, in dialogue order: EHLO, MAIL FROM, one for each recipient,
// DATA, the mail text, QUIT. With two recipients DATA is at index 4 and QUIT at index 6. The count
// must match the filled recipient slots, or each later reply answers the wrong step.
std::vector<std::string> GoodReplies(int recipients) {
  std::vector<std::string> r = {"250 scripted.test\r\n", "250 2.1.0 Ok\r\n"};
  for (int i = 0; i < recipients; ++i) r.push_back("250 2.1.5 Ok\r\n");
  r.push_back("354 End data with <CR><LF>.<CR><LF>\r\n");
  r.push_back("250 2.0.0 Ok: queued\r\n");
  r.push_back("221 2.0.0 Bye\r\n");
  return r;
}

class MailClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the settings below, which it would otherwise wipe out.
    ResetConfiguration();
    dir = FreshTempDir("mail");
    logPath = dir + "\\event.log";
    CopyText(Settings.LogFileName, kPathCap, logPath.c_str());
    // This switch alone decides whether the mail record is written. The box needs both of the two
    // switches that follow.
    Settings.ErrLog = 1;
    Settings.MsgBox = 1;
    Settings.ErrMsg = 1;
    boxes.clear();
    seams.Install(ShowBox, RecordBox);
    // The third member of SYSTEMTIME is the day of the week, so this reads 2007, March, Monday,
    // the 5th, 09:05:03.
    fixedLocal = SYSTEMTIME{2007, 3, 1, 5, 9, 5, 3, 0};
    seams.Install(ReadLocalTime, FixedLocalTime);
    // The lookups stay as they are, but a test that replaces them gets them
    // back at its end.
    seams.Install(MailHostByName, MailHostByName);
    seams.Install(MailHostByAddr, MailHostByAddr);
    // The limits are static and in milliseconds. Short ones keep a test of a silent server quick;
    // a test may lower or raise them further before it starts its client.
    MailClient::ConnectTimeLimit = 2000;
    MailClient::ReplyTimeLimit = 2000;
    MailClient::FinalReplyTimeLimit = 2000;
    // Slot 1 stays empty between two filled ones, so the ordinary send also checks that an empty
    // slot in the middle is skipped and does not end the list.
    std::memset(recipients, 0, sizeof recipients);
    CopyText(recipients[0], kTextCap, "admin@example.test");
    CopyText(recipients[2], kTextCap, "ops@example.test");
  }
  void TearDown() override {
    // Static members outlive the fixture: without this the next test in the process would run with
    // the shortened limits.
    MailClient::ConnectTimeLimit = 30000;
    MailClient::ReplyTimeLimit = 30000;
    MailClient::FinalReplyTimeLimit = 180000;
    seams.RestoreAll();
    ResetConfiguration();
  }

  // The order every caller follows: Connect, SendMail, Close.
  int Send(uint16_t port, const char* body = "gw サーバからの応答がありません\r\n",
           const char* server = "127.0.0.1") {
    MailClient client;
    // -1 means that no session was opened, which keeps it apart from 0, a session whose mail
    // failed. A greeting that never comes counts as no session.
    if (client.Connect(server, port) == 0) return -1;
    // Read while the connection is open, because the name may be the address of the connection's
    // local end.
    localName = client.LocalName();
    int sent = SendMailReported(client, Settings, kOwner, "kestrelon@example.test", recipients,
                                "障害通知", body);
    client.Close();
    return sent;
  }

  std::string Log() { return ReadFileBytes(logPath); }

  std::string dir, logPath, localName;
  char recipients[3][kTextCap];
  Seams seams;
};

}  // namespace

TEST_F(MailClientTest, SendsTheMailAndWritesTheSuccessRecord) {
  uint16_t port = NextPort();
  ScriptedServer server("127.0.0.1", port, GoodReplies(2));
  ASSERT_TRUE(server.Listening());
  SYSTEMTIME before;
  // Taken from the system clock, not from the local time seam: the Message-ID is stamped in UTC
  // and has to fall between this reading and the one after the send.
  GetSystemTime(&before);
  ASSERT_EQ(Send(port), 1);
  server.Join();

  const std::string& got = server.Received();
  std::smatch id, date;
  // The parts of the ID are a 14-digit UTC time, the process id, a further number and the local
  // name. The parts that change from run to run are captured here and put back into the expected
  // text below, so that everything else can be compared byte for byte.
  ASSERT_TRUE(std::regex_search(
      got, id, std::regex(R"(\r\nMessage-ID: <(\d{14})\.(\d+)\.(\d+)\.Kestrelon@([^>]+)>\r\n)")));
  EXPECT_EQ(id[2].str(), std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(id[4].str(), localName);
  ASSERT_TRUE(std::regex_search(
      got, date, std::regex(R"(\r\nDate: ((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{1,2} [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4})\r\n)")));
  // The whole dialogue as it goes over the wire. Japanese text is sent as ISO-2022-JP: ESC $ B
  // switches to two-byte characters and ESC ( B back to ASCII, so the bytes stay within 7 bits as
  // the transfer encoding header declares. The subject carries the same form in Base64, and the
  // plain \"gw \" of the body needs no switch.
  EXPECT_EQ(got,
            "EHLO " + localName + "\r\n"
            "MAIL FROM:<kestrelon@example.test>\r\n"
            "RCPT TO:<admin@example.test>\r\n"
            "RCPT TO:<ops@example.test>\r\n"
            "DATA\r\n"
            "From: kestrelon@example.test\r\n"
            "To: admin@example.test,ops@example.test\r\n"
            "Subject: =?ISO-2022-JP?B?" + Base64Encode("\x1b$B\x3e\x63\x33\x32\x44\x4c\x43\x4e\x1b(B") + "?=\r\n"
            "Date: " + date[1].str() + "\r\n"
            "Message-ID: <" + id[1].str() + "." + id[2].str() + "." + id[3].str() + ".Kestrelon@" + localName + ">\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "gw \x1b$B\x25\x35\x21\x3c\x25\x50\x24\x2b\x24\x69\x24\x4e\x31\x7e\x45\x7a\x24\x2c"
            "\x24\x22\x24\x6a\x24\x5e\x24\x3b\x24\x73\x1b(B\r\n"
            ".\r\n"
            "QUIT\r\n");
  EXPECT_TRUE(server.ClientClosed());
  // The local name: this machine's domain name, or the address literal of
  // the connection's local end.
  EXPECT_TRUE(std::regex_match(localName, std::regex(R"(\[127\.\d+\.\d+\.\d+\]|[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+)")))
      << localName;

  // The Message-ID is taken from the UTC clock, the record from the local
  // clock seam (fixed here at 2007/03/05 09:05:03).
  SYSTEMTIME after;
  GetSystemTime(&after);
  const std::string digits = id[1].str();
  // Cuts a number out of the stamp by position and length. In 20070305090503, field(4, 2) reads
  // \"03\" and gives 3.
  auto field = [&](size_t at, size_t n) { return static_cast<WORD>(std::stoi(digits.substr(at, n))); };
  // The day of the week is left at 0, since the conversion to FILETIME ignores it.
  SYSTEMTIME stamped{field(0, 4), field(4, 2), 0, field(6, 2), field(8, 2), field(10, 2), field(12, 2), 0};
  // FILETIME counts units of 100 ns, so dividing by ten million gives whole seconds, which can be
  // compared across minute, day or year ends.
  auto seconds = [](const SYSTEMTIME& t) {
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    return static_cast<long long>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime) /
                                  10000000ULL);
  };
  // The stamp holds no milliseconds; a second of slack on either side keeps a tick between two
  // clock readings from failing the test.
  EXPECT_GE(seconds(stamped), seconds(before) - 1);
  EXPECT_LE(seconds(stamped), seconds(after) + 1);
  // The record is one event line followed by a tab-indented pair of command and reply for each
  // step. The mail text itself is not logged; a fixed line takes its place. DATA and QUIT carry a
  // trailing blank here that is not sent to the server.
  EXPECT_EQ(Log(), "2007/03/05 09:05:03\t" + kLabel + "\tSUCCESS\r\n"
                   "\tEHLO " + localName + "\r\n\t250 scripted.test\r\n"
                   "\tMAIL FROM:<kestrelon@example.test>\r\n\t250 2.1.0 Ok\r\n"
                   "\tRCPT TO:<admin@example.test>\r\n\t250 2.1.5 Ok\r\n"
                   "\tRCPT TO:<ops@example.test>\r\n\t250 2.1.5 Ok\r\n"
                   "\tDATA \r\n\t354 End data with <CR><LF>.<CR><LF>\r\n\r\n"
                   "\t...mail text...\r\n\t250 2.0.0 Ok: queued\r\n\r\n"
                   "\tQUIT \r\n\t221 2.0.0 Bye\r\n\r\n");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MailClientTest, ThreeRecipientsAndAServerThatAnswersDataWith250) {
  CopyText(recipients[1], kTextCap, "second@example.test");
  uint16_t port = NextPort();
  std::vector<std::string> replies = GoodReplies(3);
  // With three recipients index 5 is the reply to DATA: 0 is EHLO, 1 MAIL FROM, 2 to 4 the
  // recipients. A 250 there must be taken like a 354.
  replies[5] = "250 send it\r\n";
  ScriptedServer server("127.0.0.1", port, replies);
  ASSERT_EQ(Send(port), 1);
  server.Join();
  const std::string& got = server.Received();
  // The recipients keep the order of their slots both in the RCPT commands and in the To header.
  EXPECT_NE(got.find("RCPT TO:<admin@example.test>\r\nRCPT TO:<second@example.test>\r\n"
                     "RCPT TO:<ops@example.test>\r\nDATA\r\nFrom: kestrelon@example.test\r\n"
                     "To: admin@example.test,second@example.test,ops@example.test\r\n"),
            std::string::npos);
  EXPECT_NE(got.find("\r\n.\r\nQUIT\r\n"), std::string::npos);
}

TEST_F(MailClientTest, ARejectedSecondRecipientEndsTheDialogueWithAFailedRecordAndBox) {
  uint16_t port = NextPort();
  // The fourth reply answers the second RCPT. The first recipient was accepted, yet one refusal
  // ends the whole mail.
  ScriptedServer server("127.0.0.1", port,
                        {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "550 5.1.1 <ops@example.test>: unknown\r\n"});
  ASSERT_EQ(Send(port), 0);
  server.Join();
  // After the refusal the client sends neither DATA nor QUIT, so nobody gets the mail, not even
  // the accepted recipient.
  EXPECT_EQ(server.Received().find("DATA"), std::string::npos);
  EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
  std::string log = Log();
  EXPECT_EQ(log.find("2007/03/05 09:05:03\t" + kLabel + "\tFAILED\r\n\tEHLO "), 0u);
  const std::string tail = "\tRCPT TO:<ops@example.test>\r\n\t550 5.1.1 <ops@example.test>: unknown\r\n";
  // Stops the test if the log is too short: the subtraction below is unsigned and would wrap to a
  // huge offset, on which substr throws.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, kOwner);
  // The box shows just the failed step, with a bare LF after the command, where the record has CR
  // LF.
  EXPECT_EQ(boxes[0].text, "RCPT TO:<ops@example.test>\n550 5.1.1 <ops@example.test>: unknown\r\n");
  EXPECT_EQ(boxes[0].caption, "送信に失敗しました");
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK | MB_ICONERROR | MB_SETFOREGROUND |
                                               MB_DEFAULT_DESKTOP_ONLY));
}

TEST_F(MailClientTest, TheBoxNeedsBothMsgBoxAndErrMsg) {
  for (int msgBox = 0; msgBox < 2; ++msgBox) {
    for (int errMsg = 0; errMsg < 2; ++errMsg) {
      Settings.MsgBox = msgBox;
      Settings.ErrMsg = errMsg;
      boxes.clear();
      uint16_t port = NextPort();
      // The single reply refuses EHLO, the shortest way to a failed step once a session is open.
      ScriptedServer server("127.0.0.1", port, {"421 no\r\n"});
      ASSERT_EQ(Send(port), 0);
      EXPECT_EQ(boxes.size(), msgBox && errMsg ? 1u : 0u) << msgBox << errMsg;
    }
  }
}

TEST_F(MailClientTest, ABodyLineOfASinglePeriodGoesOutAsTwo) {
  uint16_t port = NextPort();
  ScriptedServer server("127.0.0.1", port, GoodReplies(2));
  // A line holding only a period ends the mail text in SMTP, so the client has to double it or the
  // server would lose \"last\". That last line has no line end of its own and must get one before
  // the closing period.
  ASSERT_EQ(Send(port, "first\r\n.\r\nlast"), 1);
  server.Join();
  EXPECT_NE(server.Received().find("\r\n\r\nfirst\r\n..\r\nlast\r\n.\r\nQUIT\r\n"),
            std::string::npos);
}

TEST_F(MailClientTest, ANearly1023ByteReplyCutsTheRecordAt1023BytesWithCrLf) {
  uint16_t port = NextPort();
  // 4 + 1017 + 2 = 1023 bytes. Together with the event line and the EHLO line in front of it, this
  // one reply already overfills the record.
  std::string longReply = "250 " + std::string(1017, 'w') + "\r\n";  // 1023 bytes
  ScriptedServer server("127.0.0.1", port, {longReply, "250 ok\r\n", "550 no such user\r\n"});
  ASSERT_EQ(Send(port), 0);
  std::string log = Log();
  // The cut falls inside the long reply, so the later steps are lost, including the refused
  // recipient. The record must still end in CR LF, or the next event line would be glued to it.
  EXPECT_EQ(log.size(), 1023u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // Date, blank, time and tab take 20 bytes and the label fills the message column. The status
  // stands right after them, at the head of the record, so that a cut cannot remove it.
  EXPECT_EQ(log.find("\tFAILED\r\n\tEHLO "), 20 + kLabel.size());
}

TEST_F(MailClientTest, ErrLogWritesTheRecordEvenWithTheEventLogOff) {
  Settings.Log = 0;
  uint16_t port = NextPort();
  ScriptedServer server("127.0.0.1", port, GoodReplies(2));
  ASSERT_EQ(Send(port), 1);
  EXPECT_NE(Log().find("\tSUCCESS\r\n"), std::string::npos);

  Settings.ErrLog = 0;
  // Without this the record of the first mail would still be there and the check for no file would
  // fail.
  RemoveFile(logPath);
  uint16_t again = NextPort();
  ScriptedServer second("127.0.0.1", again, GoodReplies(2));
  ASSERT_EQ(Send(again), 1);
  EXPECT_FALSE(FileExists(logPath));
}

// The log never costs a mail: only the record is lost.
TEST_F(MailClientTest, AnUnopenableLogCostsTheRecordNotTheMail) {
  // The folders are missing, so the file can be neither opened nor created.
  std::string bad = dir + "\\no\\such\\folder\\event.log";
  CopyText(Settings.LogFileName, kPathCap, bad.c_str());
  uint16_t port = NextPort();
  ScriptedServer server("127.0.0.1", port, GoodReplies(2));
  ASSERT_EQ(Send(port), 1);
  server.Join();
  EXPECT_NE(server.Received().find("\r\n.\r\nQUIT\r\n"), std::string::npos);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(FileExists(bad));
}

// A server that accepts and then says nothing costs one time limit, and is
// a failed step with an empty reply; the caller goes on.
TEST_F(MailClientTest, ASilentServerIsAFailedStepAfterOneTimeLimit) {
  // The two checks on the elapsed time go with this value: at least 600 shows that the client did
  // wait, and below 1400, twice 700, shows that it waited only once.
  MailClient::ReplyTimeLimit = 700;
  MailClient::FinalReplyTimeLimit = 700;
  struct Case {
    const char* name;
    std::string greeting;
    std::vector<std::string> replies;
    // How the log must end. An empty string marks the case that opens no session, where Send has
    // to return -1.
    std::string recordTail;
  } cases[] = {
      // No greeting: the session ends before EHLO, with no record.
      {"silent from the start", ScriptedServer::kSilent, {}, ""},
      {"silent after EHLO", "220 hi\r\n", {"250 hi\r\n", ScriptedServer::kSilent},
       "\t250 hi\r\n\tMAIL FROM:<kestrelon@example.test>\r\n\t\r\n"},
      {"silent after the mail text", "220 hi\r\n",
       {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", ScriptedServer::kSilent},
       "\t...mail text...\r\n\t\r\n"},
  };
  for (Case& c : cases) {
    uint16_t port = NextPort();
    ScriptedServer server("127.0.0.1", port, c.replies, c.greeting);
    RemoveFile(logPath);
    DWORD start = GetTickCount();
    EXPECT_EQ(Send(port), c.recordTail.empty() ? -1 : 0) << c.name;
    DWORD took = GetTickCount() - start;
    // The 100 ms of slack allow for the coarse steps of GetTickCount.
    EXPECT_GE(took, 600u) << c.name;
    EXPECT_LT(took, 1400u) << c.name << ": more than one time limit";
    server.Join();
    EXPECT_TRUE(server.ClientClosed()) << c.name;
    std::string log = Log();
    ASSERT_GE(log.size(), c.recordTail.size()) << c.name;
    EXPECT_EQ(log.substr(log.size() - c.recordTail.size()), c.recordTail) << c.name;
  }
}

TEST_F(MailClientTest, AConnectionDroppedAtAnyStepFailsWithoutHanging) {
  std::vector<std::string> good = GoodReplies(2);
  // Step 0 drops the connection in place of the greeting, step n in place of the n-th reply. For 3
  // the server answers EHLO and MAIL FROM and drops at the first RCPT; for 7, the size of the
  // list, it drops at QUIT.
  for (size_t dropAt = 0; dropAt <= good.size(); ++dropAt) {
    std::vector<std::string> replies(good.begin(), good.begin() + (dropAt == 0 ? 0 : dropAt - 1));
    replies.push_back(ScriptedServer::kDrop);
    uint16_t port = NextPort();
    ScriptedServer server("127.0.0.1", port, replies,
                          dropAt == 0 ? ScriptedServer::kDrop : "220 hi\r\n");
    RemoveFile(logPath);
    boxes.clear();
    DWORD start = GetTickCount();
    // Dropped instead of the greeting: no session. Dropped at QUIT: the
    // mail text had its 250, the mail is sent and the drop is a note.
    int expected = dropAt == 0 ? -1 : dropAt == good.size() ? 1 : 0;
    EXPECT_EQ(Send(port), expected) << dropAt;
    EXPECT_LT(GetTickCount() - start, 1500u) << dropAt;
    // Without a session there is neither a record nor a box to look at.
    if (expected == -1) continue;
    std::string log = Log();
    ASSERT_GE(log.size(), 2u) << dropAt;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << dropAt;
    EXPECT_NE(log.find(expected ? "\tSUCCESS\r\n" : "\tFAILED\r\n"), std::string::npos) << dropAt;
    EXPECT_EQ(boxes.size(), expected ? 0u : 1u) << dropAt;
  }
}

TEST_F(MailClientTest, PortZeroMeansTheStandardPorts) {
  // Addresses of their own in the loopback range, so that nothing else on
  // this machine that listens on 25 or 110 is met.
  ScriptedServer smtp("127.45.25.1", 25, GoodReplies(2));
  // Checked with a message of its own, because a fixed port may already be taken on the machine.
  ASSERT_TRUE(smtp.Listening()) << "cannot listen on 127.45.25.1:25";
  ASSERT_EQ(Send(0, "body", "127.45.25.1"), 1);
  smtp.Join();
  EXPECT_EQ(smtp.Received().find("EHLO "), 0u);

  ScriptedServer pop("127.45.110.1", 110, {"+OK\r\n", "+OK\r\n"}, "+OK ready\r\n");
  ASSERT_TRUE(pop.Listening());
  MailClient client(nullptr);
  EXPECT_EQ(client.PopAuthenticate("127.45.110.1", 0, "kestrel", "pw"), 1);
  pop.Join();
  EXPECT_EQ(pop.Received(), "USER kestrel\r\nPASS pw\r\n");
}

TEST_F(MailClientTest, PopLoginSendsUserAndPassAndClosesWhateverTheAnswers) {
  uint16_t port = NextPort();
  ScriptedServer pop("127.0.0.1", port, {"-ERR unknown user\r\n", "-ERR bad password\r\n"},
                     "+OK POP3 ready\r\n");
  MailClient client(nullptr);
  // The result is 1 although both answers are refusals: it tells that PASS went out, not that the
  // server accepted the login.
  EXPECT_EQ(client.PopAuthenticate("127.0.0.1", port, "kestrel", "wrong"), 1);
  // The login closes its own connection; the caller does not call Close for it.
  EXPECT_EQ(client.Socket, INVALID_SOCKET);
  pop.Join();
  EXPECT_EQ(pop.Received(), "USER kestrel\r\nPASS wrong\r\n");  // and no QUIT
  EXPECT_TRUE(pop.ClientClosed());
}

TEST_F(MailClientTest, RefusedAndSilentPopServers) {
  // Nobody listens on this port: refused at once.
  MailClient client(nullptr);
  uint16_t port = NextPort();
  DWORD start = GetTickCount();
  EXPECT_EQ(client.PopAuthenticate("127.0.0.1", port, "u", "p"), 0);
  EXPECT_EQ(client.Socket, INVALID_SOCKET);
  EXPECT_EQ(client.Connect("127.0.0.1", port), 0);
  // One bound for both refused attempts. The connect limit is 2000 ms, so a client that waited for
  // it even once would miss the bound.
  EXPECT_LT(GetTickCount() - start, 1500u);
  client.Close();

  // A POP server that never answers: one time limit, then USER and PASS
  // still go out and the login counts as made.
  MailClient::ReplyTimeLimit = 500;
  uint16_t silentPort = NextPort();
  ScriptedServer silent("127.0.0.1", silentPort, {}, ScriptedServer::kSilent);
  start = GetTickCount();
  EXPECT_EQ(client.PopAuthenticate("127.0.0.1", silentPort, "u", "p"), 1);
  // Waiting 500 ms for each of the three replies would take 1500 and break the bound, so a silent
  // greeting must not be followed by a full wait at every later command.
  EXPECT_LT(GetTickCount() - start, 1200u);
  silent.Join();
  EXPECT_EQ(silent.Received(), "USER u\r\nPASS p\r\n");
}

TEST_F(MailClientTest, AConnectionAttemptIsBoundedByItsTimeLimit) {
  // A listener whose queue is full and that never accepts: further
  // connection attempts get no answer at all.
  uint16_t port = NextPort();
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::vector<SOCKET> fillers;
  for (int i = 0; i < 8; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    u_long on = 1;
    // Non-blocking, so that connect returns at once and the loop can go on filling the queue even
    // when an attempt gets no answer.
    ioctlsocket(s, FIONBIO, &on);
    connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    fillers.push_back(s);
  }
  // Gives the attempts time to fill the queue before the client makes its own.
  Sleep(300);
  MailClient::ConnectTimeLimit = 800;
  MailClient client(nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(client.Connect("127.0.0.1", port), 0);
  DWORD took = GetTickCount() - start;
  // The lower bound shows that the attempt ran into its limit and was not simply refused.
  EXPECT_GE(took, 700u);
  EXPECT_LT(took, 2000u);
  client.Close();
  for (SOCKET s : fillers) closesocket(s);
  closesocket(listener);
}

namespace {
// A resolver that knows two names of its own, both on loopback.
hostent* FakeHostByName(const char* name) {
  // Everything the result points to is static, because callers of gethostbyname use the entry
  // after the call and do not free it. Each call overwrites the one before.
  static char pop[] = "pop.example.test", smtp[] = "smtp.example.test";
  static in_addr loopback;
  static char* addresses[] = {reinterpret_cast<char*>(&loopback), nullptr};
  static char* aliases[] = {nullptr};
  static hostent host;
  loopback.s_addr = inet_addr("127.0.0.1");
  host.h_aliases = aliases;
  host.h_addrtype = AF_INET;
  host.h_length = 4;
  host.h_addr_list = addresses;
  // The official name differs from the short name asked for, so a test can see that ServerName was
  // taken from the resolver's answer: \"pop\" becomes \"pop.example.test\".
  if (std::strcmp(name, "pop") == 0) host.h_name = pop;
  else if (std::strcmp(name, "smtp") == 0) host.h_name = smtp;
  else return nullptr;
  return &host;
}
hostent* NoHostByName(const char*) { return nullptr; }
int addressLookups = 0;
// Counts its calls, so that a test can tell a reverse lookup that failed from one that was not
// tried.
hostent* NoHostByAddr(const char*, int, int) {
  ++addressLookups;
  return nullptr;
}
}  // namespace

// The greeting argument and the Message-ID's domain name this machine,
// never the server (which some servers refuse as "you are not me").
TEST_F(MailClientTest, EhloAndMessageIdNameThisMachineNotTheServer) {
  seams.Install(MailHostByName, FakeHostByName);
  uint16_t popPort = NextPort(), smtpPort = NextPort();
  ScriptedServer pop("127.0.0.1", popPort, {"+OK\r\n", "+OK\r\n"}, "+OK\r\n");
  ScriptedServer smtp("127.0.0.1", smtpPort, GoodReplies(2));
  MailClient client(nullptr);
  // The same client serves the POP login and then the mail, as in POP-before-SMTP. The second
  // connection has to replace the server name left by the first.
  ASSERT_EQ(client.PopAuthenticate("pop", popPort, "u", "p"), 1);
  EXPECT_STREQ(client.ServerName, "pop.example.test");
  ASSERT_EQ(client.Connect("smtp", smtpPort), 1);
  EXPECT_STREQ(client.ServerName, "smtp.example.test");
  std::string local = client.LocalName();
  ASSERT_EQ(client.SendMail("a@example.test", recipients, "s", "b"), 1);
  client.Close();
  smtp.Join();
  EXPECT_EQ(smtp.Received().find("EHLO " + local + "\r\n"), 0u);
  EXPECT_EQ(smtp.Received().find("smtp.example.test"), std::string::npos);
  EXPECT_NE(smtp.Received().find(".Kestrelon@" + local + ">\r\n"), std::string::npos);
}

TEST_F(MailClientTest, ANameTheResolverDoesNotKnowIsLookedUpAsAnAddress) {
  seams.Install(MailHostByName, NoHostByName);
  uint16_t port = NextPort();
  ScriptedServer smtp("127.0.0.1", port, GoodReplies(2));
  MailClient client(nullptr);
  // The reverse lookup of 127.0.0.1 answers from the hosts file.
  ASSERT_EQ(client.Connect("127.0.0.1", port), 1);
  // A name that is neither empty nor the address itself can only have come from the reverse
  // lookup.
  EXPECT_STRNE(client.ServerName, "");
  EXPECT_STRNE(client.ServerName, "127.0.0.1");
  client.Close();

  // Neither lookup knows it: 0, and no socket was opened.
  seams.Install(MailHostByAddr, NoHostByAddr);
  addressLookups = 0;
  MailClient other(nullptr);
  EXPECT_EQ(other.Connect("127.0.0.1", port), 0);
  EXPECT_EQ(addressLookups, 1);
  EXPECT_EQ(other.Socket, INVALID_SOCKET);
  // A name that is no dotted address is not looked up backwards.
  EXPECT_EQ(other.PopAuthenticate("no-such-host", port, "u", "p"), 0);
  // Still 1 after the login attempt: a name that is not a dotted address fails without reaching
  // the reverse lookup.
  EXPECT_EQ(addressLookups, 1);
}

// A resolver that never answers (until the test lets it go): the lookup
// ends with the connect limit, or at once with a stop.
HANDLE resolverHeld = nullptr;
// The wait has a ceiling of 30 seconds, so an abandoned lookup ends even if a test returns early
// without setting the event.
hostent* WSAAPI HangingHostByName(const char*) {
  WaitForSingleObject(resolverHeld, 30000);
  WSASetLastError(WSAHOST_NOT_FOUND);
  return nullptr;
}

TEST_F(MailClientTest, ALookupThatNeverAnswersEndsWithTheLimitOrAStop) {
  // A manual-reset event: one SetEvent at the end releases both abandoned lookups, where an
  // auto-reset event would wake only one of them.
  resolverHeld = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  seams.Install(MailHostByName, HangingHostByName);
  MailClient::ConnectTimeLimit = 300;
  DWORD began = GetTickCount();
  MailClient limited(nullptr);
  EXPECT_EQ(limited.Connect("mail.example.test", 25), 0);
  EXPECT_LT(GetTickCount() - began, 1500u);
  // The reason text tells a lookup that ran out of time from a name the resolver does not know.
  EXPECT_EQ(limited.LastReason(), "名前解決が時間内に終わりません");
  EXPECT_EQ(limited.Socket, INVALID_SOCKET);

  // Far longer than the 1000 ms allowed below, so that only the stop can end the second lookup in
  // time.
  MailClient::ConnectTimeLimit = 60000;
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread stopper([stop] {
    Sleep(200);
    SetEvent(stop);
  });
  began = GetTickCount();
  MailClient stopped(stop);
  EXPECT_EQ(stopped.PopAuthenticate("pop.example.test", 110, "u", "p"), 0);
  EXPECT_LT(GetTickCount() - began, 1000u);
  EXPECT_TRUE(stopped.Stopped());
  stopper.join();
  // The abandoned lookups end now and free what they hold.
  SetEvent(resolverHeld);
  // Only the stop event is closed. The abandoned lookups may still be waking up on resolverHeld,
  // so its handle stays open.
  CloseHandle(stop);
}

TEST_F(MailClientTest, AFullSizeJapaneseBodyGoesOutWhole) {
  // Filled to just below the capacity. With two-byte characters a line is 17 * 2 + 2 = 36 bytes,
  // and one is added only while 40 still fit, so the body stays under the cap.
  std::string body;
  while (body.size() + 40 < kMailBodyCap) body += "監視ホストからの応答がありません。\r\n";
  uint16_t port = NextPort();
  ScriptedServer server("127.0.0.1", port, GoodReplies(2));
  ASSERT_EQ(Send(port, body.c_str()), 1);
  server.Join();
  std::string expected;
  // The expected text comes from the client's own converter: this test is about nothing being cut
  // off, while the exact bytes are checked in the test of the success record.
  MailClient::ToIso2022Jp(body.c_str(), expected);
  EXPECT_NE(server.Received().find("\r\n\r\n" + expected + ".\r\nQUIT\r\n"),
            std::string::npos);
}

TEST_F(MailClientTest, TheRecordNeverInterleavesWithEventLogLines) {
  // The writer's lines depend on the event log being on; without them there would be nothing to
  // interleave with.
  Settings.Log = 1;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) EventLog::Write("監視ホスト 1", "127.0.0.1");
  });
  for (int round = 0; round < 5; ++round) {
    uint16_t port = NextPort();
    ScriptedServer server("127.0.0.1", port, GoodReplies(2));
    ASSERT_EQ(Send(port), 1);
  }
  // The writer has to end before the log is read, or the file would grow during the check.
  stop = true;
  writer.join();
  // Every record is whole: its nine transcript lines follow its first line.
  std::string log = Log();
  size_t at = 0, records = 0;
  // Finds the head of a mail record by its status followed by the EHLO line; the writer's own
  // lines have no such pair. The stretch up to the reply to QUIT must then hold none of the
  // writer's text.
  while ((at = log.find("\tSUCCESS\r\n\tEHLO ", at)) != std::string::npos) {
    size_t end = log.find("\tQUIT \r\n\t221 2.0.0 Bye\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string record = log.substr(at, end - at);
    EXPECT_EQ(record.find("監視ホスト"), std::string::npos);
    ++records;
    at = end;
  }
  // One record for each round. A record torn at its head would not be found at all and would show
  // up here as a lower count.
  EXPECT_EQ(records, 5u);
}

// A stop request ends every wait of the client at once: the connection
// attempt, a reply the server never gives, the long wait for the reply to
// the mail text. Nothing is shown or logged for a mail a stop ended.
TEST_F(MailClientTest, AStopEndsEveryWaitAtOnce) {
  // With limits of 20 seconds, an end within 1400 ms can only come from the stop set after 400.
  MailClient::ReplyTimeLimit = 20000;
  MailClient::FinalReplyTimeLimit = 20000;
  struct Case {
    const char* name;
    std::string greeting;
    std::vector<std::string> replies;
  } cases[] = {
      {"silent greeting", ScriptedServer::kSilent, {}},
      {"silent after EHLO", "220 hi\r\n", {"250 hi\r\n", ScriptedServer::kSilent}},
      {"silent after the mail text", "220 hi\r\n",
       {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
        ScriptedServer::kSilent}},
  };
  for (Case& c : cases) {
    uint16_t port = NextPort();
    ScriptedServer server("127.0.0.1", port, c.replies, c.greeting);
    RemoveFile(logPath);
    boxes.clear();
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([stop] {
      Sleep(400);
      SetEvent(stop);
    });
    DWORD start = GetTickCount();
    MailClient client(stop);
    // Starts at 0 because the silent greeting already fails in Connect; a stopped connection and a
    // stopped mail are then checked alike.
    int sent = 0;
    if (client.Connect("127.0.0.1", port) != 0)
      sent = SendMailReported(client, Settings, kOwner, "kestrelon@example.test", recipients,
                              "障害通知", "body");
    DWORD took = GetTickCount() - start;
    client.Close();
    // Joined before the event is closed, since the thread still uses the handle.
    stopper.join();
    CloseHandle(stop);
    EXPECT_EQ(sent, 0) << c.name;
    EXPECT_TRUE(client.Stopped()) << c.name;
    EXPECT_LT(took, 1400u) << c.name << ": the stop did not end the wait";
    EXPECT_TRUE(boxes.empty()) << c.name;
    // The record switch is on, so a mail that failed for any other reason at these steps after the
    // greeting would have left a file here.
    EXPECT_FALSE(FileExists(logPath)) << c.name;
  }
  MailClient::FinalReplyTimeLimit = 180000;
}

namespace {

// A server that answers every command at once but, once the mail text
// starts, takes it 512 bytes every 200 ms through a small receive buffer:
// the text keeps moving, only far too slowly.
class SlowReader {
 public:
  explicit SlowReader(uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 2048;
    // Set before listen, so that accepted connections start with the small receive window; a
    // window already offered to the client cannot be taken back.
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener_, 1) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~SlowReader() {
    // The order matters: the flag ends the read loop, closing the listener wakes a thread still
    // waiting in accept, and only then can the join return. The thread uses members of this object
    // and must be gone before they are.
    done_ = true;
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
  }
  bool Listening() const { return ok_; }

 private:
  void Serve() {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    int small = 2048;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    auto say = [&](const char* text) { send(s, text, static_cast<int>(std::strlen(text)), 0); };
    say("220 slow.test\r\n");
    std::string line;
    char c;
    bool text = false;
    while (!done_) {
      // Once the text has begun nothing is answered any more and the closing period is not looked
      // for. At 512 bytes per 200 ms about 2560 bytes go through in a second, so 8,000,000 bytes
      // would take some 52 minutes.
      if (text) {
        char chunk[512];
        if (recv(s, chunk, sizeof chunk, 0) <= 0) break;
        Sleep(200);
        continue;
      }
      // Commands are read one byte at a time, so that the switch to slow reading comes exactly at
      // the end of the DATA line.
      if (recv(s, &c, 1, 0) <= 0) break;
      line += c;
      if (c != '\n') continue;
      if (line.compare(0, 4, "DATA") == 0) {
        say("354 go ahead\r\n");
        text = true;
      } else {
        say("250 ok\r\n");
      }
      line.clear();
    }
    closesocket(s);
  }

  SOCKET listener_;
  bool ok_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

// The time limit holds for the whole send of a step, not for each piece
// of it: a server that keeps taking the text a little at a time cannot
// hold the client past it.
TEST_F(MailClientTest, ASlowReadingServerCannotStretchAStep) {
  MailClient::ReplyTimeLimit = 1000;
  MailClient::FinalReplyTimeLimit = 1000;
  uint16_t port = NextPort();
  SlowReader server(port);
  ASSERT_TRUE(server.Listening());
  std::string body;
  // More than the socket buffers of both ends hold, so that the text
  // cannot simply be handed to the system at once.
  while (body.size() < 8000000) body += "gw サーバからの応答がありません 0123456789\r\n";
  DWORD start = GetTickCount();
  EXPECT_EQ(Send(port, body.c_str()), 0);
  DWORD took = GetTickCount() - start;
  // Leaves room for one limit on sending and another on waiting for a reply, 1000 ms each, with as
  // much again for a slow machine.
  EXPECT_LT(took, 4000u) << "the slow reader held the client";
  std::string log = Log();
  EXPECT_NE(log.find("\tFAILED\r\n"), std::string::npos) << log;
  // The text step must be the one on record, which shows that the session got past DATA and ended
  // while the text was under way.
  EXPECT_NE(log.find("\t...mail text...\r\n"), std::string::npos) << log;
}
