#include "core/templates.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "notify/text_util.h"

namespace kestrelon {

int ReplaceToken(const char* token, const char* value, char* text, size_t cap, size_t* position) {
  if (cap == 0 || token[0] == '\0') return 0;
  const size_t limit = cap - 1;
  size_t length = std::strlen(text);
  if (length > limit) {
    // Only a caller that overfilled its own buffer gets here; never look
    // past the capacity.
    length = Cp932Prefix(text, limit, limit);
    text[length] = '\0';
  }
  if (*position > length) return 0;

  const char* found = std::strstr(text + *position, token);
  if (found == nullptr) return 0;

  const size_t at = static_cast<size_t>(found - text);
  const size_t tokenLength = std::strlen(token);
  const size_t valueLength = std::strlen(value);
  const size_t tailStart = at + tokenLength;
  const size_t tailLength = length - tailStart;

  // The value comes first; the text after the token gets what room is left.
  size_t keptValue = valueLength < limit - at ? valueLength : limit - at;
  size_t room = limit - at - keptValue;
  size_t keptTail = tailLength < room ? tailLength : room;
  std::memmove(text + at + keptValue, text + tailStart, keptTail);
  std::memcpy(text + at, value, keptValue);

  size_t newLength = at + keptValue + keptTail;
  if (keptValue < valueLength || keptTail < tailLength) {
    // Something was cut: do not leave half a double-byte character behind.
    newLength = Cp932Prefix(text, newLength, newLength);
  }
  text[newLength] = '\0';
  size_t next = at + keptValue;
  *position = next < newLength ? next : newLength;
  return 1;
}

namespace {

// One pass: every occurrence of token, left to right, each search going on
// after the value just inserted, as repeated ReplaceToken calls do. It is
// done in one sweep through a second buffer, because replacing in place
// moves the rest of the text once per token, and a full mail body of tokens
// then costs time that grows with the square of its length. The result is
// kept up to the capacity.
void ReplaceAll(const char* token, const char* value, char* text, size_t cap) {
  const size_t limit = cap - 1;
  size_t length = std::strlen(text);
  if (length > limit) {
    length = Cp932Prefix(text, limit, limit);
    text[length] = '\0';
  }
  const std::string_view whole(text, length);
  const std::string_view key(token);
  size_t found = whole.find(key);
  if (found == std::string_view::npos) return;

  std::string result;
  result.reserve(length + 64);
  size_t at = 0;
  while (found != std::string_view::npos && result.size() <= limit) {
    result.append(whole, at, found - at);
    result.append(value);
    at = found + key.size();
    found = whole.find(key, at);
  }
  if (result.size() <= limit) result.append(whole, at, std::string_view::npos);
  if (result.size() > limit) result.resize(Cp932Prefix(result.data(), result.size(), limit));
  std::memcpy(text, result.data(), result.size());
  text[result.size()] = '\0';
}

}  // namespace

void ExpandTemplatesWith(char* text, size_t cap, const char* host, const TemplateTime& now) {
  if (cap == 0) return;
  // The values are copied first: the host text may live in a buffer the
  // expansion is about to change.
  char hostValue[kTextCap];
  CopyText(hostValue, sizeof hostValue, host ? host : "");
  char date[64];
  std::snprintf(date, sizeof date, "%d/%d/%d", now.year, now.month, now.day);
  char time[64];
  std::snprintf(time, sizeof time, "%d:%02d:%02d", now.hour, now.minute, now.second);

  ReplaceAll("%host%", hostValue, text, cap);
  ReplaceAll("%date%", date, text, cap);
  ReplaceAll("%time%", time, text, cap);
}

void ExpandTemplatesWith(char* text, size_t cap, const char* host, const TemplateTime& now,
                         const char* rtt) {
  if (cap == 0) return;
  // First, so that an entry as written is never taken for the token.
  char rttValue[64];
  CopyText(rttValue, sizeof rttValue, rtt ? rtt : "-");
  ReplaceAll("%rtt%", rttValue, text, cap);
  ExpandTemplatesWith(text, cap, host, now);
}

}  // namespace kestrelon
