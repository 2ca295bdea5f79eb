#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string>

#include "notify/mail_dialogue.h"

using namespace kestrelon;

namespace {

// A server that answers from a list: each entry is what one receive gets
// (a longer entry is handed out in pieces of the receive's size). kSilent
// is a receive that times out; when the list is empty the peer has closed.
const char kSilent[] = "<silent>";

class ScriptedConnection : public MailConnection {
 public:
  std::deque<std::string> replies;
  std::string sent;
  int sends = 0;
  int failSendsFrom = -1;  // index of the first Send that fails

  int Send(const char* data, size_t size) override {
    if (failSendsFrom >= 0 && sends >= failSendsFrom) return -1;
    ++sends;
    sent.append(data, size);
    return static_cast<int>(size);
  }
  int Receive(char* buffer, size_t size) override {
    if (replies.empty()) return 0;
    std::string& next = replies.front();
    if (next == kSilent) {
      replies.pop_front();
      return -1;
    }
    size_t n = std::min(size, next.size());
    std::memcpy(buffer, next.data(), n);
    if (n == next.size())
      replies.pop_front();
    else
      next.erase(0, n);
    return static_cast<int>(n);
  }
};

MailStamp Utc() { return {2007, 3, 5, 0, 5, 3}; }

struct Fixture {
  const char* recipients[3] = {"admin@example.test", "", "ops@example.test"};
  MailMessage message;
  Fixture() {
    message.ServerName = "mail.example.test";
    message.Sender = "kestrelon@example.test";
    std::copy(recipients, recipients + 3, message.Recipients);
    message.Subject = "障害通知";
    message.Body = "gw サーバからの応答がありません\r\n";
    message.Local = {2007, 3, 5, 9, 5, 3};
    message.ReadUtc = Utc;
  }
};

const std::string kLabel = "通知メールの送信" + std::string(34, ' ');
const std::string kHead = "2007/03/05 09:05:03\t" + kLabel;

std::deque<std::string> GoodServer(int recipients) {
  std::deque<std::string> r = {"250 mail.example.test\r\n", "250 2.1.0 Ok\r\n"};
  for (int i = 0; i < recipients; ++i) r.push_back("250 2.1.5 Ok\r\n");
  r.push_back("354 End data with <CR><LF>.<CR><LF>\r\n");
  r.push_back("250 2.0.0 Ok: queued as 4A1B2\r\n");
  r.push_back("221 2.0.0 Bye\r\n");
  return r;
}

}  // namespace

TEST(SmtpDialogue, SendsTheWholeMailAndRecordsTheTranscript) {
  Fixture f;
  ScriptedConnection c;
  c.replies = GoodServer(2);
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);

  const std::string subject = "\x1b$B\x3e\x63\x33\x32\x44\x4c\x43\x4e\x1b(B";
  const std::string body = "gw \x1b$B\x25\x35\x21\x3c\x25\x50\x24\x2b\x24\x69\x24\x4e\x31\x7e"
                           "\x45\x7a\x24\x2c\x24\x22\x24\x6a\x24\x5e\x24\x3b\x24\x73\x1b(B\r\n";
  EXPECT_EQ(c.sent,
            "HELO mail.example.test\r\n"
            "MAIL From: kestrelon@example.test\r\n"
            "RCPT To: admin@example.test\r\n"
            "RCPT To: ops@example.test\r\n"
            "DATA\r\n"
            "To: admin@example.test,ops@example.test\r\n"
            "Subject: " + subject + "\r\n"
            "Message-Id: 20070305000503.Kestrelon@mail.example.test\r\n"
            "\r\n" +
                body + "\r\n\r\n.\r\n"
                "QUIT\r\n");
  EXPECT_EQ(outcome.Record,
            kHead + "\tSUCCESS\r\n"
                    "\tHELO mail.example.test\r\n\t250 mail.example.test\r\n"
                    "\tMAIL From: kestrelon@example.test\r\n\t250 2.1.0 Ok\r\n"
                    "\tRCPT To: admin@example.test\r\n\t250 2.1.5 Ok\r\n"
                    "\tRCPT To: ops@example.test\r\n\t250 2.1.5 Ok\r\n"
                    "\tDATA \r\n\t354 End data with <CR><LF>.<CR><LF>\r\n\r\n"
                    "\t...mail text...\r\n\t250 2.0.0 Ok: queued as 4A1B2\r\n\r\n"
                    "\tQUIT \r\n\t221 2.0.0 Bye\r\n\r\n");
  EXPECT_EQ(outcome.BoxText, "");
}

TEST(SmtpDialogue, ThreeRecipientsGoOutInSlotOrder) {
  Fixture f;
  f.message.Recipients[1] = "second@example.test";
  ScriptedConnection c;
  c.replies = GoodServer(3);
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  EXPECT_NE(c.sent.find("RCPT To: admin@example.test\r\nRCPT To: second@example.test\r\n"
                        "RCPT To: ops@example.test\r\nDATA\r\n"),
            std::string::npos);
  EXPECT_NE(c.sent.find("\r\nTo: admin@example.test,second@example.test,ops@example.test\r\n"),
            std::string::npos);
}

TEST(SmtpDialogue, DataAnsweredWith250StillSendsTheMail) {
  Fixture f;
  f.message.Recipients[2] = "";
  ScriptedConnection c;
  c.replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 go ahead\r\n", "250 queued\r\n",
               "221 bye\r\n"};
  MailOutcome outcome;
  EXPECT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  EXPECT_NE(c.sent.find("\r\nTo: admin@example.test\r\n"), std::string::npos);
  EXPECT_NE(c.sent.find("\r\n.\r\nQUIT\r\n"), std::string::npos);
}

// A failure at each step: what was sent last, the box, and how the record
// ends. Nothing is sent after the failed step (no QUIT).
TEST(SmtpDialogue, StopsAtTheFirstUnexpectedReply) {
  struct Case {
    const char* name;
    std::deque<std::string> replies;
    const char* lastSent;
    std::string box;
    std::string recordTail;
  } cases[] = {
      {"HELO refused", {"554 go away\r\n"}, "HELO mail.example.test\r\n",
       "HELO mail.example.test\n554 go away\r\n",
       kHead + "\tFAILED\r\n\tHELO mail.example.test\r\n\t554 go away\r\n"},
      {"sender refused", {"250 hi\r\n", "553 no such sender\r\n"},
       "MAIL From: kestrelon@example.test\r\n",
       "MAIL From: kestrelon@example.test\n553 no such sender\r\n",
       kHead + "\tFAILED\r\n\t\r\nHELO mail.example.test\r\n\t250 hi\r\n"
               "\tMAIL From: kestrelon@example.test\r\n\t553 no such sender\r\n"},
      {"second recipient refused", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "550 unknown\r\n"},
       "RCPT To: ops@example.test\r\n", "RCPT To: ops@example.test\n550 unknown\r\n",
       "\tRCPT To: ops@example.test\r\n\t550 unknown\r\n"},
      {"DATA refused", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "554 no\r\n"},
       "DATA\r\n", "DATA \n554 no\r\n", "\tDATA \r\n\t554 no\r\n\r\n"},
      {"mail text refused",
       {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "552 too big\r\n"},
       "\r\n.\r\n", "...mail text...\n552 too big\r\n",
       "\t...mail text...\r\n\t552 too big\r\n\r\n"},
      {"QUIT refused",
       {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 ok\r\n",
        "500 what\r\n"},
       "QUIT\r\n", "QUIT \n500 what\r\n", "\tQUIT \r\n\t500 what\r\n\r\n"},
      // Connection lost or silent: an empty reply, and the record still
      // ends its line.
      {"closed before HELO reply", {}, "HELO mail.example.test\r\n", "HELO mail.example.test\n",
       kHead + "\tFAILED\r\n\tHELO mail.example.test\r\n\t\r\n"},
      {"silent at RCPT", {"250 hi\r\n", "250 ok\r\n", kSilent}, "RCPT To: admin@example.test\r\n",
       "RCPT To: admin@example.test\n", "\tRCPT To: admin@example.test\r\n\t\r\n"},
      {"closed after DATA", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"},
       "\r\n.\r\n", "...mail text...\n", "\t...mail text...\r\n\t\r\n"},
  };
  for (Case& c : cases) {
    Fixture f;
    ScriptedConnection conn;
    conn.replies = c.replies;
    MailOutcome outcome;
    EXPECT_EQ(RunSmtpDialogue(conn, f.message, outcome), 0) << c.name;
    std::string last = c.lastSent;
    ASSERT_GE(conn.sent.size(), last.size()) << c.name;
    EXPECT_EQ(conn.sent.substr(conn.sent.size() - last.size()), last) << c.name;
    EXPECT_EQ(conn.sent.find("QUIT"), last == "QUIT\r\n" ? conn.sent.size() - 6 : std::string::npos)
        << c.name;
    EXPECT_EQ(outcome.BoxText, c.box) << c.name;
    ASSERT_GE(outcome.Record.size(), c.recordTail.size()) << c.name;
    EXPECT_EQ(outcome.Record.substr(outcome.Record.size() - c.recordTail.size()), c.recordTail)
        << c.name;
    EXPECT_EQ(outcome.Record.find(kHead + "\tFAILED\r\n"), 0u) << c.name;
  }
}

TEST(SmtpDialogue, APeriodLineDoesNotEndTheMailEarly) {
  Fixture f;
  f.message.Body = ".\r\n..two\r\n.あ\r\nmid.dle\r\n.";
  ScriptedConnection c;
  c.replies = GoodServer(2);
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  size_t start = c.sent.find("\r\n\r\n") + 4;
  size_t end = c.sent.find("QUIT\r\n");
  EXPECT_EQ(c.sent.substr(start, end - start),
            "..\r\n...two\r\n..\x1b$B\x24\x22\x1b(B\r\nmid.dle\r\n..\r\n\r\n.\r\n");
}

TEST(SmtpDialogue, BareLineBreaksInTheBodyGoOutAsCrLf) {
  // A hand-edited body with LF-only lines: no line may hide "\n.\n" or
  // "\n.\r\n" from the server's end-of-text rule.
  EXPECT_EQ(PrepareMailText("a\n.\nb\r.\r\nc\r\n"), "a\r\n..\r\nb\r\n..\r\nc\r\n");
  EXPECT_EQ(PrepareMailText(""), "");
  EXPECT_EQ(PrepareMailText("\n\n"), "\r\n\r\n");
}

TEST(SmtpDialogue, ToListSkipsEmptySlotsTwoAndThree) {
  const char* a[3] = {"a@x", "", "c@x"};
  const char* b[3] = {"a@x", "b@x", ""};
  const char* c[3] = {"a@x", "", ""};
  EXPECT_EQ(BuildToList(a), "a@x,c@x");
  EXPECT_EQ(BuildToList(b), "a@x,b@x");
  EXPECT_EQ(BuildToList(c), "a@x");
}

TEST(SmtpDialogue, ALongReplyCutsTheRecordAt1023BytesEndingWithCrLf) {
  for (size_t replyLength : {900u, 1000u, 1021u, 1023u}) {
    for (const std::string& fill : {std::string("x"), std::string("あ")}) {
      Fixture f;
      ScriptedConnection c;
      std::string reply = "250 ";
      while (reply.size() + fill.size() + 2 <= replyLength) reply += fill;
      reply += "\r\n";
      c.replies = {reply, "250 ok\r\n", "550 no\r\n"};
      MailOutcome outcome;
      ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 0);
      const std::string& r = outcome.Record;
      EXPECT_EQ(r.size(), kMailRecordMax) << replyLength;
      EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
      EXPECT_NE(r[r.size() - 3], '\r');
      // No double-byte character is split by the cut.
      size_t i = 0;
      while (i < r.size()) {
        unsigned char b = static_cast<unsigned char>(r[i]);
        i += ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
      }
      EXPECT_EQ(i, r.size()) << replyLength;
    }
  }
}

TEST(SmtpDialogue, ReplyLineBreaksAreStoredAsCrLf) {
  Fixture f;
  ScriptedConnection c;
  c.replies = {"554-first\n554 second\r", "x"};
  MailOutcome outcome;
  RunSmtpDialogue(c, f.message, outcome);
  EXPECT_EQ(outcome.Record, kHead + "\tFAILED\r\n\tHELO mail.example.test\r\n\t554-first\r\n"
                                    "554 second\r\n");
}

TEST(ReceiveReply, OneReceiveOfAtMost1023BytesUpToTheFirstNul) {
  ScriptedConnection c;
  c.replies = {std::string(1500, 'a'), std::string("250 ok\0junk", 11)};
  char buffer[1024];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(ReceiveReply(c, buffer, sizeof buffer), 1023u);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(ReceiveReply(c, buffer, sizeof buffer), 477u);  // the rest of the first
  EXPECT_EQ(ReceiveReply(c, buffer, sizeof buffer), 6u);
  EXPECT_STREQ(buffer, "250 ok");
  EXPECT_EQ(ReceiveReply(c, buffer, sizeof buffer), 0u);  // closed
  EXPECT_STREQ(buffer, "");
}

// A server that answers every step whatever reaches it: a send that did
// not go out must fail the dialogue at that step, and after it nothing more
// goes out (above all not the end of a mail text that was cut short).
TEST(SmtpDialogue, ASendThatDidNotGoOutIsNeverASuccess) {
  // HELO, MAIL, RCPT 1, RCPT 3, DATA, To, Subject, Message-Id, empty line,
  // text, end of text, QUIT.
  const char* failedStep[] = {"HELO", "MAIL From", "RCPT To", "RCPT To", "DATA",
                              "...mail text...", "...mail text...", "...mail text...",
                              "...mail text...", "...mail text...", "...mail text...", "QUIT"};
  for (int failFrom = 0; failFrom < 12; ++failFrom) {
    Fixture f;
    ScriptedConnection c;
    c.replies = GoodServer(2);
    c.failSendsFrom = failFrom;
    MailOutcome outcome;
    EXPECT_EQ(RunSmtpDialogue(c, f.message, outcome), 0) << failFrom;
    EXPECT_EQ(outcome.BoxText.find(failedStep[failFrom]), 0u) << failFrom << outcome.BoxText;
    EXPECT_NE(outcome.Record.find("\tFAILED\r\n"), std::string::npos) << failFrom;
    EXPECT_EQ(c.sends, failFrom) << "nothing goes out after the failed send";
    if (failFrom <= 10) EXPECT_EQ(c.sent.find("\r\n.\r\n"), std::string::npos) << failFrom;
  }
}

TEST(PopLogin, SendsUserAndPassWhateverTheServerSays) {
  ScriptedConnection c;
  c.replies = {"+OK ready\r\n", "-ERR who?\r\n", "-ERR wrong\r\n"};
  EXPECT_EQ(RunPopLogin(c, "kestrel", "s3cret"), 1);
  EXPECT_EQ(c.sent, "USER kestrel\r\nPASS s3cret\r\n");

  ScriptedConnection silent;
  silent.replies = {kSilent, kSilent, kSilent};
  EXPECT_EQ(RunPopLogin(silent, "kestrel", "s3cret"), 1);
  EXPECT_EQ(silent.sent, "USER kestrel\r\nPASS s3cret\r\n");
}

TEST(PopLogin, FailsWhenUserOrPassCannotBeSent) {
  for (int failFrom : {0, 1}) {
    ScriptedConnection c;
    c.replies = {"+OK\r\n", "+OK\r\n", "+OK\r\n"};
    c.failSendsFrom = failFrom;
    EXPECT_EQ(RunPopLogin(c, "u", "p"), 0) << failFrom;
  }
}

TEST(MailRecord, MessageIdAndRecordLayout) {
  EXPECT_EQ(FormatMessageId({2024, 1, 2, 3, 4, 5}, "mx"), "20240102030405.Kestrelon@mx");
  EXPECT_EQ(FormatMailRecord({2024, 1, 2, 3, 4, 5}, true, false, "HELO mx\r\n\t250 x\r\n"),
            "2024/01/02 03:04:05\t" + kLabel + "\tSUCCESS\r\n\tHELO mx\r\n\t250 x\r\n");
  EXPECT_EQ(FormatMessageId({2024, 1, 2, 3, 4, 5}, std::string(2000, 'm').c_str()).size(),
            1023u);
}

// Any server behaviour: random replies, random cuts, lost connections.
// The dialogue must end, the record must keep its shape.
TEST(SmtpDialogue, SurvivesAnyServerBehaviour) {
  std::mt19937 random(1468);
  const char* starts[] = {"2", "3", "4", "5", "", "\0", "\r\n", "あ", "250-", "354 "};
  for (int round = 0; round < 4000; ++round) {
    Fixture f;
    std::string body;
    for (int n = random() % 40; n > 0; --n) {
      static const char* parts[] = {".", "\r\n", "\n", "\r", "あ", "\xf0\x40", "\x82", "x", " "};
      body += parts[random() % 9];
    }
    f.message.Body = body.c_str();
    ScriptedConnection c;
    int replies = random() % 10;
    for (int i = 0; i < replies; ++i) {
      if (random() % 12 == 0) {
        c.replies.push_back(kSilent);
        continue;
      }
      std::string reply = starts[random() % 10];
      size_t length = random() % 3 == 0 ? random() % 1200 : random() % 40;
      while (reply.size() < length) reply += static_cast<char>(random() % 256);
      c.replies.push_back(reply);
    }
    if (random() % 5 == 0) c.failSendsFrom = random() % 12;
    MailOutcome outcome;
    int sent = RunSmtpDialogue(c, f.message, outcome);
    const std::string& r = outcome.Record;
    ASSERT_LE(r.size(), kMailRecordMax);
    ASSERT_GE(r.size(), 2u);
    ASSERT_EQ(r.substr(r.size() - 2), "\r\n");
    ASSERT_EQ(r.find(sent ? "\tSUCCESS\r\n" : "\tFAILED\r\n"), 20 + kLabel.size());
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i] == '\n') {
        ASSERT_TRUE(i > 0 && r[i - 1] == '\r');
      }
      if (r[i] == '\r') {
        ASSERT_TRUE(i + 1 < r.size() && r[i + 1] == '\n');
      }
    }
    // A failure always names its step; a success shows nothing.
    ASSERT_EQ(outcome.BoxText.empty(), sent == 1);
    if (sent) {
      ASSERT_NE(c.sent.find("\r\n.\r\nQUIT\r\n"), std::string::npos);
    }
  }
}
