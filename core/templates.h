// The tokens of a notice text ("%host%", "%date%", "%time%", and "%rtt%"
// in the notice mails) and
// their replacement, in place, in the caller's buffer.
#pragma once

#include <cstddef>

namespace kestrelon {

// Local date and time used for one expansion.
struct TemplateTime {
  int year, month, day, hour, minute, second;
};

// Replaces the first occurrence of token at or after *position in the
// NUL-terminated text (a buffer of cap bytes) by value, and moves *position
// just past the inserted value, so that a value holding its own token is
// not expanded again. Returns 1, or 0 when the token does not occur there.
// When the result would not fit, the end of the text is dropped: the text
// is kept up to cap - 1 bytes (never in the middle of a double-byte
// character) and always NUL-terminated.
int ReplaceToken(const char* token, const char* value, char* text, size_t cap, size_t* position);

// Replaces every "%host%", then every "%date%" (y/m/d, no zero padding),
// then every "%time%" (h:mm:ss, so "20:46:01" never reads as "20:46:1").
// Each pass sees what the previous one inserted.
void ExpandTemplatesWith(char* text, size_t cap, const char* host, const TemplateTime& now);

// The same, with "%rtt%" replaced first by rtt (the round-trip time of the
// host's last answer, "-" when there is none to name).
void ExpandTemplatesWith(char* text, size_t cap, const char* host, const TemplateTime& now,
                         const char* rtt);

// The local clock as one expansion uses it.
TemplateTime LocalTemplateTime();

// The same with the local clock, read once, so that the date and the time
// of one text always agree. cap is the caller's buffer size (1024 for the
// messenger text, 262144 for a mail).
void ExpandTemplates(char* text, size_t cap, const char* host);

}  // namespace kestrelon
