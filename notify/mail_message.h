// The notice mail as it travels after DATA: header fields a strict reader
// accepts (From, To, Subject as RFC 2047 encoded-words, Date, Message-ID,
// the MIME fields of an ISO-2022-JP text) and a 7-bit body of lines no
// longer than SMTP allows. No Windows calls: built natively for the tests.
#pragma once

#include <cstddef>
#include <string>

namespace kestrelon {

struct MailStamp {
  int year, month, day, hour, minute, second;
};

// One moment as local time and as UTC; the difference is the UTC offset.
struct MailClock {
  MailStamp Local;
  MailStamp Utc;
};

// The longest line of the mail text, CR LF not counted (RFC 5322).
constexpr size_t kMailLineMax = 998;
// The line length header fields are folded to (RFC 5322's "should").
constexpr size_t kHeaderLineMax = 78;

// "Wed, 16 Dec 2026 21:33:00 +0900": the local time with its UTC offset.
std::string FormatMailDate(const MailClock& clock);

// "<20261216123300.4242.7.Kestrelon@host.example>": UTC time, process id
// and the process's mail serial, so that two mails of one second differ,
// at this machine's name.
std::string FormatMessageId(const MailStamp& utc, unsigned processId, unsigned serial,
                            const char* localName);

// The Subject field (name, value, CR LF; folded lines start with a blank).
// A short printable ASCII subject goes as it is; any other is a sequence of
// encoded-words "=?ISO-2022-JP?B?...?=", each a whole ISO-2022-JP text that
// ends in ASCII, one per line, so every line stays within 78 octets.
std::string FormatSubjectField(const char* subject);

// The mailbox inside angle brackets when the text has them ("Name <a@b>"),
// otherwise the text without surrounding blanks: what MAIL FROM and RCPT TO
// carry between their own brackets.
std::string EnvelopeAddress(const char* address);

struct MailHeader {
  const char* From;
  const char* To;  // the To list as it stands
  const char* Subject;  // code page 932
  std::string Date;
  std::string MessageId;
};

// The header block, ending with the empty line that separates the body.
std::string FormatMailHeader(const MailHeader& header);

// The body (code page 932) as ISO-2022-JP with every line at most
// kMailLineMax octets, ending with a line break.
std::string FormatMailBody(const char* body);

}  // namespace kestrelon
