// ISO-2022-JP conversion of arbitrary code page 932 text: the output must
// be 7-bit and well-formed (escape sequences balanced, ending in ASCII),
// carry every ASCII byte unchanged, one JIS code per other character (the
// full-width form of a half-width katakana, an IBM extension's NEC code,
// the geta mark for a byte of no character), each valid pair must map back to itself by the inverse
// arithmetic, and the line limit must keep every line balanced.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "notify/text_util.h"
#include "notify/iso2022jp.h"

using namespace kestrelon;

namespace {

// JIS X 0208 code back to its Shift-JIS pair, written from the encoding's
// definition rather than from the converter.
void JisToShiftJis(unsigned code, unsigned char& lead, unsigned char& trail) {
  unsigned high = code >> 8, low = code & 0xFF;
  lead = static_cast<unsigned char>((high + 1) / 2 + (high <= 0x5E ? 0x70 : 0xB0));
  if (high % 2 == 1)
    trail = static_cast<unsigned char>(low + (low >= 0x60 ? 0x20 : 0x1F));
  else
    trail = static_cast<unsigned char>(low + 0x7E);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source = UpToNul(std::string(reinterpret_cast<const char*>(data), size));
  std::string out;
  ConvertToIso2022Jp(source.c_str(), out);

  FUZZ_CHECK(out.find('\0') == std::string::npos);
  for (unsigned char c : out) FUZZ_CHECK(c < 0x80);
  auto byteAt = [&](size_t i) -> unsigned char {
    return i < source.size() ? static_cast<unsigned char>(source[i]) : 0;
  };
  size_t in = 0, at = 0;
  while (at < out.size()) {
    auto inRun = [](unsigned char c) { return c >= 0x80 || c == 0x1B; };
    if (out.compare(at, 3, "\x1b$B") == 0 && inRun(byteAt(in))) {
      // A run of characters that are not ASCII, closed by ESC ( B.
      at += 3;
      while (in < source.size() && inRun(byteAt(in))) {
        FUZZ_CHECK(at + 2 <= out.size());
        unsigned char high = static_cast<unsigned char>(out[at]);
        unsigned char low = static_cast<unsigned char>(out[at + 1]);
        FUZZ_CHECK(high >= 0x21 && high <= 0x7E && low >= 0x21 && low <= 0x7E);
        unsigned got = high * 256u + low;
        unsigned char c = byteAt(in);
        if (IsCp932Lead(c)) {
          unsigned char trail = byteAt(in + 1);
          unsigned code = ShiftJisToJis(c, trail);
          if (code == 0 && c >= 0xFA && c <= 0xFC && IsCp932Trail(trail)) {
            // An IBM extension goes out as the same character's code among
            // JIS row 2, the NEC special characters (row 13) and the
            // NEC-selected IBM extensions (rows 89 to 92), or as the geta
            // mark when it has none.
            unsigned row = got >> 8;
            FUZZ_CHECK(got == kGetaMark || row == 0x22 || row == 0x2D || (row >= 0x79 && row <= 0x7C));
          } else if (code == 0) {
            FUZZ_CHECK(got == kGetaMark);
          } else {
            FUZZ_CHECK(code == got);
            unsigned char backLead, backTrail;
            JisToShiftJis(code, backLead, backTrail);
            FUZZ_CHECK(backLead == c && backTrail == trail);
          }
          in += IsCp932Trail(trail) ? 2 : 1;
        } else if (c >= 0xA1 && c <= 0xDF) {
          // Full-width katakana, rows 1 and 5 of JIS X 0208.
          bool joined;
          unsigned code = HalfWidthKanaToJis(c, byteAt(in + 1), joined);
          FUZZ_CHECK(code == got);
          FUZZ_CHECK((high == 0x21) || (high == 0x25));
          in += joined ? 2 : 1;
        } else {
          FUZZ_CHECK(got == kGetaMark);
          ++in;
        }
        at += 2;
      }
      FUZZ_CHECK(out.compare(at, 3, "\x1b(B") == 0);
      at += 3;
      continue;
    }
    // Outside a run every byte is the source's own ASCII byte.
    FUZZ_CHECK(in < source.size());
    FUZZ_CHECK(!inRun(byteAt(in)));
    FUZZ_CHECK(out[at] == source[in]);
    ++in;
    ++at;
  }
  FUZZ_CHECK(in == source.size());

  // The same text with its lines limited: no line longer than the limit,
  // every line balanced.
  std::string limited = LimitLineLength(out, 40);
  size_t start = 0;
  for (;;) {
    size_t end = limited.find_first_of("\r\n", start);
    std::string line = limited.substr(start, end == std::string::npos ? std::string::npos : end - start);
    FUZZ_CHECK(line.size() <= 40);
    size_t open = line.rfind("\x1b$B");
    FUZZ_CHECK(open == std::string::npos || line.rfind("\x1b(B") > open);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}
