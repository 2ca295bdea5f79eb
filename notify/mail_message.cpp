#include "notify/mail_message.h"

#include <cstdio>
#include <cstring>

#include "notify/iso2022jp.h"
#include "notify/mail_auth.h"

namespace kestrelon {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  long era = (year >= 0 ? year : year - 399) / 400;
  long yoe = year - era * 400;
  long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

long long Seconds(const MailStamp& s) {
  return ((DaysFromCivil(s.year, s.month, s.day) * 24LL + s.hour) * 60 + s.minute) * 60 + s.second;
}

const char kWordHead[] = "=?ISO-2022-JP?B?";
const char kWordTail[] = "?=";
// RFC 2047: an encoded-word is at most 75 characters.
constexpr size_t kEncodedWordMax = 75;

// Bytes of the code page 932 character at text (a half-width katakana takes
// its voiced mark with it, as the conversion joins them).
size_t CharacterLength(const unsigned char* text) {
  unsigned char c = text[0];
  if (c >= 0x81 && c <= 0x9F) return IsCp932Trail(text[1]) ? 2 : 1;
  if (c >= 0xE0 && c <= 0xFC) return IsCp932Trail(text[1]) ? 2 : 1;
  if (c >= 0xA1 && c <= 0xDF) {
    bool joined;
    HalfWidthKanaToJis(c, text[1], joined);
    return joined ? 2 : 1;
  }
  return 1;
}

std::string EncodedWord(const std::string& cp932) {
  std::string iso;
  ConvertToIso2022Jp(cp932.c_str(), iso);
  return kWordHead + Base64Encode(iso) + kWordTail;
}

bool PlainAscii(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p > 0x7E) return false;
  return std::strstr(text, "=?") == nullptr;
}

// The text as encoded-words of at most room octets each (the first of
// them at most firstRoom), each cut at a character so that it converts on
// its own; the words are joined by a folding line break.
std::string EncodedWords(const char* text, size_t firstRoom, size_t room) {
  std::string out;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  size_t limit = firstRoom < kEncodedWordMax ? firstRoom : kEncodedWordMax;
  bool first = true;
  while (*at != '\0') {
    std::string chunk;
    std::string word;
    while (*at != '\0') {
      size_t length = CharacterLength(at);
      std::string longer = chunk + std::string(reinterpret_cast<const char*>(at), length);
      std::string candidate = EncodedWord(longer);
      if (!chunk.empty() && candidate.size() > limit) break;
      chunk = longer;
      word = candidate;
      at += length;
    }
    if (!first) out += "\r\n ";
    out += word;
    first = false;
    limit = room < kEncodedWordMax ? room : kEncodedWordMax;
  }
  return out;
}

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// One mailbox of From or To: a display name that is not plain ASCII
// ("監視 <kestrelon@example.jp>") travels as encoded-words before the
// address in its brackets; anything else as it stands.
std::string Mailbox(const std::string& text) {
  std::string box = Trimmed(text);
  size_t open = box.rfind('<');
  if (open == std::string::npos || open == 0) return box;
  std::string name = Trimmed(box.substr(0, open));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = name.substr(1, name.size() - 2);
  if (name.empty() || PlainAscii(name.c_str())) return box;
  return EncodedWords(name.c_str(), kHeaderLineMax, kHeaderLineMax - 1) + " " + box.substr(open);
}

// A From or To field whose value is not plain ASCII: each mailbox (the
// list split at commas outside quotes and brackets) as Mailbox makes it,
// one to a line after the first.
std::string AddressField(const char* name, const char* value) {
  std::string field = std::string(name) + ": ";
  std::string current;
  bool quoted = false, bracket = false, first = true;
  auto flush = [&]() {
    if (!first) field += ",\r\n ";
    field += Mailbox(current);
    current.clear();
    first = false;
  };
  for (const char* p = value; *p; ++p) {
    char c = *p;
    if (c == '"' && !bracket) quoted = !quoted;
    if (c == '<' && !quoted) bracket = true;
    if (c == '>' && !quoted) bracket = false;
    if (c == ',' && !quoted && !bracket) {
      flush();
      continue;
    }
    current += c;
  }
  flush();
  return field + "\r\n";
}

}  // namespace

std::string FormatMailDate(const MailClock& clock) {
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const MailStamp& l = clock.Local;
  long days = DaysFromCivil(l.year, l.month, l.day);
  long weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  // The two readings of the clock may straddle a second: the offset is
  // taken to the nearest minute.
  long long offsetSeconds = Seconds(clock.Local) - Seconds(clock.Utc);
  long long minutes = (offsetSeconds + (offsetSeconds >= 0 ? 30 : -30)) / 60;
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  int month = l.month >= 1 && l.month <= 12 ? l.month - 1 : 0;
  char text[96];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[weekday], l.day,
                kMonths[month], l.year, l.hour, l.minute, l.second, sign,
                static_cast<int>(minutes / 60 % 100), static_cast<int>(minutes % 60));
  return text;
}

std::string FormatMessageId(const MailStamp& utc, unsigned processId, unsigned serial,
                            const char* localName) {
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%u.%u", utc.year, utc.month,
                utc.day, utc.hour, utc.minute, utc.second, processId, serial);
  return std::string("<") + stamp + ".Kestrelon@" + localName + ">";
}

std::string FormatSubjectField(const char* subject) {
  const std::string name = "Subject: ";
  if (PlainAscii(subject) && name.size() + std::strlen(subject) <= kHeaderLineMax)
    return name + subject + "\r\n";

  // Encoded-words cut at characters, each on a line of its own after the
  // first (see EncodedWords).
  return name + EncodedWords(subject, kHeaderLineMax - name.size(), kHeaderLineMax - 1) + "\r\n";
}

std::string EnvelopeAddress(const char* address) {
  std::string text = address ? address : "";
  size_t open = text.rfind('<');
  if (open != std::string::npos) {
    size_t close = text.find('>', open);
    if (close != std::string::npos) return text.substr(open + 1, close - open - 1);
  }
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string FormatMailHeader(const MailHeader& header) {
  // A display name that is not plain ASCII goes as encoded-words: raw
  // 8-bit text has no place in a header labelled 7bit.
  if (!PlainAscii(header.From) || !PlainAscii(header.To)) {
    std::string from = PlainAscii(header.From) ? std::string("From: ") + header.From + "\r\n"
                                               : AddressField("From", header.From);
    std::string to = PlainAscii(header.To) ? std::string() : AddressField("To", header.To);
    if (to.empty()) {
      MailHeader ascii = header;
      ascii.From = "";
      std::string rest = FormatMailHeader(ascii);
      return from + rest.substr(rest.find("\r\n") + 2);
    }
    return from + to + FormatSubjectField(header.Subject) + "Date: " + header.Date + "\r\n" +
           "Message-ID: " + header.MessageId + "\r\n" + "MIME-Version: 1.0\r\n" +
           "Content-Type: text/plain; charset=ISO-2022-JP\r\n" +
           "Content-Transfer-Encoding: 7bit\r\n" + "\r\n";
  }
  // The To list is folded after a comma when it would make a long line.
  std::string to = "To: ";
  size_t line = to.size();
  for (const char* p = header.To; *p; ++p) {
    to += *p;
    ++line;
    if (*p == ',' && p[1] != '\0') {
      const char* next = std::strchr(p + 1, ',');
      size_t nextLength = next ? static_cast<size_t>(next - p) : std::strlen(p + 1);
      if (line + nextLength > kHeaderLineMax) {
        to += "\r\n ";
        line = 1;
      }
    }
  }
  return std::string("From: ") + header.From + "\r\n" + to + "\r\n" +
         FormatSubjectField(header.Subject) + "Date: " + header.Date + "\r\n" +
         "Message-ID: " + header.MessageId + "\r\n" + "MIME-Version: 1.0\r\n" +
         "Content-Type: text/plain; charset=ISO-2022-JP\r\n" +
         "Content-Transfer-Encoding: 7bit\r\n" + "\r\n";
}

std::string FormatMailBody(const char* body) {
  std::string iso;
  ConvertToIso2022Jp(body, iso);
  std::string text = LimitLineLength(iso, kMailLineMax);
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
  return text;
}

}  // namespace kestrelon
