// The SMTP and POP3 client dialogue of the mail client, over an abstract
// connection, and the layout of the transcript record it leaves in the
// event log. No Windows calls: the dialogue is tested (and fuzzed) with
// scripted connections natively as well as over real sockets.
#pragma once

#include <cstddef>
#include <string>

namespace kestrelon {

// One connection to a mail server, as the dialogue needs it.
class MailConnection {
 public:
  virtual ~MailConnection() {}
  // Sends all size bytes; returns size, or -1 when they could not all go
  // out (connection lost, time limit).
  virtual int Send(const char* data, size_t size) = 0;
  // One receive of at most size bytes; returns the count, 0 when the peer
  // closed, -1 on failure or when no reply came in time.
  virtual int Receive(char* buffer, size_t size) = 0;
};

// Clears buffer (size > 0) and fills it with one receive of at most
// size - 1 bytes. Returns the length of the reply up to its first NUL; a
// failed receive or a closed connection gives the empty reply.
size_t ReceiveReply(MailConnection& connection, char* buffer, size_t size);

// text, CR LF in one send. Returns what the connection's Send returned.
int SendLine(MailConnection& connection, const char* text);
// word, argument, CR LF in one send.
int SendCommand(MailConnection& connection, const char* word, const char* argument);
// CR LF alone.
int SendCrLf(MailConnection& connection);

struct MailStamp {
  int year, month, day, hour, minute, second;
};

struct MailMessage {
  const char* ServerName;     // HELO argument and Message-Id domain
  const char* Sender;
  const char* Recipients[3];  // an empty slot 2 or 3 is skipped
  const char* Subject;        // code page 932
  const char* Body;           // code page 932, tokens already expanded
  MailStamp Local;            // stamps the record
  MailStamp (*ReadUtc)();     // read after DATA for the Message-Id
};

struct MailOutcome {
  int Sent = 0;         // 1 when every reply began with the expected digit
  std::string BoxText;  // the failed step and its reply; empty on success
  std::string Record;   // transcript record for the event log
};

// The whole SMTP dialogue after the greeting, from HELO to QUIT. Stops at
// the first reply with an unexpected first digit (no QUIT then). Returns
// outcome.Sent.
int RunSmtpDialogue(MailConnection& connection, const MailMessage& message, MailOutcome& outcome);

// POP-before-SMTP login: reads the greeting, sends USER and PASS and reads
// a reply to each; the replies are not examined. Returns 1 when USER and
// PASS went out, 0 when either could not be sent.
int RunPopLogin(MailConnection& connection, const char* user, const char* password);

// The mail text as it goes out after DATA: every line break as CR LF and
// one more period before every line that begins with a period.
std::string PrepareMailText(const std::string& body);

// To header value: slot 1, then the non-empty slots 2 and 3, joined by ",".
std::string BuildToList(const char* const recipients[3]);

// "YYYYMMDDhhmmss.Kestrelon@server" from a UTC time.
std::string FormatMessageId(const MailStamp& utc, const char* serverName);

// The record: date, time line with "通知メールの送信" and SUCCESS or FAILED,
// then the transcript (mailFromForm: the layout of a failure at MAIL From).
// Every line break is CR LF, the record ends with CR LF and is at most
// kMailRecordMax bytes, cut in its transcript.
constexpr size_t kMailRecordMax = 1023;
std::string FormatMailRecord(const MailStamp& local, bool sent, bool mailFromForm,
                             const std::string& transcript);

}  // namespace kestrelon
