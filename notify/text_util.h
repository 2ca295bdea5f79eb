// Small text helpers of the mechanisms, which the settings store and the
// notices above them use too. No Windows calls here, so the helpers build
// natively as well.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrelon {

// Capacities of the fixed text buffers, terminator included.
constexpr size_t kTextCap = 1024;
constexpr size_t kPathCap = 260;
constexpr size_t kMailBodyCap = 262144;

// Reads a stored number the way the settings file has always been read:
// leading blanks skipped, digits up to the first non-digit, an empty or
// non-numeric value is 0, a leading minus gives the unsigned 32-bit
// complement ("-1" is 4294967295) and a value too large for 32 bits
// reads as 4294967295.
uint32_t ParseUnsigned(const char* text);

// Copies src into dst of cap bytes (cap > 0), cut so that it always ends
// with a NUL and never splits a double-byte character. Returns the length.
size_t CopyText(char* dst, size_t cap, const char* src);

// Length of the longest prefix of text[0..len) that is at most limit bytes
// and does not end in the middle of a code page 932 double-byte character
// (a lead byte without its trail byte at the end is dropped as well).
size_t Cp932Prefix(const char* text, size_t len, size_t limit);

// The separators of a HostName list: a run of them parts two hosts. All
// are below 0x40, so they never occur inside a double-byte character.
constexpr char kHostSeparators[] = ",; ";

// Copies the first host of a HostName list into dst of cap bytes (empty
// when the list names none). The tray edition watches this one host.
size_t FirstHostOf(const char* list, char* dst, size_t cap);

// True for a byte that starts a code page 932 double-byte character.
inline bool IsCp932Lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace kestrelon
