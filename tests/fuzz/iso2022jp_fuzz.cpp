// ISO-2022-JP conversion of arbitrary code page 932 text: the output must
// be well-formed (escape sequences balanced, ending in ASCII), carry every
// single byte unchanged and one JIS code per double-byte character, and
// each valid pair must map back to itself by the inverse arithmetic.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "core/text_util.h"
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
  size_t in = 0, at = 0;
  while (at < out.size()) {
    if (out.compare(at, 3, "\x1b$B") == 0 && in < source.size() &&
        IsCp932Lead(static_cast<unsigned char>(source[in]))) {
      // A run of double-byte characters, closed by ESC ( B.
      at += 3;
      while (in < source.size() && IsCp932Lead(static_cast<unsigned char>(source[in]))) {
        FUZZ_CHECK(at + 2 <= out.size());
        unsigned char high = static_cast<unsigned char>(out[at]);
        unsigned char low = static_cast<unsigned char>(out[at + 1]);
        FUZZ_CHECK(high >= 0x21 && high <= 0x7E && low >= 0x21 && low <= 0x7E);
        unsigned char lead = static_cast<unsigned char>(source[in]);
        unsigned char trail = in + 1 < source.size() ? static_cast<unsigned char>(source[in + 1]) : 0;
        unsigned code = ShiftJisToJis(lead, trail);
        FUZZ_CHECK(code == 0 || code == (high * 256u + low));
        if (code == 0) {
          FUZZ_CHECK(high * 256u + low == kGetaMark);
        } else {
          unsigned char backLead, backTrail;
          JisToShiftJis(code, backLead, backTrail);
          FUZZ_CHECK(backLead == lead && backTrail == trail);
        }
        in += IsCp932Trail(trail) ? 2 : 1;
        at += 2;
      }
      FUZZ_CHECK(out.compare(at, 3, "\x1b(B") == 0);
      at += 3;
      continue;
    }
    // Outside a run every byte is the source's own.
    FUZZ_CHECK(in < source.size());
    FUZZ_CHECK(!IsCp932Lead(static_cast<unsigned char>(source[in])));
    FUZZ_CHECK(out[at] == source[in]);
    ++in;
    ++at;
  }
  FUZZ_CHECK(in == source.size());
  return 0;
}
