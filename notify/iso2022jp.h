// Shift-JIS (code page 932) to ISO-2022-JP, the 7-bit encoding Japanese
// mail readers expect. No Windows calls, so it is also built natively.
#pragma once

#include <cstddef>
#include <string>

namespace kestrelon {

// The geta mark, written for a pair that has no JIS X 0208 code so that
// the reader sees that a character was lost and the rest of the text stays.
constexpr unsigned kGetaMark = 0x222E;

// True for a byte that can follow a lead byte in code page 932.
inline bool IsCp932Trail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// JIS X 0208 code of the Shift-JIS pair (lead, trail) by the standard
// arithmetic, or 0 when the pair has none.
unsigned ShiftJisToJis(unsigned char lead, unsigned char trail);

// JIS X 0208 code of the half-width katakana byte (0xA1 to 0xDF) joined
// with the mark that follows it (next: 0xDE voiced, 0xDF semi-voiced, or
// any other byte). joined is set when the mark became part of the
// character (so it is not converted again). 0 for a byte outside the range.
unsigned HalfWidthKanaToJis(unsigned char kana, unsigned char next, bool& joined);

// Converts the NUL-terminated source. Every run of characters that are not
// ASCII is enclosed in ESC $ B ... ESC ( B as JIS X 0208 codes: double-byte
// characters by the Shift-JIS arithmetic (the NEC special characters and
// NEC-selected IBM extensions land in rows 13 and 89 to 92, which Windows'
// and the browsers' decoders map back), the IBM extensions (lead bytes
// 0xFA to 0xFC) as the same character's code among those, half-width katakana as their
// full-width forms (with their voiced marks joined), and bytes that stand
// for no character (0x80, 0xA0, 0xFD to 0xFF, a lead byte without its
// trail, and ESC, which only the escape sequences may use) as the geta
// mark; other ASCII bytes are copied unchanged. So the result is always
// 7-bit and its escape sequences are its own. It replaces destination.
void ConvertToIso2022Jp(const char* source, std::string& destination);

// Breaks every line of the ISO-2022-JP text that is longer than max octets
// (CR LF not counted) with CR LF, between two characters: a JIS X 0208 run
// is closed before the break and opened again after it, so each line stands
// alone. max must leave room for a character and its escapes (at least 8).
std::string LimitLineLength(const std::string& text, size_t max);

}  // namespace kestrelon
