// Shift-JIS (code page 932) to ISO-2022-JP, the 7-bit encoding Japanese
// mail readers expect. No Windows calls, so it is also built natively.
#pragma once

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

// Converts the NUL-terminated source. Every run of double-byte characters
// is enclosed in ESC $ B ... ESC ( B; single bytes are copied unchanged.
// The result (without its NUL; c_str() supplies one) replaces destination.
void ConvertToIso2022Jp(const char* source, std::string& destination);

}  // namespace kestrelon
