#include "notify/mail_dialogue.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "notify/text_util.h"
#include "notify/mail_auth.h"

namespace kestrelon {

namespace {

// Every formatted text of the dialogue (box text, transcript piece, record)
// has always been built in a 1024-byte buffer.
constexpr size_t kPieceMax = 1023;

std::string Capped(std::string text) {
  if (text.size() > kPieceMax) text.resize(Cp932Prefix(text.data(), text.size(), kPieceMax));
  return text;
}

// A reply as the box and the record show it: NUL bytes left out.
std::string Shown(const std::string& reply) {
  std::string text;
  text.reserve(reply.size());
  for (char c : reply)
    if (c != '\0') text += c;
  return text;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The start and end (line break left out) of a reply's last line.
void LastLine(const std::string& reply, size_t& start, size_t& end) {
  end = reply.size();
  while (end > 0 && (reply[end - 1] == '\n' || reply[end - 1] == '\r')) --end;
  start = end == 0 ? std::string::npos : reply.rfind('\n', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
}

// The first character of a reply's code: what the reply means. NUL when
// its last line is no reply line (see SmtpReplyCode).
char FinalDigit(const std::string& reply) {
  std::string code = SmtpReplyCode(reply);
  return code.empty() ? '\0' : code[0];
}

std::string FirstLine(const std::string& reply) {
  size_t end = reply.find('\n');
  return end == std::string::npos ? reply : reply.substr(0, end + 1);
}

// A step as the one-line account of a failure names it: the command word,
// without its argument (an address, this machine's name).
std::string StepName(const std::string& command) {
  if (command == "...mail text...") return "本文";
  for (const char* word : {"MAIL FROM", "RCPT TO"})
    if (command.compare(0, std::strlen(word), word) == 0) return word;
  // "AUTH PLAIN": the mechanism's name is all that was recorded of it.
  if (command.compare(0, 4, "AUTH") == 0) return command;
  return command.substr(0, command.find(' '));
}

// The reply code of a whole reply's last line, or 不正な応答 when it has
// none.
std::string ReplyCode(const std::string& reply) {
  std::string code = SmtpReplyCode(reply);
  return code.empty() ? std::string("不正な応答") : code;
}

int SendText(MailConnection& connection, const std::string& text) {
  return connection.Send(text.data(), text.size());
}

// The serial of the Message-ID: one process sends its mails one after the
// other or from two threads at once (a test send beside the monitor), and
// each must get its own number.
std::atomic<unsigned> mailSerial{0};

// The steps of one mail: each command, its reply, what the transcript
// record and a failure box show of them.
class Dialogue {
 public:
  Dialogue(MailConnection& connection, MailOutcome& outcome)
      : connection_(connection), reader_(connection), outcome_(outcome) {}

  // Sends text unless an earlier send did not go out.
  void Send(const std::string& text) {
    if (!lost_ && SendText(connection_, text) < 0) lost_ = true;
  }
  bool Lost() const { return lost_; }

  // Reads one reply; true when it came whole and its final line begins
  // with one of the expected digits. After a send that did not go out,
  // whatever the server says cannot be the answer to it: the step has no
  // reply and fails, so a mail that was never sent is never reported as
  // sent.
  bool Exchange(std::string& reply, const char* expected, bool finalReply = false) {
    reply.clear();
    whole_ = false;
    if (lost_) return false;
    whole_ = reader_.ReadSmtp(reply, finalReply);
    if (!whole_) lost_ = true;
    char digit = FinalDigit(reply);
    return whole_ && digit != '\0' && std::strchr(expected, digit) != nullptr;
  }
  bool Whole() const { return whole_; }

  // Writes the step into the transcript: the command as it went out, then
  // what the server said (or a note of the client's own); pieceEnd follows.
  // The reply is that of the last exchange, which is what the one-line
  // account of a failure goes by.
  void Record(const std::string& command, const std::string& reply, const char* pieceEnd = "") {
    std::string shown = Shown(reply);
    box_ = Capped(command + "\n" + shown);
    transcript_ += Capped((transcript_.empty() ? "" : "\t") + command + "\r\n\t" + shown + pieceEnd);
    step_ = command;
    why_ = whole_ ? ReplyCode(reply) : std::string();
  }
  // A step that ended on the client's own account: note stands in the
  // record where a reply would.
  void Note(const std::string& command, const std::string& note) {
    Record(command, note + "\r\n");
    why_ = note;
  }

  bool Step(const std::string& command, const char* expected, const char* pieceEnd = "",
            bool finalReply = false) {
    std::string reply;
    bool ok = Exchange(reply, expected, finalReply);
    Record(command, reply, pieceEnd);
    return ok;
  }

  // A line of the client's own in the transcript, after the last step.
  void Annotate(const std::string& note) { transcript_ += Capped("\t" + note + "\r\n"); }

  ReplyReader& Reader() { return reader_; }

  int Finish(bool sent, bool mailFromForm, const MailStamp& local) {
    outcome_.Sent = sent ? 1 : 0;
    outcome_.BoxText = sent ? std::string() : box_;
    outcome_.Record = FormatMailRecord(local, sent, mailFromForm, transcript_);
    outcome_.FailedStep = sent ? std::string() : StepName(step_);
    outcome_.FailedWhy = sent ? std::string() : why_;
    return outcome_.Sent;
  }

 private:
  MailConnection& connection_;
  ReplyReader reader_;
  MailOutcome& outcome_;
  bool lost_ = false;
  bool whole_ = false;
  std::string box_;
  std::string transcript_;
  std::string step_;  // the last step recorded
  std::string why_;   // and why it failed, if it did
};

bool Filled(const char* slot) { return slot != nullptr && slot[0] != '\0'; }

// EHLO, and HELO when the server refuses EHLO. The record shows the first
// line of a good EHLO reply only: the list of extensions below it would
// take the room the later steps need.
bool Greet(Dialogue& dialogue, const std::string& localName, SmtpCapabilities& capabilities) {
  capabilities = SmtpCapabilities();
  std::string command = "EHLO " + localName;
  dialogue.Send(command + "\r\n");
  std::string reply;
  if (dialogue.Exchange(reply, "2")) {
    capabilities = ParseEhloReply(reply);
    dialogue.Record(command, FirstLine(reply));
    return true;
  }
  dialogue.Record(command, reply);
  if (!dialogue.Whole() || FinalDigit(reply) != '5') return false;
  command = "HELO " + localName;
  dialogue.Send(command + "\r\n");
  return dialogue.Step(command, "2");
}

bool Authenticate(Dialogue& dialogue, const MailMessage& message, bool encrypted,
                  const SmtpCapabilities& capabilities) {
  // Over a connection that is not encrypted only CRAM-MD5 may go, which
  // never puts the password itself on the line.
  static const char* const kPreferred[] = {"PLAIN", "LOGIN", "CRAM-MD5"};
  const char* mechanism = nullptr;
  for (const char* name : kPreferred) {
    if (!encrypted && std::strcmp(name, "CRAM-MD5") != 0) continue;
    if (capabilities.Auth.count(name) != 0) {
      mechanism = name;
      break;
    }
  }
  if (mechanism == nullptr) {
    const char* why = capabilities.Auth.empty()
                          ? "サーバが AUTH を提供していません"
                          : encrypted ? "サーバの認証方式に対応していません"
                                      : "暗号化されていない接続ではパスワードを送りません";
    dialogue.Note("AUTH", why);
    return false;
  }

  const std::string user = message.User ? message.User : "";
  const std::string password = message.Password ? message.Password : "";
  const std::string command = std::string("AUTH ") + mechanism;
  std::string reply;
  const char* note = nullptr;
  bool ok = false;
  if (std::strcmp(mechanism, "PLAIN") == 0) {
    std::string line = command + " " + AuthPlainResponse(user, password) + "\r\n";
    dialogue.Send(line);
    Wipe(line);
    ok = dialogue.Exchange(reply, "2");
  } else if (std::strcmp(mechanism, "LOGIN") == 0) {
    dialogue.Send(command + "\r\n");
    if (dialogue.Exchange(reply, "3")) {
      std::string line = Base64Encode(user) + "\r\n";
      dialogue.Send(line);
      if (dialogue.Exchange(reply, "3")) {
        line = Base64Encode(password) + "\r\n";
        dialogue.Send(line);
        Wipe(line);
        ok = dialogue.Exchange(reply, "2");
      }
    }
  } else {
    dialogue.Send(command + "\r\n");
    if (dialogue.Exchange(reply, "3")) {
      std::string challenge = reply.size() > 4 ? reply.substr(4) : "";
      while (!challenge.empty() && (challenge.back() == '\r' || challenge.back() == '\n'))
        challenge.pop_back();
      std::string response;
      if (CramMd5Response(challenge, user, password, response)) {
        response += "\r\n";
        dialogue.Send(response);
        Wipe(response);
        ok = dialogue.Exchange(reply, "2");
      } else {
        // Nothing may hang half-way: the exchange is cancelled.
        dialogue.Send("*\r\n");
        dialogue.Exchange(reply, "5");
        note = "CRAM-MD5 のチャレンジが読めません";
      }
    }
  }
  // The record names the mechanism and the server's last word on it,
  // never what was sent for it.
  if (note != nullptr)
    dialogue.Note(command, note);
  else
    dialogue.Record(command, reply);
  return ok;
}

}  // namespace

std::string SmtpReplyCode(const std::string& reply) {
  size_t start, end;
  LastLine(reply, start, end);
  if (end < start + 3) return std::string();
  for (size_t i = start; i < start + 3; ++i)
    if (!Digit(reply[i])) return std::string();
  // The code alone on its line is a whole reply line too (RFC 5321 makes
  // the text after it optional); anything else straight after the three
  // digits is not.
  if (end > start + 3 && reply[start + 3] != ' ' && reply[start + 3] != '-') return std::string();
  // The last line of a reply never announces another one.
  if (end > start + 3 && reply[start + 3] == '-') return std::string();
  return reply.substr(start, 3);
}

bool CheckGreeting(const std::string& greeting, bool whole, std::string& reason) {
  reason.clear();
  std::string code = whole ? SmtpReplyCode(greeting) : std::string();
  if (code == "220") return true;
  std::string shown = Shown(greeting);
  while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n')) shown.pop_back();
  if (shown.size() > 200) shown.resize(Cp932Prefix(shown.data(), shown.size(), 200));
  if (!whole && shown.empty())
    reason = "サーバの挨拶がありません";
  else if (code.empty())
    reason = "サーバの挨拶が不正です: " + shown;
  else
    reason = "サーバが接続を断りました (挨拶 " + code + "): " + shown;
  return false;
}

bool ReplyReader::More() {
  if (lost_) return false;
  // At most 1023 bytes a receive, as the reply buffer has always been.
  char buffer[1024];
  int got = connection_.Receive(buffer, sizeof buffer - 1);
  if (got <= 0) {
    lost_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool ReplyReader::ReadSmtp(std::string& text, bool finalReply) {
  text.clear();
  connection_.BeginReply(finalReply);
  size_t line = 0;  // start of the line being looked at
  for (;;) {
    size_t end;
    while ((end = pending_.find('\n', line)) != std::string::npos) {
      bool more = end - line >= 4 && Digit(pending_[line]) && Digit(pending_[line + 1]) &&
                  Digit(pending_[line + 2]) && pending_[line + 3] == '-';
      line = end + 1;
      if (more) continue;
      if (line > kReplyMax) break;
      text = pending_.substr(0, line);
      pending_.erase(0, line);
      return true;
    }
    if (pending_.size() > kReplyMax) {
      // The stream is out of step with the dialogue: nothing after this
      // can be read as a reply.
      text = pending_.substr(0, kReplyMax);
      pending_.clear();
      lost_ = true;
      return false;
    }
    if (!More()) {
      text = pending_;
      pending_.clear();
      return false;
    }
  }
}

bool ReplyReader::ReadLine(std::string& text) {
  text.clear();
  connection_.BeginReply(false);
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos && end < kReplyMax) {
      text = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return true;
    }
    if (pending_.size() > kReplyMax || !More()) {
      text = pending_.substr(0, kReplyMax);
      pending_.clear();
      lost_ = true;
      return false;
    }
  }
}

size_t ReceiveReply(MailConnection& connection, char* buffer, size_t size) {
  if (size == 0) return 0;
  ReplyReader reader(connection);
  std::string reply;
  reader.ReadSmtp(reply);
  reply = Shown(reply);
  size_t length = Cp932Prefix(reply.data(), reply.size(), size - 1);
  std::memcpy(buffer, reply.data(), length);
  buffer[length] = '\0';
  return length;
}

int SendLine(MailConnection& connection, const char* text) {
  return SendText(connection, std::string(text) + "\r\n");
}

int SendCommand(MailConnection& connection, const char* word, const char* argument) {
  std::string line = std::string(word) + argument + "\r\n";
  int sent = SendText(connection, line);
  // The argument may be the POP password: leave no copy of it behind.
  Wipe(line);
  return sent;
}

int SendCrLf(MailConnection& connection) { return connection.Send("\r\n", 2); }

SmtpCapabilities ParseEhloReply(const std::string& reply) {
  SmtpCapabilities capabilities;
  size_t start = reply.find('\n');  // the first line greets, the others list
  while (start != std::string::npos && start + 1 < reply.size()) {
    size_t end = reply.find('\n', start + 1);
    std::string line = reply.substr(start + 1, end == std::string::npos ? std::string::npos
                                                                        : end - start - 1);
    start = end;
    if (line.size() < 4) continue;
    std::string words = line.substr(4);
    for (char& c : words) {
      if (c == '\r') c = ' ';
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // "AUTH PLAIN LOGIN", and the older "AUTH=LOGIN" some servers still add.
    std::string keyword = words.substr(0, words.find_first_of(" ="));
    if (keyword == "STARTTLS") capabilities.StartTls = true;
    if (keyword != "AUTH") continue;
    size_t at = keyword.size();
    while (at < words.size()) {
      size_t begin = words.find_first_not_of(" =", at);
      if (begin == std::string::npos) break;
      size_t stop = words.find_first_of(" =", begin);
      capabilities.Auth.insert(words.substr(begin, stop - begin));
      at = stop == std::string::npos ? words.size() : stop;
    }
  }
  return capabilities;
}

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
  const std::string localName = message.LocalName ? message.LocalName : "";
  bool encrypted = message.Security == kSecurityTls;

  SmtpCapabilities capabilities;
  if (message.Security != kSecurityNone && message.Security != kSecurityStartTls &&
      message.Security != kSecurityTls) {
    dialogue.Note("EHLO", "不明な暗号化の設定 " + std::to_string(message.Security));
    return dialogue.Finish(false, false, message.Local);
  }
  if (!Greet(dialogue, localName, capabilities)) return dialogue.Finish(false, false, message.Local);

  if (message.Security == kSecurityStartTls) {
    // Asked for and not offered: nothing goes out in the clear.
    if (!capabilities.StartTls) {
      dialogue.Note("STARTTLS", "サーバが STARTTLS を提供していません");
      return dialogue.Finish(false, false, message.Local);
    }
    dialogue.Send("STARTTLS\r\n");
    if (!dialogue.Step("STARTTLS", "2")) return dialogue.Finish(false, false, message.Local);
    // Bytes that came with the go-ahead were sent before any encryption:
    // a party in the middle may have put them there.
    std::string reason;
    if (dialogue.Reader().HasPending()) {
      dialogue.Note("STARTTLS", "STARTTLS の応答の後に余分なデータがありました");
      return dialogue.Finish(false, false, message.Local);
    }
    if (!connection.StartTls(message.ServerName, reason)) {
      dialogue.Note("STARTTLS", "TLS: " + reason);
      return dialogue.Finish(false, false, message.Local);
    }
    dialogue.Reader().Forget();
    encrypted = true;
    // What the server said before TLS is forgotten: it may have been
    // changed on the way.
    if (!Greet(dialogue, localName, capabilities))
      return dialogue.Finish(false, false, message.Local);
  }

  if (message.Auth && !Authenticate(dialogue, message, encrypted, capabilities))
    return dialogue.Finish(false, false, message.Local);

  const std::string sender = "MAIL FROM:<" + EnvelopeAddress(message.Sender) + ">";
  dialogue.Send(sender + "\r\n");
  if (!dialogue.Step(sender, "2")) return dialogue.Finish(false, true, message.Local);

  for (int slot = 0; slot < 3; ++slot) {
    const char* recipient = message.Recipients[slot] ? message.Recipients[slot] : "";
    if (slot > 0 && !Filled(recipient)) continue;
    const std::string command = "RCPT TO:<" + EnvelopeAddress(recipient) + ">";
    dialogue.Send(command + "\r\n");
    if (!dialogue.Step(command, "2")) return dialogue.Finish(false, false, message.Local);
  }

  dialogue.Send("DATA\r\n");
  if (!dialogue.Step("DATA ", "32", "\r\n")) return dialogue.Finish(false, false, message.Local);

  MailClock clock = message.ReadClock();
  MailHeader header;
  header.From = message.Sender;
  std::string to = BuildToList(message.Recipients);
  header.To = to.c_str();
  header.Subject = message.Subject;
  header.Date = FormatMailDate(clock);
  header.MessageId = FormatMessageId(clock.Utc, message.ProcessId, ++mailSerial, localName.c_str());

  // The header in one send, the text in another, then its end. After a
  // piece that did not go out nothing more is sent, least of all the end
  // of the mail text, which would have the server deliver a mail cut short.
  dialogue.Send(FormatMailHeader(header));
  dialogue.Send(PrepareMailText(FormatMailBody(message.Body)));
  dialogue.Send(".\r\n");
  if (!dialogue.Step("...mail text...", "2", "\r\n", true))
    return dialogue.Finish(false, false, message.Local);

  // The server has taken the mail: whatever QUIT meets now (a refusal,
  // a closed connection, a TLS close) is a note, never a failure, which
  // would have the mail sent again.
  dialogue.Send("QUIT\r\n");
  std::string reply;
  bool quitOk = dialogue.Exchange(reply, "2");
  dialogue.Record("QUIT ", reply, "\r\n");
  if (!quitOk) {
    std::string why = !dialogue.Whole() ? std::string("応答なし")
                                        : "応答 " + Capped(ReplyCode(reply));
    outcome.AfterNote = "メールはサーバが受け付け済み (QUIT: " + why + ")";
    dialogue.Annotate(outcome.AfterNote);
  }
  return dialogue.Finish(true, false, message.Local);
}

int RunPopLogin(MailConnection& connection, const PopLogin& login, std::string& reason) {
  reason.clear();
  ReplyReader reader(connection);
  std::string reply;
  bool secure = login.Security != kSecurityNone;
  auto good = [&](bool whole) { return whole && reply.compare(0, 3, "+OK") == 0; };
  auto refused = [&](const char* what) {
    reason = std::string(what) + Shown(reply);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    return 0;
  };

  // A security this client does not know never means the clear.
  if (login.Security != kSecurityNone && login.Security != kSecurityStartTls &&
      login.Security != kSecurityTls) {
    reason = "不明な暗号化の設定 " + std::to_string(login.Security);
    return 0;
  }
  bool whole = reader.ReadLine(reply);
  if (login.Security == kSecurityStartTls) {
    if (!good(whole)) return refused("POP greeting: ");
    if (SendLine(connection, "STLS") < 0) return refused("STLS: ");
    if (!good(reader.ReadLine(reply))) return refused("STLS: ");
    if (reader.HasPending()) {
      reason = "STLS の応答の後に余分なデータがありました";
      return 0;
    }
    if (!connection.StartTls(login.ServerName, reason)) {
      reason = "TLS: " + reason;
      return 0;
    }
    reader.Forget();
  }
  // Without security nothing is examined, as ever: the login counts once
  // USER and PASS went out.
  // A command that could not go out has no reply to show.
  auto lost = [&](const char* what) {
    reason = std::string(what) + "接続が切れました";
    return 0;
  };
  if (SendCommand(connection, "USER ", login.User) < 0) return secure ? refused("USER: ") : lost("USER: ");
  whole = reader.ReadLine(reply);
  if (secure && !good(whole)) return refused("USER: ");
  int sent = SendCommand(connection, "PASS ", login.Password);
  whole = reader.ReadLine(reply);
  if (sent < 0) return secure ? refused("PASS: ") : lost("PASS: ");
  if (secure && !good(whole)) return refused("PASS: ");
  return 1;
}

}  // namespace kestrelon
