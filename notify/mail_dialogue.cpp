#include "notify/mail_dialogue.h"

#include <cstdio>
#include <cstring>

#include "core/text_util.h"
#include "notify/iso2022jp.h"

namespace kestrelon {

namespace {

// Every formatted text of the dialogue (box text, transcript piece, record)
// has always been built in a 1024-byte buffer.
constexpr size_t kPieceMax = 1023;

std::string Capped(std::string text) {
  if (text.size() > kPieceMax) text.resize(Cp932Prefix(text.data(), text.size(), kPieceMax));
  return text;
}

int SendText(MailConnection& connection, const std::string& text) {
  return connection.Send(text.data(), text.size());
}

// One command and its reply, as the transcript and the failure box show it.
class Dialogue {
 public:
  Dialogue(MailConnection& connection, MailOutcome& outcome)
      : connection_(connection), outcome_(outcome) {}

  // Reads one reply and records the step. boxHead and pieceHead are the
  // texts before the reply; pieceEnd follows it in the transcript.
  bool Step(const std::string& boxHead, const std::string& pieceHead, const char* pieceEnd,
            const char* expected) {
    // After a send that did not go out, whatever the server says cannot be
    // the answer to it: the step has no reply and fails, so a mail that was
    // never sent is never reported as sent.
    if (lost_)
      reply_[0] = '\0';
    else
      ReceiveReply(connection_, reply_, sizeof reply_);
    box_ = Capped(boxHead + reply_);
    transcript_ += Capped(pieceHead + reply_ + pieceEnd);
    return reply_[0] != '\0' && std::strchr(expected, reply_[0]) != nullptr;
  }

  // Notes the result of one send of this step.
  void Sent(int result) {
    if (result < 0) lost_ = true;
  }
  bool Lost() const { return lost_; }

  int Finish(bool sent, bool mailFromForm, const MailStamp& local) {
    outcome_.Sent = sent ? 1 : 0;
    outcome_.BoxText = sent ? std::string() : box_;
    outcome_.Record = FormatMailRecord(local, sent, mailFromForm, transcript_);
    return outcome_.Sent;
  }

 private:
  MailConnection& connection_;
  MailOutcome& outcome_;
  char reply_[1024];
  bool lost_ = false;
  std::string box_;
  std::string transcript_;
};

bool Filled(const char* slot) { return slot != nullptr && slot[0] != '\0'; }

}  // namespace

size_t ReceiveReply(MailConnection& connection, char* buffer, size_t size) {
  if (size == 0) return 0;
  std::memset(buffer, 0, size);
  int got = connection.Receive(buffer, size - 1);
  if (got <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[static_cast<size_t>(got) < size ? static_cast<size_t>(got) : size - 1] = '\0';
  return std::strlen(buffer);
}

int SendLine(MailConnection& connection, const char* text) {
  return SendText(connection, std::string(text) + "\r\n");
}

int SendCommand(MailConnection& connection, const char* word, const char* argument) {
  std::string line = std::string(word) + argument + "\r\n";
  int sent = SendText(connection, line);
  // The argument may be the POP password: leave no copy of it behind (the
  // volatile stores cannot be dropped as dead before the free).
  volatile char* wipe = &line[0];
  for (size_t i = 0; i < line.size(); ++i) wipe[i] = '\0';
  return sent;
}

int SendCrLf(MailConnection& connection) { return connection.Send("\r\n", 2); }

std::string PrepareMailText(const std::string& body) {
  std::string out;
  out.reserve(body.size() + body.size() / 16 + 2);
  bool lineStart = true;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      // A bare CR or LF is no line break to SMTP, yet some servers take it
      // for one: sent as CR LF, no line can hide an end of the mail text.
      out += "\r\n";
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  return out;
}

std::string BuildToList(const char* const recipients[3]) {
  std::string list = recipients[0] ? recipients[0] : "";
  for (int i = 1; i < 3; ++i) {
    if (!Filled(recipients[i])) continue;
    list += ',';
    list += recipients[i];
  }
  return list;
}

std::string FormatMessageId(const MailStamp& utc, const char* serverName) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", utc.year, utc.month, utc.day,
                utc.hour, utc.minute, utc.second);
  return Capped(std::string(stamp) + ".Kestrelon@" + serverName);
}

std::string FormatMailRecord(const MailStamp& local, bool sent, bool mailFromForm,
                             const std::string& transcript) {
  char date[64];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", local.year, local.month, local.day);
  char timeLine[160];
  std::snprintf(timeLine, sizeof timeLine, "%02d:%02d:%02d\t%-50s\t%s\r\n", local.hour,
                local.minute, local.second, "通知メールの送信", sent ? "SUCCESS" : "FAILED");
  std::string raw = std::string(date) + " " + timeLine + (mailFromForm ? "\t\r\n" : "\t") +
                    transcript;

  // Stored as the event log stores its lines: every line break as CR LF.
  std::string record;
  record.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\r' || c == '\n') {
      record += "\r\n";
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      record += c;
    }
  }
  // A reply that never came (a silent or lost server) leaves the record
  // open; it still ends its line so that the next log line starts on its own.
  bool endsLine = record.size() >= 2 && record.compare(record.size() - 2, 2, "\r\n") == 0;
  if (record.size() > kMailRecordMax || !endsLine) {
    if (record.size() > kMailRecordMax - 2) {
      record.resize(Cp932Prefix(record.data(), record.size(), kMailRecordMax - 2));
    }
    if (!record.empty() && record.back() == '\r') record.pop_back();
    record += "\r\n";
  }
  return record;
}

int RunSmtpDialogue(MailConnection& connection, const MailMessage& message, MailOutcome& outcome) {
  Dialogue dialogue(connection, outcome);
  const std::string server = message.ServerName;
  const std::string sender = message.Sender;

  dialogue.Sent(SendCommand(connection, "HELO ", server.c_str()));
  if (!dialogue.Step("HELO " + server + "\n", "HELO " + server + "\r\n\t", "", "2"))
    return dialogue.Finish(false, false, message.Local);

  dialogue.Sent(SendCommand(connection, "MAIL From: ", sender.c_str()));
  if (!dialogue.Step("MAIL From: " + sender + "\n", "\tMAIL From: " + sender + "\r\n\t", "", "2"))
    return dialogue.Finish(false, true, message.Local);

  for (int slot = 0; slot < 3; ++slot) {
    const char* recipient = message.Recipients[slot] ? message.Recipients[slot] : "";
    if (slot > 0 && !Filled(recipient)) continue;
    dialogue.Sent(SendCommand(connection, "RCPT To: ", recipient));
    std::string to = recipient;
    if (!dialogue.Step("RCPT To: " + to + "\n", "\tRCPT To: " + to + "\r\n\t", "", "2"))
      return dialogue.Finish(false, false, message.Local);
  }

  dialogue.Sent(SendLine(connection, "DATA"));
  if (!dialogue.Step("DATA \n", "\tDATA \r\n\t", "\r\n", "32"))
    return dialogue.Finish(false, false, message.Local);

  std::string subject, body;
  ConvertToIso2022Jp(message.Subject, subject);
  ConvertToIso2022Jp(message.Body, body);
  std::string to = BuildToList(message.Recipients);
  std::string id = FormatMessageId(message.ReadUtc(), message.ServerName);

  // One send per piece, as ever. After a piece that did not go out nothing
  // more is sent, least of all the end of the mail text, which would have
  // the server deliver a mail cut short.
  const std::string pieces[] = {"To: " + to + "\r\n",
                                "Subject: " + subject + "\r\n",
                                "Message-Id: " + id + "\r\n",
                                "\r\n",
                                PrepareMailText(body) + "\r\n",
                                "\r\n.\r\n"};
  for (const std::string& piece : pieces) {
    if (dialogue.Lost()) break;
    dialogue.Sent(SendText(connection, piece));
  }
  if (!dialogue.Step("...mail text...\n", "\t...mail text...\r\n\t", "\r\n", "2"))
    return dialogue.Finish(false, false, message.Local);

  dialogue.Sent(SendLine(connection, "QUIT"));
  if (!dialogue.Step("QUIT \n", "\tQUIT \r\n\t", "\r\n", "2"))
    return dialogue.Finish(false, false, message.Local);

  return dialogue.Finish(true, false, message.Local);
}

int RunPopLogin(MailConnection& connection, const char* user, const char* password) {
  char reply[1024];
  ReceiveReply(connection, reply, sizeof reply);
  if (SendCommand(connection, "USER ", user) < 0) return 0;
  ReceiveReply(connection, reply, sizeof reply);
  int sent = SendCommand(connection, "PASS ", password);
  ReceiveReply(connection, reply, sizeof reply);
  return sent < 0 ? 0 : 1;
}

}  // namespace kestrelon
