// The SMTP and POP3 client dialogue of the mail client, over an abstract
// connection, and the layout of the transcript record it leaves in the
// event log. No Windows calls: the dialogue is tested (and fuzzed) with
// scripted connections natively as well as over real sockets.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "notify/mail_message.h"

namespace kestrelon {

// One connection to a mail server, as the dialogue needs it.
class MailConnection {
 public:
  virtual ~MailConnection() {}
  // Sends all size bytes; returns size, or -1 when they could not all go
  // out (connection lost, time limit, stop).
  virtual int Send(const char* data, size_t size) = 0;
  // One receive of at most size bytes; returns the count, 0 when the peer
  // closed, -1 on failure or when no reply came in time.
  virtual int Receive(char* buffer, size_t size) = 0;
  // Starts the time limit of the reply about to be read: every piece of it
  // must come within that limit, counted from here. finalReply marks the
  // reply to the mail text, which a server may take longer to give.
  virtual void BeginReply(bool finalReply) { (void)finalReply; }
  // Turns this connection into TLS to serverName (handshake and certificate check). Returns true when
  // both passed; otherwise false with reason set to a short text naming the cause for the record/box.
  virtual bool StartTls(const char* serverName, std::string& reason) {
    (void)serverName;
    reason = "TLS is not available";
    return false;
  }
};

// The most one reply may hold. Far above what servers send (an EHLO list
// is a few hundred bytes); a longer reply has lost its way and fails.
constexpr size_t kReplyMax = 16384;

// Reads server replies whole, whatever pieces they arrive in. Bytes that
// arrive after the end of a reply wait for the next one.
class ReplyReader {
 public:
  explicit ReplyReader(MailConnection& connection) : connection_(connection) {}
  // One SMTP reply: lines up to the last one, "ddd" followed by a blank
  // (or by the line end), each line ending in LF. Returns true when the
  // reply came whole; text holds what came in any case.
  bool ReadSmtp(std::string& text, bool finalReply = false);
  // One POP3 reply line.
  bool ReadLine(std::string& text);
  // True when bytes beyond the last reply have arrived.
  bool HasPending() const { return !pending_.empty(); }
  // Drops what arrived beyond the last reply: nothing sent in the clear
  // may pass for a reply once TLS has started.
  void Forget() { pending_.clear(); }

 private:
  // Receives more bytes into pending_; false when none came.
  bool More();

  MailConnection& connection_;
  std::string pending_;
  bool lost_ = false;
};

// Reads one whole SMTP reply into buffer (size > 0): at most size - 1
// bytes of it, NUL bytes left out, NUL-terminated. Returns the length; a
// failed receive or a closed connection gives what came (maybe nothing).
size_t ReceiveReply(MailConnection& connection, char* buffer, size_t size);

// text, CR LF in one send. Returns what the connection's Send returned.
int SendLine(MailConnection& connection, const char* text);
// word, argument, CR LF in one send.
int SendCommand(MailConnection& connection, const char* word, const char* argument);
// CR LF alone.
int SendCrLf(MailConnection& connection);

// The code of a whole SMTP reply: the three digits that begin its last
// line, when a blank, a line end or nothing follows them; empty when the
// last line is not a reply line ("2", "2xx", "250x"), which is a protocol
// error whatever its first digit.
std::string SmtpReplyCode(const std::string& reply);

// The greeting of an SMTP server (whole: it came whole) must be a 220
// reply; anything else ends the session before EHLO. On false, reason
// names what came (its code and text, or that nothing came) for the
// record and the box.
bool CheckGreeting(const std::string& greeting, bool whole, std::string& reason);

// What a server said it can do in its reply to EHLO.
struct SmtpCapabilities {
  bool StartTls = false;
  std::set<std::string> Auth;  // mechanism names in upper case
};
SmtpCapabilities ParseEhloReply(const std::string& reply);

// Security of a connection, as the settings SmtpSecurity and PopSecurity
// hold it.
enum MailSecurity { kSecurityNone = 0, kSecurityStartTls = 1, kSecurityTls = 2 };

struct MailMessage {
  const char* ServerName = "";  // the server as set up: TLS checks its certificate against it
  const char* LocalName = "";   // this machine's name: the EHLO argument, Message-ID domain
  unsigned ProcessId = 0;       // Message-ID
  const char* Sender = "";
  const char* Recipients[3] = {"", "", ""};  // an empty slot 2 or 3 is skipped
  const char* Subject = "";  // code page 932
  const char* Body = "";     // code page 932, tokens already expanded
  MailStamp Local{};         // stamps the record
  MailClock (*ReadClock)() = nullptr;  // read after DATA for Date and Message-ID
  int Security = kSecurityNone;  // kSecurityTls: the connection is TLS already
  bool Auth = false;             // AUTH with User and Password
  const char* User = "";
  const char* Password = "";
};

struct MailOutcome {
  // 1 once the server answered the end of the mail text with 2xx: from
  // then on the mail is the server's, whatever becomes of QUIT.
  int Sent = 0;
  std::string BoxText;  // the failed step and its reply; empty on success
  std::string Record;   // transcript record for the event log
  // On failure, for a one-line account of it: the step that failed as the
  // log names it ("EHLO", "STARTTLS", "AUTH PLAIN", "MAIL FROM", "RCPT TO",
  // "DATA", "本文", "QUIT"), and why: the server's reply code ("550"), the
  // client's own note, 不正な応答 for a whole reply without a code, or
  // empty when no whole reply came (silent, closed, or the command could
  // not be sent). Never anything that was sent for AUTH.
  std::string FailedStep;
  std::string FailedWhy;
  // For a sent mail whose QUIT was not answered 2xx (refused, no reply,
  // connection or TLS closed): what happened, also noted in the record.
  std::string AfterNote;
};

// The whole SMTP dialogue after the greeting, from EHLO to QUIT. Stops at
// the first reply with an unexpected first digit or without a valid code
// (no QUIT then). The mail counts as sent once the end of its text is
// answered 2xx; QUIT after that only adds a note. Returns outcome.Sent.
int RunSmtpDialogue(MailConnection& connection, const MailMessage& message, MailOutcome& outcome);

struct PopLogin {
  const char* ServerName = "";  // for the certificate check of STLS
  const char* User = "";
  const char* Password = "";
  int Security = kSecurityNone;  // kSecurityTls: the connection is TLS already
};

// POP-before-SMTP login: reads the greeting, sends USER and PASS and reads
// a reply to each. Without security the replies are not examined (as ever)
// and the result is 1 when USER and PASS went out. With STLS the greeting
// must be whole and the answer to STLS "+OK" before TLS starts; with any
// security the login counts only when PASS is answered "+OK". On a failure
// reason names it. Returns 1 or 0.
int RunPopLogin(MailConnection& connection, const PopLogin& login, std::string& reason);

// The mail text as it goes out after DATA: every line break as CR LF and
// one more period before every line that begins with a period.
std::string PrepareMailText(const std::string& body);

// To header value: slot 1, then the non-empty slots 2 and 3, joined by ",".
std::string BuildToList(const char* const recipients[3]);

// The record: date, time line with "通知メールの送信" and SUCCESS or FAILED,
// then the transcript (mailFromForm: the layout of a failure at MAIL FROM).
// Every line break is CR LF, the record ends with CR LF and is at most
// kMailRecordMax bytes, cut in its transcript.
constexpr size_t kMailRecordMax = 1023;
std::string FormatMailRecord(const MailStamp& local, bool sent, bool mailFromForm,
                             const std::string& transcript);

}  // namespace kestrelon
