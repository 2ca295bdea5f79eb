/*
 * Runs the SMTP dialogue and the POP login against a scripted peer held in memory and compares,
 * byte for byte, what goes out and what is reported. A test fills in a message and a list of
 * replies, makes one run, then checks the return value (1 for sent, 0 for failed), the bytes sent,
 * the record for the log, the text for the box and the named failed step. Replies are taken
 * strictly in order, so each script has to follow the dialogue's own sequence of commands. The
 * Japanese literals must compile to two bytes a character, because record widths and cuts are
 * counted in bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <regex>
#include <string>

#include "notify/mail_auth.h"
#include "notify/mail_dialogue.h"

using namespace kestrelon;

namespace {

// A server that answers from a list: each entry is what one receive gets
// (a longer entry is handed out in pieces of the receive's size). kSilent
// is a receive that times out; when the list is empty the peer has closed.
const char kSilent[] = "<silent>";

// Nothing ties a reply to the command it answers: a receive takes the next entry whatever was sent
// before. A script with one reply too many or too few therefore shifts every later answer onto the
// wrong command.
class ScriptedConnection : public MailConnection {
 public:
  std::deque<std::string> replies;
  std::string sent;
  // Counts only the sends that went out. Once it reaches failSendsFrom it stays there, so that
  // send and every later one fail, as on a lost connection.
  int sends = 0;
  int failSendsFrom = -1;  // index of the first Send that fails
  // StartTls: what it answers, how often it was called, and how much had
  // been sent when it was.
  bool tlsWorks = true;
  int tlsCalls = 0;
  // The value npos means that TLS never started. Code that takes the clear part of the traffic
  // relies on it: the smaller of npos and the sent size is the whole of what was sent.
  size_t sentBeforeTls = std::string::npos;
  std::string tlsServer;
  std::deque<std::string> repliesAfterTls;  // replace the script once TLS starts
  int finalReplies = 0;

  int Send(const char* data, size_t size) override {
    // A failed send leaves no trace in sent or sends, so both show exactly what reached the peer.
    if (failSendsFrom >= 0 && sends >= failSendsFrom) return -1;
    ++sends;
    sent.append(data, size);
    return static_cast<int>(size);
  }
  int Receive(char* buffer, size_t size) override {
    // Returns 0 for a closed peer, -1 for a timeout and otherwise the number of bytes copied. An
    // entry that is an empty string also yields 0 and so reads as a close, which is why the
    // scripts that cut replies never make an empty piece.
    if (replies.empty()) return 0;
    std::string& next = replies.front();
    if (next == kSilent) {
      replies.pop_front();
      return -1;
    }
    // With a buffer of 10 bytes and an entry of 25, three calls return 10, 10 and 5; the entry
    // leaves the list with the last piece. Two entries are never joined in one receive, so entry
    // borders are the borders of what arrives.
    size_t n = std::min(size, next.size());
    std::memcpy(buffer, next.data(), n);
    if (n == next.size())
      replies.pop_front();
    else
      next.erase(0, n);
    return static_cast<int>(n);
  }
  void BeginReply(bool finalReply) override { finalReplies += finalReply ? 1 : 0; }
  bool StartTls(const char* serverName, std::string& reason) override {
    ++tlsCalls;
    // Sent text is not cleared when TLS starts. This offset is the only border between what went
    // out in the clear and what went out encrypted.
    sentBeforeTls = sent.size();
    tlsServer = serverName;
    if (!tlsWorks) {
      reason = "certificate expired";
      return false;
    }
    // Whatever is left of the clear script is dropped here, so the dialogue can only go on with
    // answers given under TLS. A failed handshake returns earlier and leaves the old script in
    // place.
    replies = repliesAfterTls;
    return true;
  }
};

// The stamps are nine hours apart, which gives the +0900 in the expected Date header. The second
// one, 00:05:03, is the time that appears in the expected Message-ID.
MailClock Clock() { return {{2007, 3, 5, 9, 5, 3}, {2007, 3, 5, 0, 5, 3}}; }

struct Fixture {
  // The empty middle slot is deliberate input: the default mail has two recipients, in slots one
  // and three, so a script for it needs two RCPT replies and the To list must close the gap.
  const char* recipients[3] = {"admin@example.test", "", "ops@example.test"};
  MailMessage message;
  Fixture() {
    message.ServerName = "mail.example.test";
    message.LocalName = "client.example.test";
    message.ProcessId = 4242;
    message.Sender = "kestrelon@example.test";
    std::copy(recipients, recipients + 3, message.Recipients);
    message.Subject = "障害通知";
    message.Body = "gw サーバからの応答がありません\r\n";
    message.Local = {2007, 3, 5, 9, 5, 3};
    message.ReadClock = Clock;
  }
};

// Eight double-byte characters are 16 bytes, and 34 spaces bring the label to the 50 bytes of its
// column.
const std::string kLabel = "通知メールの送信" + std::string(34, ' ');
const std::string kHead = "2007/03/05 09:05:03\t" + kLabel;
// Offers neither STARTTLS nor AUTH, so the same reply serves the plain sessions and the cases
// where security is asked for but not offered.
const std::string kEhloReply = "250-mail.example.test\r\n250-PIPELINING\r\n250 8BITMIME\r\n";

// One reply for each step: EHLO, MAIL FROM, every RCPT TO, DATA, the mail text, QUIT. The count
// must equal the filled recipient slots of the message. With 2 the list has seven entries, and
// with 3 for a mail of two recipients the third 250 would be read as the answer to DATA.
std::deque<std::string> GoodServer(int recipients, const std::string& ehlo = kEhloReply) {
  std::deque<std::string> r = {ehlo, "250 2.1.0 Ok\r\n"};
  for (int i = 0; i < recipients; ++i) r.push_back("250 2.1.5 Ok\r\n");
  r.push_back("354 End data with <CR><LF>.<CR><LF>\r\n");
  r.push_back("250 2.0.0 Ok: queued as 4A1B2\r\n");
  r.push_back("221 2.0.0 Bye\r\n");
  return r;
}

// ISO-2022-JP turns to double-byte characters with ESC $ B and back to ASCII with ESC ( B. Both
// escapes are inside the Base64, so the encoded word does not leave the reader in the double-byte
// state.
const std::string kSubjectWord = "=?ISO-2022-JP?B?" + Base64Encode("\x1b$B\x3e\x63\x33\x32\x44\x4c\x43\x4e\x1b(B") + "?=";
const std::string kBody = "gw \x1b$B\x25\x35\x21\x3c\x25\x50\x24\x2b\x24\x69\x24\x4e\x31\x7e"
                          "\x45\x7a\x24\x2c\x24\x22\x24\x6a\x24\x5e\x24\x3b\x24\x73\x1b(B\r\n";

// Everything after the Message-ID's serial is fixed; the serial grows.
std::string WithoutSerial(const std::string& text) {
  // Turns ".4242.17.Kestrelon@" into ".4242.N.Kestrelon@", so that mails from different runs can
  // be compared. The pattern holds the fixture's ProcessId; text made with another id passes
  // through unchanged.
  return std::regex_replace(text, std::regex(R"(\.4242\.\d+\.Kestrelon@)"), ".4242.N.Kestrelon@");
}

}  // namespace

TEST(SmtpDialogue, SendsTheWholeMailAndRecordsTheTranscript) {
  Fixture f;
  ScriptedConnection c;
  c.replies = GoodServer(2);
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  // The whole stream is compared, not just parts of it, so an extra command, a changed header
  // order or a missing blank line before the body all fail here.
  EXPECT_EQ(WithoutSerial(c.sent),
            "EHLO client.example.test\r\n"
            "MAIL FROM:<kestrelon@example.test>\r\n"
            "RCPT TO:<admin@example.test>\r\n"
            "RCPT TO:<ops@example.test>\r\n"
            "DATA\r\n"
            "From: kestrelon@example.test\r\n"
            "To: admin@example.test,ops@example.test\r\n"
            "Subject: " + kSubjectWord + "\r\n"
            "Date: Mon, 5 Mar 2007 09:05:03 +0900\r\n"
            "Message-ID: <20070305000503.4242.N.Kestrelon@client.example.test>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n" + kBody + ".\r\n"
            "QUIT\r\n");
  // The record shows each command as it went out; of the EHLO reply only
  // the server's greeting line.
  EXPECT_EQ(outcome.Record,
            kHead + "\tSUCCESS\r\n"
                    "\tEHLO client.example.test\r\n\t250-mail.example.test\r\n"
                    "\tMAIL FROM:<kestrelon@example.test>\r\n\t250 2.1.0 Ok\r\n"
                    "\tRCPT TO:<admin@example.test>\r\n\t250 2.1.5 Ok\r\n"
                    "\tRCPT TO:<ops@example.test>\r\n\t250 2.1.5 Ok\r\n"
                    "\tDATA \r\n\t354 End data with <CR><LF>.<CR><LF>\r\n\r\n"
                    "\t...mail text...\r\n\t250 2.0.0 Ok: queued as 4A1B2\r\n\r\n"
                    "\tQUIT \r\n\t221 2.0.0 Bye\r\n\r\n");
  // The box text belongs to failures only. On success it stays empty and the transcript is found
  // in the record alone.
  EXPECT_EQ(outcome.BoxText, "");
  EXPECT_EQ(c.finalReplies, 1) << "only the reply to the mail text gets the longer limit";
  EXPECT_EQ(c.tlsCalls, 0);
}

TEST(SmtpDialogue, EveryMailGetsItsOwnMessageId) {
  std::string ids[2];
  for (std::string& id : ids) {
    Fixture f;
    ScriptedConnection c;
    c.replies = GoodServer(2);
    MailOutcome outcome;
    ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
    std::smatch m;
    // The captured group includes the angle brackets. ASSERT leaves the test at once when there is
    // no match, so the empty capture is never compared.
    ASSERT_TRUE(std::regex_search(c.sent, m, std::regex("\r\nMessage-ID: (<[^>]+>)\r\n")));
    id = m[1];
  }
  EXPECT_NE(ids[0], ids[1]) << "same clock, same process";
}

TEST(SmtpDialogue, EnvelopeTakesTheMailboxOfANamedAddress) {
  Fixture f;
  // The server gets the bare mailbox between the angle brackets as envelope sender, while the From
  // header keeps the display name as configured.
  f.message.Sender = "Kestrelon <kestrelon@example.test>";
  ScriptedConnection c;
  c.replies = GoodServer(2);
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  EXPECT_NE(c.sent.find("MAIL FROM:<kestrelon@example.test>\r\n"), std::string::npos);
  EXPECT_NE(c.sent.find("\r\nFrom: Kestrelon <kestrelon@example.test>\r\n"), std::string::npos);
}

TEST(SmtpDialogue, ThreeRecipientsGoOutInSlotOrder) {
  Fixture f;
  // Fills the slot that the fixture leaves empty, hence the three RCPT replies in the script.
  f.message.Recipients[1] = "second@example.test";
  ScriptedConnection c;
  c.replies = GoodServer(3);
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  EXPECT_NE(c.sent.find("RCPT TO:<admin@example.test>\r\nRCPT TO:<second@example.test>\r\n"
                        "RCPT TO:<ops@example.test>\r\nDATA\r\n"),
            std::string::npos);
  EXPECT_NE(c.sent.find("\r\nTo: admin@example.test,second@example.test,ops@example.test\r\n"),
            std::string::npos);
}

TEST(SmtpDialogue, DataAnsweredWith250StillSendsTheMail) {
  Fixture f;
  f.message.Recipients[2] = "";
  ScriptedConnection c;
  // The fourth reply answers DATA. A 250 there is taken like a 354, and the mail text still ends
  // with its period line before QUIT goes out.
  c.replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 go ahead\r\n", "250 queued\r\n",
               "221 bye\r\n"};
  MailOutcome outcome;
  EXPECT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  EXPECT_NE(c.sent.find("\r\nTo: admin@example.test\r\n"), std::string::npos);
  EXPECT_NE(c.sent.find("\r\n.\r\nQUIT\r\n"), std::string::npos);
}

// Replies that come in pieces: the greeting of a pregreet test, a reply cut
// at every byte, a reply one byte a receive. The dialogue must see the
// same replies and send the same mail as when each reply came whole.
TEST(SmtpDialogue, RepliesAreReadWholeWhateverPiecesTheyArriveIn) {
  Fixture reference;
  ScriptedConnection whole;
  whole.replies = GoodServer(2);
  MailOutcome expected;
  // This run with uncut replies supplies the expected bytes and record for all the cut runs below,
  // so those need no literals of their own.
  ASSERT_EQ(RunSmtpDialogue(whole, reference.message, expected), 1);

  const std::deque<std::string> good = GoodServer(2);
  for (size_t reply = 0; reply < good.size(); ++reply) {
    // The cut runs from 1 to size - 1, so both pieces hold at least one byte. An empty piece would
    // make Receive return 0 and look like a closed connection instead of a slow one.
    for (size_t cut = 1; cut < good[reply].size(); ++cut) {
      Fixture f;
      ScriptedConnection c;
      for (size_t i = 0; i < good.size(); ++i) {
        if (i != reply) {
          c.replies.push_back(good[i]);
          continue;
        }
        c.replies.push_back(good[i].substr(0, cut));
        c.replies.push_back(good[i].substr(cut));
      }
      MailOutcome outcome;
      ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1) << reply << " cut at " << cut;
      // Each run draws a new serial, so the sent text is compared without it. The record carries
      // no Message-ID and can be compared as it is.
      ASSERT_EQ(WithoutSerial(c.sent), WithoutSerial(whole.sent)) << reply << " cut at " << cut;
      ASSERT_EQ(outcome.Record, expected.Record) << reply << " cut at " << cut;
    }
  }
  // Every reply one byte a receive.
  Fixture f;
  ScriptedConnection bytes;
  // The hardest split: each byte is an entry of its own, so every CR and its LF arrive in separate
  // receives.
  for (const std::string& r : good)
    for (char ch : r) bytes.replies.push_back(std::string(1, ch));
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(bytes, f.message, outcome), 1);
  EXPECT_EQ(outcome.Record, expected.Record);
}

TEST(SmtpDialogue, AMultiLineReplyIsJudgedByItsLastLine) {
  struct Case {
    const char* name;
    std::string rcptReply;
    int sent;
  } cases[] = {
      {"refusal after a continuation", "250-first\r\n550 5.1.1 unknown\r\n", 0},
      {"acceptance after a continuation", "550-first\r\n250 2.1.5 ok\r\n", 1},
      {"last line without text", "250-first\r\n250\r\n", 1},
      {"bare line feeds", "250-first\n250 ok\n", 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Leaves one recipient, so the multi-line reply in third place answers the only RCPT TO and
    // the 354 after it belongs to DATA.
    f.message.Recipients[2] = "";
    ScriptedConnection conn;
    conn.replies = {"250 hi\r\n", "250 ok\r\n", c.rcptReply, "354 go\r\n", "250 queued\r\n",
                    "221 bye\r\n"};
    MailOutcome outcome;
    EXPECT_EQ(RunSmtpDialogue(conn, f.message, outcome), c.sent) << c.name;
    if (c.sent == 0) {
      // The box separates command and reply with a bare LF, whereas the reply keeps the line ends
      // it came with. Both lines of a refused multi-line reply are shown, not just the one that
      // decided it.
      EXPECT_EQ(outcome.BoxText, "RCPT TO:<admin@example.test>\n" + c.rcptReply) << c.name;
      EXPECT_EQ(conn.sent.find("DATA"), std::string::npos) << c.name;
    }
  }
}

TEST(SmtpDialogue, HeloWhenEhloIsRefused) {
  Fixture f;
  ScriptedConnection c;
  // The 500 takes the place of the EHLO reply, and the reply inserted at index 1 answers the HELO
  // that follows. The rest of the script moves back by one.
  c.replies = GoodServer(2, "500 5.5.1 command unrecognized\r\n");
  c.replies.insert(c.replies.begin() + 1, "250 mail.example.test\r\n");
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  // A find that returns 0 means that the text begins with the pattern, so nothing can have gone
  // out before the first EHLO.
  EXPECT_EQ(c.sent.find("EHLO client.example.test\r\nHELO client.example.test\r\nMAIL FROM:"), 0u);
  EXPECT_EQ(outcome.Record.find(kHead + "\tSUCCESS\r\n\tEHLO client.example.test\r\n\t500 5.5.1 "
                                        "command unrecognized\r\n\tHELO client.example.test\r\n\t250 "
                                        "mail.example.test\r\n\tMAIL FROM:"),
            0u);

  // A server that is closing (4xx) or gone gets no HELO.
  for (const char* reply : {"421 4.3.2 shutting down\r\n", "5"}) {
    Fixture g;
    ScriptedConnection d;
    // The reply "5" has no line end and the list is then empty, so the peer closes in the middle
    // of the reply. Its first digit must not be enough to count as a refusal of EHLO.
    d.replies = {reply};
    MailOutcome failed;
    EXPECT_EQ(RunSmtpDialogue(d, g.message, failed), 0) << reply;
    EXPECT_EQ(d.sent, "EHLO client.example.test\r\n") << reply;
  }
}

// A failure at each step: what was sent last, the box, and how the record
// ends. Nothing is sent after the failed step (no QUIT).
TEST(SmtpDialogue, StopsAtTheFirstUnexpectedReply) {
  struct Case {
    const char* name;
    // An empty list is a peer that closes before it answers anything.
    std::deque<std::string> replies;
    const char* lastSent;
    std::string box;
    std::string recordTail;
  } cases[] = {
      {"HELO refused too", {"502 no EHLO\r\n", "554 go away\r\n"}, "HELO client.example.test\r\n",
       "HELO client.example.test\n554 go away\r\n",
       kHead + "\tFAILED\r\n\tEHLO client.example.test\r\n\t502 no EHLO\r\n"
               "\tHELO client.example.test\r\n\t554 go away\r\n"},
      {"sender refused", {"250 hi\r\n", "553 5.1.7 bad sender\r\n"},
       "MAIL FROM:<kestrelon@example.test>\r\n",
       "MAIL FROM:<kestrelon@example.test>\n553 5.1.7 bad sender\r\n",
       kHead + "\tFAILED\r\n\t\r\nEHLO client.example.test\r\n\t250 hi\r\n"
               "\tMAIL FROM:<kestrelon@example.test>\r\n\t553 5.1.7 bad sender\r\n"},
      {"second recipient refused", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "550 unknown\r\n"},
       "RCPT TO:<ops@example.test>\r\n", "RCPT TO:<ops@example.test>\n550 unknown\r\n",
       "\tRCPT TO:<ops@example.test>\r\n\t550 unknown\r\n"},
      {"DATA refused", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "554 no\r\n"},
       "DATA\r\n", "DATA \n554 no\r\n", "\tDATA \r\n\t554 no\r\n\r\n"},
      {"mail text refused",
       {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "552 too big\r\n"},
       "\r\n.\r\n", "...mail text...\n552 too big\r\n",
       "\t...mail text...\r\n\t552 too big\r\n\r\n"},
      // A reply without a valid code is a protocol error, whatever its
      // first digit says.
      {"reply 2 to MAIL FROM", {"250 hi\r\n", "2\r\n"}, "MAIL FROM:<kestrelon@example.test>\r\n",
       "MAIL FROM:<kestrelon@example.test>\n2\r\n",
       "\tMAIL FROM:<kestrelon@example.test>\r\n\t2\r\n"},
      {"reply 2xx to RCPT", {"250 hi\r\n", "250 ok\r\n", "2xx fine\r\n"},
       "RCPT TO:<admin@example.test>\r\n", "RCPT TO:<admin@example.test>\n2xx fine\r\n",
       "\tRCPT TO:<admin@example.test>\r\n\t2xx fine\r\n"},
      {"reply 250x to the mail text",
       {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250x\r\n"},
       "\r\n.\r\n", "...mail text...\n250x\r\n", "\t...mail text...\r\n\t250x\r\n\r\n"},
      {"EHLO answered 25", {"25 hi\r\n"}, "EHLO client.example.test\r\n",
       "EHLO client.example.test\n25 hi\r\n",
       kHead + "\tFAILED\r\n\tEHLO client.example.test\r\n\t25 hi\r\n"},
      // Connection lost or silent: an empty reply, and the record still
      // ends its line.
      {"closed before EHLO reply", {}, "EHLO client.example.test\r\n",
       "EHLO client.example.test\n", kHead + "\tFAILED\r\n\tEHLO client.example.test\r\n\t\r\n"},
      {"silent at RCPT", {"250 hi\r\n", "250 ok\r\n", kSilent}, "RCPT TO:<admin@example.test>\r\n",
       "RCPT TO:<admin@example.test>\n", "\tRCPT TO:<admin@example.test>\r\n\t\r\n"},
      {"closed in the middle of a reply", {"250 hi\r\n", "250 ok\r\n", "250-part"},
       "RCPT TO:<admin@example.test>\r\n", "RCPT TO:<admin@example.test>\n250-part",
       "\tRCPT TO:<admin@example.test>\r\n\t250-part\r\n"},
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
    // Guards the subtraction in the next check: with less sent than expected, the unsigned
    // difference would wrap and substr would throw instead of reporting a plain failure.
    ASSERT_GE(conn.sent.size(), last.size()) << c.name;
    EXPECT_EQ(conn.sent.substr(conn.sent.size() - last.size()), last) << c.name;
    EXPECT_EQ(conn.sent.find("QUIT"), last == "QUIT\r\n" ? conn.sent.size() - 6 : std::string::npos)
        << c.name;
    EXPECT_EQ(outcome.BoxText, c.box) << c.name;
    // The same guard for the record. The tail alone is compared because the steps before the
    // failure differ from case to case; the check at the end of the loop covers the beginning.
    ASSERT_GE(outcome.Record.size(), c.recordTail.size()) << c.name;
    EXPECT_EQ(outcome.Record.substr(outcome.Record.size() - c.recordTail.size()), c.recordTail)
        << c.name;
    EXPECT_EQ(outcome.Record.find(kHead + "\tFAILED\r\n"), 0u) << c.name;
  }
}

// Once the end of the mail text is answered 250 the mail is the server's:
// whatever QUIT meets is a note in a SUCCESS record, never a failure that
// would have the mail sent again.
TEST(SmtpDialogue, SentOnceTheMailTextIsAcceptedWhateverQuitMeets) {
  const struct {
    const char* name;
    // An empty list closes the connection while the dialogue waits for the answer to QUIT.
    std::deque<std::string> afterText;  // what follows the 250 to the mail text
    std::string quitTail;               // how the record ends
    std::string note;
  } cases[] = {
      {"221", {"221 bye\r\n"}, "\tQUIT \r\n\t221 bye\r\n\r\n", ""},
      {"closed", {}, "", "QUIT: 応答なし"},
      {"421 to QUIT", {"421 4.3.0 shutting down\r\n"},
       "", "QUIT: 応答 421"},
      {"silent", {kSilent}, "", "QUIT: 応答なし"},
      {"2xx to QUIT", {"2xx\r\n"}, "", "QUIT: 応答 不正な応答"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ScriptedConnection conn;
    // Six replies take the default mail, with its two recipients, up to the accepted text.
    // Whatever is appended next can only answer QUIT.
    conn.replies = {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                    "250 2.0.0 queued\r\n"};
    for (const std::string& r : c.afterText) conn.replies.push_back(r);
    MailOutcome outcome;
    EXPECT_EQ(RunSmtpDialogue(conn, f.message, outcome), 1) << c.name;
    EXPECT_EQ(outcome.Record.find(kHead + "\tSUCCESS\r\n"), 0u) << c.name;
    EXPECT_TRUE(outcome.BoxText.empty()) << c.name;
    // The step and the box drive the report of a failure. Both have to stay empty here, or a mail
    // that the server has already taken would be reported as not sent.
    EXPECT_TRUE(outcome.FailedStep.empty()) << c.name;
    // The transcript writes DATA and QUIT with a blank after the word, which the bytes on the wire
    // do not have.
    EXPECT_NE(outcome.Record.find("\tQUIT \r\n"), std::string::npos) << c.name;
    if (std::string(c.note).empty()) {
      EXPECT_TRUE(outcome.AfterNote.empty()) << c.name;
      EXPECT_EQ(outcome.Record.substr(outcome.Record.size() - std::string(c.quitTail).size()),
                c.quitTail) << c.name;
    } else {
      // The note names what QUIT met: no answer, the reply code, or a malformed reply. The last
      // check below steps back by the note's length plus 3, for the TAB before it and the CR LF
      // after it.
      EXPECT_NE(outcome.AfterNote.find(c.note), std::string::npos) << c.name << outcome.AfterNote;
      EXPECT_NE(outcome.AfterNote.find("受け付け済み"), std::string::npos) << c.name;
      // The note closes the record, on its own line.
      EXPECT_EQ(outcome.Record.substr(outcome.Record.size() - outcome.AfterNote.size() - 3),
                "\t" + outcome.AfterNote + "\r\n") << c.name;
    }
  }
}

TEST(SmtpReplyCode, ThreeDigitsThenABlankAHyphenOrTheLineEnd) {
  // An empty code means that the reply is malformed. Of several lines the last one counts, so
  // "220-a" followed by "554 no" gives 554, and a TAB after the digits is not accepted as the
  // blank.
  const struct {
    const char* reply;
    const char* code;
  } cases[] = {
      {"250 ok\r\n", "250"},       {"250\r\n", "250"},     {"250", "250"},
      {"250-a\r\n250 b\r\n", "250"}, {"220-a\r\n554 no\r\n", "554"},
      {"2\r\n", ""},               {"2xx\r\n", ""},        {"25 x\r\n", ""},
      {"250x\r\n", ""},            {"250\tok\r\n", ""},    {"ok 250\r\n", ""},
      {"", ""},                     {"\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SmtpReplyCode(c.reply), c.code) << c.reply;
  // The literal is in two parts because "\0250" would be read as the octal escape \025 and a zero.
  // The explicit length is needed too: without it the string would end at the leading NUL.
  EXPECT_EQ(SmtpReplyCode(std::string("\0" "250 x\r\n", 9)), "");
}

TEST(SmtpGreeting, OnlyA220OpensTheSession) {
  const struct {
    std::string greeting;
    // Tells whether the greeting arrived complete. "220 cut" has a good code but is not whole, and
    // so it is refused.
    bool whole;
    bool ok;
    const char* reason;
  } cases[] = {
      {"220 mx ESMTP\r\n", true, true, ""},
      {"220-mx\r\n220 ESMTP\r\n", true, true, ""},
      {"554 5.7.1 no service for you\r\n", true, false, "554): 554 5.7.1 no service for you"},
      {"421 busy\r\n", true, false, "挨拶 421"},
      {"2\r\n", true, false, "サーバの挨拶が不正です: 2"},
      {"220x\r\n", true, false, "不正"},
      {"", false, false, "サーバの挨拶がありません"},
      {"220 cut", false, false, "不正です: 220 cut"},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that the success cases prove that the reason is cleared, not merely
    // left untouched.
    std::string reason = "stale";
    EXPECT_EQ(CheckGreeting(c.greeting, c.whole, reason), c.ok) << c.greeting;
    if (c.ok)
      EXPECT_TRUE(reason.empty());
    else
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST(SmtpDialogue, APeriodLineDoesNotEndTheMailEarly) {
  Fixture f;
  // Every line that starts with a period must gain a second one: "." becomes "..", and "..two"
  // becomes "...two". The period in "mid.dle" stays single. The last line has no line end and must
  // get one before the closing period line.
  f.message.Body = ".\r\n..two\r\n.あ\r\nmid.dle\r\n.";
  ScriptedConnection c;
  c.replies = GoodServer(2);
  MailOutcome outcome;
  ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
  // The first empty line ends the header, so the text starts 4 bytes after the first CR LF pair,
  // and it reaches as far as QUIT.
  size_t start = c.sent.find("\r\n\r\n") + 4;
  size_t end = c.sent.find("QUIT\r\n");
  EXPECT_EQ(c.sent.substr(start, end - start),
            "..\r\n...two\r\n..\x1b$B\x24\x22\x1b(B\r\nmid.dle\r\n..\r\n.\r\n");
}

TEST(SmtpDialogue, BareLineBreaksInTheBodyGoOutAsCrLf) {
  // A hand-edited body with LF-only lines: no line may hide "\n.\n" or
  // "\n.\r\n" from the server's end-of-text rule.
  EXPECT_EQ(PrepareMailText("a\n.\nb\r.\r\nc\r\n"), "a\r\n..\r\nb\r\n..\r\nc\r\n");
  // Empty text gets no line end added, and two bare line feeds become exactly two line ends. Only
  // a last line that has content but no break of its own is completed.
  EXPECT_EQ(PrepareMailText(""), "");
  EXPECT_EQ(PrepareMailText("\n\n"), "\r\n\r\n");
}

TEST(SmtpDialogue, ToListSkipsEmptySlotsTwoAndThree) {
  // An empty slot may leave neither an empty entry nor a double comma: this array gives "a@x,c@x".
  const char* a[3] = {"a@x", "", "c@x"};
  const char* b[3] = {"a@x", "b@x", ""};
  const char* c[3] = {"a@x", "", ""};
  EXPECT_EQ(BuildToList(a), "a@x,c@x");
  EXPECT_EQ(BuildToList(b), "a@x,b@x");
  EXPECT_EQ(BuildToList(c), "a@x");
}

TEST(SmtpDialogue, ALongReplyCutsTheRecordAt1023BytesEndingWithCrLf) {
  // Even 900 bytes overflow the record: 79 bytes up to the end of the status line, 27 for the EHLO
  // line and 901 for the reply and its TAB make 1007, and the MAIL FROM line adds 37. So every
  // length in the list makes the cut happen.
  for (size_t replyLength : {900u, 1000u, 1021u, 1023u, 3000u}) {
    for (const std::string& fill : {std::string("x"), std::string("あ")}) {
      Fixture f;
      ScriptedConnection c;
      std::string reply = "250 ";
      while (reply.size() + fill.size() + 2 <= replyLength) reply += fill;
      reply += "\r\n";
      // The long reply answers EHLO and the 250 answers MAIL FROM. The 550 then refuses the first
      // recipient, which gives a failed run that ends at a known command of 30 bytes.
      c.replies = {reply, "250 ok\r\n", "550 no\r\n"};
      MailOutcome outcome;
      ASSERT_EQ(RunSmtpDialogue(c, f.message, outcome), 0);
      EXPECT_EQ(c.sent.find("RCPT TO:<admin@example.test>\r\n"), c.sent.size() - 30)
          << "a long reply is still one reply";
      const std::string& r = outcome.Record;
      // The record must be filled to the limit, not just kept under it. In the longer double-byte
      // cases the characters start at offset 111 and 1021 bytes are left before the CR LF; the 910
      // bytes between hold 455 whole characters.
      EXPECT_EQ(r.size(), kMailRecordMax) << replyLength;
      EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
      // When the cut lands just behind a CR, adding CR LF would give two CRs in a row; this byte
      // shows that it does not.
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

TEST(SmtpDialogue, AReplyBeyondTheLimitFailsItsStep) {
  Fixture f;
  ScriptedConnection c;
  std::string endless;
  while (endless.size() <= kReplyMax) endless += "250-more and more\r\n";
  // The final "250 ok" would make this a good reply if length did not matter. As the limit is
  // passed, the step fails, and neither HELO nor MAIL FROM goes out.
  c.replies = {endless + "250 ok\r\n", "250 ok\r\n"};
  MailOutcome outcome;
  EXPECT_EQ(RunSmtpDialogue(c, f.message, outcome), 0);
  EXPECT_EQ(c.sent, "EHLO client.example.test\r\n");
}

TEST(SmtpDialogue, ReplyLineBreaksAreStoredAsCrLf) {
  Fixture f;
  ScriptedConnection c;
  // The first line ends with a bare LF, which the record must show as CR LF. Both lines are in the
  // record because this EHLO is refused, and the empty list then closes the connection on HELO.
  c.replies = {"554-first\n554 second\r\n"};
  MailOutcome outcome;
  RunSmtpDialogue(c, f.message, outcome);
  EXPECT_EQ(outcome.Record, kHead + "\tFAILED\r\n\tEHLO client.example.test\r\n\t554-first\r\n"
                                    "554 second\r\n\tHELO client.example.test\r\n\t\r\n");
}

TEST(ReceiveReply, OneWholeReplyAtMost1023BytesWithoutNul) {
  ScriptedConnection c;
  // The first entry is 1502 bytes long and overflows the buffer. The second has an explicit length
  // of 13 because it contains a NUL, and it stops in the middle of the last line, so one call has
  // to join it with the third.
  c.replies = {std::string(1500, 'a') + "\r\n", std::string("250-o\0k\r\n250 ", 13), "done\r\n"};
  char buffer[1024];
  // Fills the buffer with a byte other than zero, so the terminator found at index 1023 must have
  // been written by the call.
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(ReceiveReply(c, buffer, sizeof buffer), 1023u);
  EXPECT_EQ(buffer[1023], '\0');
  // The 479 bytes that did not fit before must not turn up here: the overlong reply was read to
  // its end and the rest dropped. The count is 13 + 6 bytes less the NUL, which is 18.
  EXPECT_EQ(ReceiveReply(c, buffer, sizeof buffer), 18u);
  EXPECT_STREQ(buffer, "250-ok\r\n250 done\r\n");
  EXPECT_EQ(ReceiveReply(c, buffer, sizeof buffer), 0u);  // closed
  EXPECT_STREQ(buffer, "");
}

// A server that answers every step whatever reaches it: a send that did
// not go out must fail the dialogue at that step, and after it nothing more
// goes out (above all not the end of a mail text that was cut short).
TEST(SmtpDialogue, ASendThatDidNotGoOutIsNeverASuccess) {
  // EHLO, MAIL, RCPT 1, RCPT 3, DATA, header, text, end of text, QUIT.
  const char* failedStep[] = {"EHLO",           "MAIL FROM", "RCPT TO", "RCPT TO",
                              "DATA",           "...mail text...", "...mail text...",
                              "...mail text...", "QUIT"};
  // The number is the index of the first send to fail. With 3, EHLO, MAIL FROM and the first RCPT
  // go out, the count stays at 3, and the box must begin with "RCPT TO".
  for (int failFrom = 0; failFrom < 9; ++failFrom) {
    Fixture f;
    ScriptedConnection c;
    c.replies = GoodServer(2);
    c.failSendsFrom = failFrom;
    MailOutcome outcome;
    if (failFrom == 8) {
      // QUIT that cannot go out: the mail text had its 250, the mail is sent.
      EXPECT_EQ(RunSmtpDialogue(c, f.message, outcome), 1);
      // The failed QUIT is mentioned in the note, since the mail itself was already accepted.
      EXPECT_NE(outcome.AfterNote.find("QUIT"), std::string::npos);
      EXPECT_EQ(c.sends, failFrom);
      continue;
    }
    EXPECT_EQ(RunSmtpDialogue(c, f.message, outcome), 0) << failFrom;
    EXPECT_EQ(outcome.BoxText.find(failedStep[failFrom]), 0u) << failFrom << outcome.BoxText;
    EXPECT_NE(outcome.Record.find("\tFAILED\r\n"), std::string::npos) << failFrom;
    EXPECT_EQ(c.sends, failFrom) << "nothing goes out after the failed send";
    if (failFrom <= 7) {
      EXPECT_EQ(c.sent.find("\r\n.\r\n"), std::string::npos) << failFrom;
    }
  }
}

// ---- STARTTLS and AUTH ---------------------------------------------------

namespace {

// Its STARTTLS line is a continuation line, so the keyword has to be found anywhere after the
// first line and not only in the last one.
const std::string kEhloTls = "250-mail.example.test\r\n250-STARTTLS\r\n250 8BITMIME\r\n";

// A plain fixture and connection with STARTTLS and a login switched on. Set up the replies and any
// changes to the message first, call Run once, and check the members afterwards.
struct SecureCase {
  Fixture f;
  ScriptedConnection c;
  MailOutcome outcome;
  SecureCase() {
    f.message.Security = kSecurityStartTls;
    f.message.Auth = true;
    f.message.User = "kestrel";
    f.message.Password = "s3cret-pass";
  }
  int Run() { return RunSmtpDialogue(c, f.message, outcome); }
  // Neither the password nor any encoding of the credentials in what went
  // out before TLS, in the record or in the box.
  void ExpectNoSecretLeaked() {
    // If TLS never started, the offset is npos and everything sent counts as clear. Do not use
    // this check for sessions that are encrypted from the first byte: they never call StartTls, so
    // their AUTH would be counted as clear too.
    std::string clear = c.sent.substr(0, std::min(c.sentBeforeTls, c.sent.size()));
    // The password alone in Base64 is what AUTH LOGIN sends, and the third form is the single
    // response of AUTH PLAIN. Searching for the raw password would find neither of them.
    for (const std::string& secret : {std::string("s3cret-pass"), Base64Encode("s3cret-pass"),
                                      AuthPlainResponse("kestrel", "s3cret-pass")}) {
      EXPECT_EQ(clear.find(secret), std::string::npos);
      EXPECT_EQ(outcome.Record.find(secret), std::string::npos);
      EXPECT_EQ(outcome.BoxText.find(secret), std::string::npos);
    }
    EXPECT_EQ(clear.find("AUTH"), std::string::npos);
  }
};

}  // namespace

TEST(SmtpSecurity, StartTlsThenEhloAgainThenAuthPlain) {
  SecureCase s;
  // The clear part needs just two replies, to EHLO and to STARTTLS. Everything after that comes
  // from the second script.
  s.c.replies = {kEhloTls, "220 2.0.0 Ready to start TLS\r\n"};
  // Only what the server says under TLS counts: AUTH appears there.
  s.c.repliesAfterTls = GoodServer(2, "250-mail.example.test\r\n250-AUTH LOGIN PLAIN\r\n250 OK\r\n");
  // Goes in behind the second EHLO reply, because the login has to be answered before MAIL FROM.
  s.c.repliesAfterTls.insert(s.c.repliesAfterTls.begin() + 1, "235 2.7.0 Authentication successful\r\n");
  ASSERT_EQ(s.Run(), 1) << s.outcome.BoxText;
  EXPECT_EQ(s.c.tlsCalls, 1);
  EXPECT_EQ(s.c.tlsServer, "mail.example.test");
  EXPECT_EQ(s.c.sent.substr(0, s.c.sentBeforeTls), "EHLO client.example.test\r\nSTARTTLS\r\n");
  // The search starts at the border and must match right there, so the first thing sent under TLS
  // is a new EHLO, followed directly by the login.
  EXPECT_EQ(s.c.sent.find("EHLO client.example.test\r\nAUTH PLAIN " +
                              AuthPlainResponse("kestrel", "s3cret-pass") +
                              "\r\nMAIL FROM:<kestrelon@example.test>\r\n",
                          s.c.sentBeforeTls),
            s.c.sentBeforeTls);
  // The record shows "AUTH PLAIN" without the response that follows it on the wire, since that
  // response can be turned back into the password.
  EXPECT_NE(s.outcome.Record.find("\tSTARTTLS\r\n\t220 2.0.0 Ready to start TLS\r\n"
                                  "\tEHLO client.example.test\r\n\t250-mail.example.test\r\n"
                                  "\tAUTH PLAIN\r\n\t235 2.7.0 Authentication successful\r\n"
                                  "\tMAIL FROM:"),
            std::string::npos);
  s.ExpectNoSecretLeaked();
}

TEST(SmtpSecurity, NoDowngradeAndNothingInTheClear) {
  struct Case {
    const char* name;
    std::deque<std::string> replies;
    bool tlsWorks;
    // Compared in full, which proves that no MAIL FROM and no login followed the failed step.
    std::string sent;  // everything that went out
    std::string box;
    int tlsCalls;
  } cases[] = {
      {"STARTTLS not offered", {kEhloReply}, true, "EHLO client.example.test\r\n",
       "STARTTLS\nサーバが STARTTLS を提供していません\r\n", 0},
      {"EHLO refused, HELO has no STARTTLS", {"500 no\r\n", "250 hi\r\n"}, true,
       "EHLO client.example.test\r\nHELO client.example.test\r\n",
       "STARTTLS\nサーバが STARTTLS を提供していません\r\n", 0},
      {"STARTTLS refused", {kEhloTls, "454 4.7.0 TLS not available\r\n"}, true,
       "EHLO client.example.test\r\nSTARTTLS\r\n", "STARTTLS\n454 4.7.0 TLS not available\r\n", 0},
      {"handshake or certificate fails", {kEhloTls, "220 go\r\n"}, false,
       "EHLO client.example.test\r\nSTARTTLS\r\n", "STARTTLS\nTLS: certificate expired\r\n", 1},
      // Bytes after the go-ahead were not encrypted: an attacker's commands
      // to be read as the answers after TLS.
      {"clear text injected after 220", {kEhloTls, "220 go\r\n250 injected\r\n"}, true,
       "EHLO client.example.test\r\nSTARTTLS\r\n",
       "STARTTLS\nSTARTTLS の応答の後に余分なデータがありました\r\n", 0},
  };
  for (Case& c : cases) {
    SecureCase s;
    s.c.replies = c.replies;
    s.c.tlsWorks = c.tlsWorks;
    // A session stands ready behind TLS. Going on after the extra clear bytes would therefore be
    // answered, and would show up in the sent text and in the number of TLS calls.
    s.c.repliesAfterTls = GoodServer(2);
    EXPECT_EQ(s.Run(), 0) << c.name;
    EXPECT_EQ(s.c.sent, c.sent) << c.name;
    EXPECT_EQ(s.outcome.BoxText, c.box) << c.name;
    EXPECT_EQ(s.c.tlsCalls, c.tlsCalls) << c.name;
    EXPECT_NE(s.outcome.Record.find("\tFAILED\r\n"), std::string::npos) << c.name;
    s.ExpectNoSecretLeaked();
  }
}

TEST(SmtpSecurity, MechanismChoiceAndRefusals) {
  // The cases fix the order of choice. Over TLS, PLAIN is taken before LOGIN, and CRAM-MD5 when it
  // is the only one offered. On a clear connection only CRAM-MD5 is used, even if PLAIN is
  // offered, because it sends a keyed digest of the challenge in place of the password. The form
  // "AUTH=LOGIN" counts as an offer like "AUTH LOGIN".
  struct Case {
    const char* name;
    int security;
    std::string ehlo;
    std::deque<std::string> authReplies;
    std::string authSent;  // what went out for AUTH ("" when nothing)
    int sent;
    std::string box;
  } cases[] = {
      {"LOGIN when PLAIN is not offered", kSecurityTls, "250-mx\r\n250 AUTH=LOGIN\r\n",
       {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"},
       "AUTH LOGIN\r\n" + Base64Encode("kestrel") + "\r\n" + Base64Encode("s3cret-pass") + "\r\n", 1,
       ""},
      {"CRAM-MD5 when nothing else is offered", kSecurityTls, "250-mx\r\n250 AUTH CRAM-MD5\r\n",
       {"334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n", "235 ok\r\n"},
       "AUTH CRAM-MD5\r\n" + Base64Encode("kestrel " + ToHex(HmacMd5("s3cret-pass",
                                          "<1896.697170952@postoffice.reston.mci.net>"))) + "\r\n",
       1, ""},
      {"wrong password", kSecurityTls, "250-mx\r\n250 AUTH PLAIN LOGIN\r\n",
       {"535 5.7.8 authentication failed\r\n"},
       "AUTH PLAIN " + AuthPlainResponse("kestrel", "s3cret-pass") + "\r\n", 0,
       "AUTH PLAIN\n535 5.7.8 authentication failed\r\n"},
      {"no AUTH offered", kSecurityTls, "250-mx\r\n250 8BITMIME\r\n", {}, "", 0,
       "AUTH\nサーバが AUTH を提供していません\r\n"},
      {"unknown mechanisms only", kSecurityTls, "250-mx\r\n250 AUTH GSSAPI NTLM\r\n", {}, "", 0,
       "AUTH\nサーバの認証方式に対応していません\r\n"},
      // Not encrypted: the password itself never goes on the line.
      {"clear connection, PLAIN and LOGIN only", kSecurityNone, "250-mx\r\n250 AUTH PLAIN LOGIN\r\n",
       {}, "", 0, "AUTH\n暗号化されていない接続ではパスワードを送りません\r\n"},
      {"clear connection, CRAM-MD5 offered", kSecurityNone,
       "250-mx\r\n250 AUTH PLAIN CRAM-MD5\r\n",
       {"334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n", "235 ok\r\n"},
       "AUTH CRAM-MD5\r\n" + Base64Encode("kestrel " + ToHex(HmacMd5("s3cret-pass",
                                          "<1896.697170952@postoffice.reston.mci.net>"))) + "\r\n",
       1, ""},
      {"challenge that is not Base64", kSecurityTls, "250-mx\r\n250 AUTH CRAM-MD5\r\n",
       {"334 !!!\r\n", "501 cancelled\r\n"}, "AUTH CRAM-MD5\r\n*\r\n", 0,
       "AUTH CRAM-MD5\nCRAM-MD5 のチャレンジが読めません\r\n"},
  };
  for (Case& c : cases) {
    SecureCase s;
    s.f.message.Security = c.security;
    s.c.replies = GoodServer(2, c.ehlo);
    // The login's replies go in behind the EHLO reply in their own order. The three for LOGIN take
    // indexes 1 to 3 and move the answer to MAIL FROM from 1 to 4.
    for (size_t i = 0; i < c.authReplies.size(); ++i)
      s.c.replies.insert(s.c.replies.begin() + 1 + i, c.authReplies[i]);
    EXPECT_EQ(s.Run(), c.sent) << c.name;
    // Cuts off the EHLO line, so that the login, if there is one, stands at the start of what
    // remains.
    std::string afterEhlo = s.c.sent.substr(s.c.sent.find("\r\n") + 2);
    EXPECT_EQ(afterEhlo.substr(0, c.authSent.size()), c.authSent) << c.name;
    if (c.sent == 0) {
      // The check before this one looks at the beginning only, and with an empty authSent it
      // matches anything. For a failed login the rest must be equal as a whole.
      EXPECT_EQ(afterEhlo, c.authSent) << c.name << ": nothing after AUTH";
      EXPECT_EQ(s.outcome.BoxText, c.box) << c.name;
    }
    if (c.security == kSecurityNone) {
      EXPECT_EQ(s.c.sent.find(AuthPlainResponse("kestrel", "s3cret-pass")), std::string::npos);
      EXPECT_EQ(s.c.sent.find(Base64Encode("s3cret-pass")), std::string::npos);
    }
    EXPECT_EQ(s.outcome.Record.find("s3cret"), std::string::npos) << c.name;
    EXPECT_EQ(s.c.tlsCalls, 0) << c.name << ": TLS from the first byte is the client's";
  }
}

// The one-line account of a failed dialogue: the step by its command word
// (never an address or a name), and the reply code, the client's own note,
// or nothing when no whole reply came.
TEST(SmtpDialogue, AFailureNamesItsStepAndWhy) {
  struct Case {
    const char* name;
    int security;
    bool auth;
    std::deque<std::string> replies;
    bool tlsWorks;
    // The step is the command word without its argument, or the word for the mail text. The reason
    // is a reply code, a fixed text for a malformed reply or the client's own note. It stays empty
    // when the peer was silent or closed in the middle of a reply, as with "250-part".
    std::string step, why;
  } cases[] = {
      {"HELO refused too", kSecurityNone, false, {"502 no EHLO\r\n", "554 go away\r\n"}, true,
       "HELO", "554"},
      {"sender refused", kSecurityNone, false, {"250 hi\r\n", "553 5.1.7 bad sender\r\n"}, true,
       "MAIL FROM", "553"},
      {"recipient refused, multi-line", kSecurityNone, false,
       {"250 hi\r\n", "250 ok\r\n", "550-no such user\r\n550 5.1.1 really\r\n"}, true, "RCPT TO",
       "550"},
      {"mail text refused", kSecurityNone, false,
       {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "552 too big\r\n"},
       true, "本文", "552"},
      {"a reply without a code", kSecurityNone, false, {"250 hi\r\n", "hello there\r\n"}, true,
       "MAIL FROM", "不正な応答"},
      {"silent at RCPT", kSecurityNone, false, {"250 hi\r\n", "250 ok\r\n", kSilent}, true,
       "RCPT TO", ""},
      {"closed in the middle of a reply", kSecurityNone, false,
       {"250 hi\r\n", "250 ok\r\n", "250-part"}, true, "RCPT TO", ""},
      {"STARTTLS not offered", kSecurityStartTls, false, {"250 hi\r\n"}, true, "STARTTLS",
       "サーバが STARTTLS を提供していません"},
      {"STARTTLS refused", kSecurityStartTls, false, {kEhloTls, "454 not now\r\n"}, true,
       "STARTTLS", "454"},
      {"certificate refused", kSecurityStartTls, false, {kEhloTls, "220 go\r\n"}, false, "STARTTLS",
       "TLS: certificate expired"},
      {"password refused", kSecurityTls, true,
       {"250-mx\r\n250 AUTH PLAIN\r\n", "535 5.7.8 authentication failed\r\n"}, true,
       "AUTH PLAIN", "535"},
      {"no password over a clear connection", kSecurityNone, true,
       {"250-mx\r\n250 AUTH PLAIN LOGIN\r\n"}, true, "AUTH",
       "暗号化されていない接続ではパスワードを送りません"},
  };
  for (Case& c : cases) {
    // The checks below do not print the case's name themselves; the trace adds it to each message.
    SCOPED_TRACE(c.name);
    SecureCase s;
    // The fixture asks for STARTTLS and a login by default, so both are overwritten for every
    // case, the plain ones included.
    s.f.message.Security = c.security;
    s.f.message.Auth = c.auth;
    s.c.replies = c.replies;
    s.c.tlsWorks = c.tlsWorks;
    ASSERT_EQ(s.Run(), 0);
    EXPECT_EQ(s.outcome.FailedStep, c.step);
    EXPECT_EQ(s.outcome.FailedWhy, c.why);
    for (const std::string& text : {s.outcome.FailedStep, s.outcome.FailedWhy})
      EXPECT_EQ(text.find("s3cret"), std::string::npos);
  }
  // The counterpart to the table: a sent mail must leave both fields empty, so that a step name
  // can be taken as a sign of failure.
  SecureCase good;
  good.f.message.Security = kSecurityNone;
  good.f.message.Auth = false;
  good.c.replies = GoodServer(2);
  ASSERT_EQ(good.Run(), 1);
  EXPECT_EQ(good.outcome.FailedStep, "");
  EXPECT_EQ(good.outcome.FailedWhy, "");
}

TEST(SmtpCapabilities, ParsedFromTheLinesAfterTheGreeting) {
  SmtpCapabilities caps = ParseEhloReply(
      "250-mx.example STARTTLS\r\n250-PIPELINING\r\n250-auth plain Login\r\n250-AUTH=CRAM-MD5\r\n"
      "250 STARTTLS\r\n");
  // Comes from the last line of the reply. The same word on the first line is only text behind the
  // server's name, as the second reply shows.
  EXPECT_TRUE(caps.StartTls);
  // Keywords and mechanisms are matched without regard to case and stored in capitals. Several
  // AUTH lines, in either form, add up to one set.
  EXPECT_EQ(caps.Auth, (std::set<std::string>{"PLAIN", "LOGIN", "CRAM-MD5"}));
  // The greeting line's text is the server's name, no capability.
  caps = ParseEhloReply("250 STARTTLS AUTH PLAIN\r\n");
  EXPECT_FALSE(caps.StartTls);
  EXPECT_TRUE(caps.Auth.empty());
}

// ---- POP-before-SMTP -----------------------------------------------------

TEST(PopLogin, WithoutSecuritySendsUserAndPassWhateverTheServerSays) {
  PopLogin login;
  login.User = "kestrel";
  login.Password = "s3cret";
  std::string reason;
  ScriptedConnection c;
  // The three replies answer the connection itself, USER and PASS. Both refusals are passed over,
  // and the login still returns 1 because no security was asked for.
  c.replies = {"+OK ready\r\n", "-ERR who?\r\n", "-ERR wrong\r\n"};
  EXPECT_EQ(RunPopLogin(c, login, reason), 1);
  EXPECT_EQ(c.sent, "USER kestrel\r\nPASS s3cret\r\n");

  ScriptedConnection silent;
  // A peer that never answers does not stop the login either: three timeouts are waited out and
  // both commands still go out.
  silent.replies = {kSilent, kSilent, kSilent};
  EXPECT_EQ(RunPopLogin(silent, login, reason), 1);
  EXPECT_EQ(silent.sent, "USER kestrel\r\nPASS s3cret\r\n");

  // A send that fails is what makes the plain login return 0. Index 0 is USER and index 1 is PASS,
  // and the reason names the command that did not go out.
  for (int failFrom : {0, 1}) {
    ScriptedConnection f;
    f.replies = {"+OK\r\n", "+OK\r\n", "+OK\r\n"};
    f.failSendsFrom = failFrom;
    EXPECT_EQ(RunPopLogin(f, login, reason), 0) << failFrom;
    EXPECT_EQ(reason, failFrom == 0 ? "USER: 接続が切れました" : "PASS: 接続が切れました");
  }
}

TEST(PopLogin, StlsBeforeAnyCredentialAndRepliesThatCount) {
  struct Case {
    const char* name;
    int security;
    std::deque<std::string> replies;
    bool tlsWorks;
    // With either kind of security the replies do count: -ERR to STLS, USER or PASS ends the login
    // with 0, and the reason quotes the reply without its line end.
    int result;
    std::string sentBeforeTls;  // npos marker: TLS never started
    std::string reason;
  } cases[] = {
      {"STLS, then the login", kSecurityStartTls, {"+OK ready\r\n", "+OK begin TLS\r\n"}, true, 1,
       "STLS\r\n", ""},
      {"STLS refused", kSecurityStartTls, {"+OK ready\r\n", "-ERR no TLS\r\n"}, true, 0, "",
       "STLS: -ERR no TLS"},
      {"greeting split in two", kSecurityStartTls, {"+OK re", "ady\r\n", "+OK go\r\n"}, true, 1,
       "STLS\r\n", ""},
      {"handshake fails", kSecurityStartTls, {"+OK ready\r\n", "+OK go\r\n"}, false, 0, "STLS\r\n",
       "TLS: certificate expired"},
      {"clear text after +OK", kSecurityStartTls, {"+OK ready\r\n", "+OK go\r\n+OK fake\r\n"}, true,
       0, "", "STLS の応答の後に余分なデータがありました"},
      {"wrong password over TLS", kSecurityTls, {"+OK ready\r\n", "+OK\r\n", "-ERR auth failed\r\n"},
       true, 0, "", "PASS: -ERR auth failed"},
      {"user refused over TLS", kSecurityTls, {"+OK ready\r\n", "-ERR no\r\n"}, true, 0, "",
       "USER: -ERR no"},
  };
  for (Case& c : cases) {
    PopLogin login;
    login.ServerName = "pop.example.test";
    login.User = "kestrel";
    login.Password = "s3cret";
    login.Security = c.security;
    ScriptedConnection conn;
    conn.replies = c.replies;
    conn.tlsWorks = c.tlsWorks;
    // Only USER and PASS are answered after the handshake. The server sends no second greeting, so
    // a login that waited for one would use up the reply to USER.
    conn.repliesAfterTls = {"+OK\r\n", "+OK logged in\r\n"};
    std::string reason;
    EXPECT_EQ(RunPopLogin(conn, login, reason), c.result) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    // When STLS was refused or followed by extra clear text, TLS never started and there is no
    // border to cut at. That branch checks instead that no USER went out at all.
    if (conn.tlsCalls > 0) {
      EXPECT_EQ(conn.sent.substr(0, conn.sentBeforeTls), c.sentBeforeTls) << c.name;
      EXPECT_EQ(conn.tlsServer, "pop.example.test");
    } else if (c.security == kSecurityStartTls) {
      EXPECT_EQ(conn.sent.find("USER"), std::string::npos) << c.name;
    }
    if (c.result == 1) {
      // Both cases that succeed use STLS, so the offset is set. For a session encrypted from the
      // first byte it would be npos and substr would throw.
      EXPECT_EQ(conn.sent.substr(conn.sentBeforeTls), "USER kestrel\r\nPASS s3cret\r\n") << c.name;
    }
  }
}

TEST(MailRecord, RecordLayout) {
  // The status line and the TAB before the first command come from the formatter. The transcript
  // that is passed in brings the TABs of its later lines and the closing CR LF itself.
  EXPECT_EQ(FormatMailRecord({2024, 1, 2, 3, 4, 5}, true, false, "EHLO mx\r\n\t250 x\r\n"),
            "2024/01/02 03:04:05\t" + kLabel + "\tSUCCESS\r\n\tEHLO mx\r\n\t250 x\r\n");
}

// Any server behaviour: random replies, random cuts, lost connections.
// The dialogue must end, the record must keep its shape.
TEST(SmtpDialogue, SurvivesAnyServerBehaviour) {
  // The seed is fixed and the standard defines this generator's sequence, so every run makes the
  // same 4000 rounds and a failure can be repeated. Adding or removing a draw changes all the
  // rounds after it.
  std::mt19937 random(1468);
  // The entry "\0" becomes an empty string when it is assigned, just like the one before it. Such
  // a reply with nothing added reads as a closed connection. The draw below uses 10, the number of
  // entries.
  const char* starts[] = {"2", "3", "4", "5", "", "\0", "\r\n", "あ", "250-", "354 "};
  for (int round = 0; round < 4000; ++round) {
    Fixture f;
    std::string body;
    for (int n = random() % 40; n > 0; --n) {
      // Mixes periods with all three kinds of line break and with double-byte characters, among
      // them a lead byte that has no second byte. The draw must stay in step with the nine
      // entries.
      static const char* parts[] = {".", "\r\n", "\n", "\r", "あ", "\xf0\x40", "\x82", "x", " "};
      body += parts[random() % 9];
    }
    f.message.Body = body.c_str();
    f.message.Security = random() % 3;
    f.message.Auth = random() % 2 == 0;
    ScriptedConnection c;
    c.tlsWorks = random() % 2 == 0;
    int replies = random() % 10;
    for (int i = 0; i < replies; ++i) {
      if (random() % 12 == 0) {
        c.replies.push_back(kSilent);
        continue;
      }
      std::string reply = starts[random() % 10];
      // A third of the replies may have up to 1199 bytes, enough to overflow the record; the
      // others stay below 40. The filling can be any byte value, NUL and bare line breaks
      // included.
      size_t length = random() % 3 == 0 ? random() % 1200 : random() % 40;
      while (reply.size() < length) reply += static_cast<char>(random() % 256);
      if (random() % 2 == 0) reply += "\r\n";
      c.replies.push_back(reply);
    }
    // The same script is played again from its beginning when TLS starts, so the steps after the
    // handshake get random answers too.
    c.repliesAfterTls = c.replies;
    // In four rounds out of five the field keeps its -1 and no send fails.
    if (random() % 5 == 0) c.failSendsFrom = random() % 12;
    MailOutcome outcome;
    int sent = RunSmtpDialogue(c, f.message, outcome);
    const std::string& r = outcome.Record;
    ASSERT_LE(r.size(), kMailRecordMax);
    // Makes sure that the substr in the next check starts inside the string.
    ASSERT_GE(r.size(), 2u);
    ASSERT_EQ(r.substr(r.size() - 2), "\r\n");
    // The status has one fixed place: 19 bytes of stamp, a TAB and the 50 bytes of the label put
    // it at offset 70. As find returns the first match, server text cannot pass for the status.
    ASSERT_EQ(r.find(sent ? "\tSUCCESS\r\n" : "\tFAILED\r\n"), 20 + kLabel.size());
    for (size_t i = 0; i < r.size(); ++i) {
      // Each LF needs a CR before it and each CR an LF after it, also within text taken from
      // random replies. A record cut between the two would fail here.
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
    // With security asked for, nothing but EHLO, HELO and STARTTLS ever
    // goes out before TLS.
    if (f.message.Security == kSecurityStartTls) {
      // If TLS never started, this is everything that was sent, so a round that ended at a refused
      // STARTTLS is checked as well.
      std::string clear = c.sent.substr(0, std::min(c.sentBeforeTls, c.sent.size()));
      ASSERT_EQ(clear.find("MAIL"), std::string::npos);
      ASSERT_EQ(clear.find("AUTH"), std::string::npos);
    }
  }
}
