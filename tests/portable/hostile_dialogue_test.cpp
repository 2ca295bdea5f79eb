// The dialogue against a hostile server at every step, on a connection
// that checks how it is used: receives into room for at most 1023 bytes,
// a reply that never ends, NUL bytes, replies far larger than the reply
// limit, a reset. Built natively with the sanitizers too, so that
// any write past a buffer shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "notify/mail_dialogue.h"

using namespace kestrelon;

namespace {

enum class Fault { kNone, kEndless, kNulFirst, kHuge, kReset };

// Replies by step (0 HELO, 1 MAIL From, 2 and 3 the recipients, 4 DATA,
// 5 the mail text, 6 QUIT); at step faultAt the fault is played instead.
class HostileConnection : public MailConnection {
 public:
  HostileConnection(Fault fault, size_t faultAt) : fault_(fault), faultAt_(faultAt) {}

  int Send(const char* data, size_t size) override {
    if (reset_) return -1;
    sent.append(data, size);
    return static_cast<int>(size);
  }

  int Receive(char* buffer, size_t size) override {
    ++receives;
    largest = std::max(largest, size);
    if (reset_) return -1;
    if (pending_.empty()) {
      if (fault_ == Fault::kEndless && step_ >= faultAt_) {
        // The stream never ends its line: every receive is filled up.
        std::memset(buffer, 'x', size);
        streamed += size;
        return static_cast<int>(size);
      }
      pending_ = Reply(step_++);
      if (reset_) return -1;
    }
    size_t n = std::min(size, pending_.size());
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(0, n);
    return static_cast<int>(n);
  }

  std::string sent;
  int receives = 0;
  size_t largest = 0;
  size_t streamed = 0;

 private:
  std::string Reply(size_t step) {
    static const char* const good[] = {"250 hi\r\n",     "250 ok\r\n",  "250 ok\r\n",
                                       "250 ok\r\n",     "354 go\r\n",  "250 queued\r\n",
                                       "221 bye\r\n"};
    std::string reply = good[step < 7 ? step : 6];
    if (step != faultAt_) return reply;
    switch (fault_) {
      case Fault::kNulFirst:
        return std::string(1, '\0') + reply;
      case Fault::kHuge:
        return reply.substr(0, 4) + std::string(65536, 'g') + "\r\n";
      case Fault::kReset:
        reset_ = true;
        return "";
      default:
        return reply;
    }
  }

  Fault fault_;
  size_t faultAt_;
  size_t step_ = 0;
  bool reset_ = false;
  std::string pending_;
};

const char* const kStepBox[] = {"EHLO mx\n",      "MAIL FROM:<k@x>\n", "RCPT TO:<a@x>\n",
                                "RCPT TO:<c@x>\n", "DATA \n",           "...mail text...\n",
                                "QUIT \n"};

MailClock Clock() { return {{2024, 5, 17, 12, 0, 0}, {2024, 5, 17, 3, 0, 0}}; }

MailMessage Message() {
  static const char* const recipients[3] = {"a@x", "", "c@x"};
  MailMessage m;
  m.ServerName = "mx";
  m.LocalName = "mx";
  m.Sender = "k@x";
  std::copy(recipients, recipients + 3, m.Recipients);
  m.Subject = "障害";
  m.Body = "gw 無応答\r\n";
  m.Local = {2024, 5, 17, 12, 0, 0};
  m.ReadClock = Clock;
  return m;
}

// A record and a box text as the log and the user may see them.
void ExpectClean(const std::string& text, size_t limit, const std::string& what) {
  EXPECT_LE(text.size(), limit) << what;
  EXPECT_EQ(text.find('\0'), std::string::npos) << what;
}

}  // namespace

TEST(HostileDialogue, EveryFaultAtEveryStep) {
  const struct {
    Fault fault;
    const char* name;
    bool streams;  // the reply runs past the reply limit
  } faults[] = {
      {Fault::kEndless, "endless reply", true},
      {Fault::kNulFirst, "NUL before the code", false},
      {Fault::kHuge, "64 KiB reply", true},
      {Fault::kReset, "reset", false},
  };
  for (const auto& f : faults) {
    for (size_t step = 0; step < 7; ++step) {
      std::string name = std::string(f.name) + " at step " + std::to_string(step);
      HostileConnection c(f.fault, step);
      MailOutcome outcome;
      int sent = RunSmtpDialogue(c, Message(), outcome);
      // Every fault fails the step it is played at: a reply that does
      // not end within the limit is given up, not read on as the next.
      // Except at QUIT: the mail text had its 250 by then, so the mail is
      // sent whatever QUIT meets.
      size_t failed = step;
      EXPECT_EQ(sent, step == 6 ? 1 : 0) << name;
      if (sent == 1) {
        EXPECT_NE(outcome.AfterNote.find("QUIT"), std::string::npos) << name;
        EXPECT_NE(outcome.Record.find("\tSUCCESS\r\n"), std::string::npos) << name;
        EXPECT_TRUE(outcome.BoxText.empty()) << name;
      }
      // One receive per whole reply; a stream is read up to the limit.
      if (f.streams) {
        EXPECT_LE(c.receives, static_cast<int>(failed + 1 + kReplyMax / 1023 + 1)) << name;
      } else {
        EXPECT_EQ(c.receives, static_cast<int>(failed + 1)) << name;
      }
      EXPECT_EQ(c.largest, 1023u) << name;
      EXPECT_LE(c.streamed, kReplyMax + 1023) << name;

      const std::string& r = outcome.Record;
      ExpectClean(r, kMailRecordMax, name);
      ASSERT_GE(r.size(), 2u) << name;
      EXPECT_EQ(r.substr(r.size() - 2), "\r\n") << name;
      for (size_t i = 0; i < r.size(); ++i) {
        if (r[i] == '\r') {
          EXPECT_TRUE(i + 1 < r.size() && r[i + 1] == '\n') << name << " at " << i;
        }
        if (r[i] == '\n') {
          EXPECT_TRUE(i > 0 && r[i - 1] == '\r') << name << " at " << i;
        }
      }
      ExpectClean(outcome.BoxText, 1023, name);
      if (sent == 0) {
        EXPECT_EQ(outcome.BoxText.rfind(kStepBox[failed], 0), 0u) << name;
      }
      // Nothing goes out after the step that failed.
      if (sent == 0 && failed < 6) {
        EXPECT_EQ(c.sent.find("QUIT"), std::string::npos) << name;
      }
    }
  }
}

TEST(HostileDialogue, PopLoginAgainstEveryFault) {
  // Steps: 0 the greeting, 1 the reply to USER, 2 the reply to PASS. The
  // login counts as made once PASS went out (without security the replies
  // are not examined); a reset at the greeting ends it before USER.
  const struct {
    Fault fault;
    size_t step;
    int login;
  } cases[] = {
      {Fault::kEndless, 0, 1}, {Fault::kNulFirst, 0, 1}, {Fault::kHuge, 0, 1},
      {Fault::kReset, 0, 0},   {Fault::kReset, 1, 0},    {Fault::kReset, 2, 1},
  };
  for (const auto& c : cases) {
    HostileConnection connection(c.fault, c.step);
    PopLogin login;
    login.User = "kestrel";
    login.Password = "pop-secret";
    std::string reason;
    EXPECT_EQ(RunPopLogin(connection, login, reason), c.login)
        << static_cast<int>(c.fault) << " at " << c.step;
    EXPECT_LE(connection.receives, static_cast<int>(3 + kReplyMax / 1023 + 1));
    EXPECT_EQ(connection.largest, 1023u);
    EXPECT_LE(connection.streamed, kReplyMax + 1023);
  }
}
