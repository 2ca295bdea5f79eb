/*
 * Tells how a text is encoded, first from a leading byte-order mark and then from a strict UTF-8
 * check. ClassifyBodyText calls IsStrictUtf8 only for unmarked text with a byte of 0x80 or more,
 * so empty and pure ASCII input end as Cp932.
 */
#include "core/body_text.h"

namespace kestrelon {

bool IsStrictUtf8(const unsigned char* bytes, size_t length, bool cut) {
  size_t at = 0;
  while (at < length) {
    unsigned char lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    for (size_t i = 1; i <= extra; ++i) {
      // The bytes present have passed by now: a final E3 81 returns cut, while E3 41 is refused
      // even with cut set.
      if (at + i >= length) return cut;
      unsigned char c = bytes[at + i];
      // Only the second byte has the narrowed range: E0 9F fails against low 0xA0, while E0 A0 80
      // passes.
      unsigned char min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
      if (c < min || c > max) return false;
    }
    at += extra + 1;
  }
  return true;
}

BodyEncoding ClassifyBodyText(const unsigned char* bytes, size_t length, bool cut) {
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return BodyEncoding::Utf8Bom;
  if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return BodyEncoding::Utf16Le;
  bool high = false;
  for (size_t i = 0; i < length && !high; ++i) high = bytes[i] >= 0x80;
  if (high && IsStrictUtf8(bytes, length, cut)) return BodyEncoding::Utf8;
  return BodyEncoding::Cp932;
}

size_t ByteOrderMarkLength(BodyEncoding encoding) {
  switch (encoding) {
    case BodyEncoding::Utf8Bom: return 3;
    case BodyEncoding::Utf16Le: return 2;
    default: return 0;
  }
}

}  // namespace kestrelon
