/*
 * Reads stored numbers and copies text into fixed buffers. Both copying functions get their length
 * from Cp932Prefix with cap - 1 as the limit, which leaves room for the NUL.
 */
#include "notify/text_util.h"

#include <cstring>

namespace kestrelon {

uint32_t ParseUnsigned(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Clamping at each digit keeps the 64-bit value from wrapping, however many digits follow.
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  // Overflow wins over the sign: "-4294967296" gives 4294967295, while "-4294967295" still fits
  // and gives 1.
  if (overflow) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

size_t Cp932Prefix(const char* text, size_t len, size_t limit) {
  size_t end = len < limit ? len : limit;
  size_t i = 0;
  while (i < end) {
    size_t step = IsCp932Lead(static_cast<unsigned char>(text[i])) ? 2 : 1;
    // With limit 3 and a lead byte at index 2, the result is 2.
    if (i + step > end) break;
    i += step;
  }
  return i;
}

size_t CopyText(char* dst, size_t cap, const char* src) {
  if (cap == 0) return 0;
  size_t len = src ? std::strlen(src) : 0;
  len = Cp932Prefix(src, len, cap - 1);
  if (len) std::memmove(dst, src, len);
  dst[len] = '\0';
  return len;
}

size_t FirstHostOf(const char* list, char* dst, size_t cap) {
  if (cap == 0) return 0;
  // Leading separators are skipped, so ",; a,b" gives "a".
  const char* at = list + std::strspn(list, kHostSeparators);
  size_t len = Cp932Prefix(at, std::strcspn(at, kHostSeparators), cap - 1);
  if (len) std::memmove(dst, at, len);
  dst[len] = '\0';
  return len;
}

}  // namespace kestrelon
