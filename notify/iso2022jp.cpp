#include "notify/iso2022jp.h"

#include "core/text_util.h"

namespace kestrelon {

unsigned ShiftJisToJis(unsigned char lead, unsigned char trail) {
  if (!IsCp932Lead(lead) || !IsCp932Trail(trail)) return 0;
  unsigned row = lead <= 0x9F ? lead - 0x81u : lead - 0xC1u;
  unsigned high, low;
  if (trail >= 0x9F) {
    high = 2 * row + 0x22;
    low = trail - 0x7Eu;
  } else {
    high = 2 * row + 0x21;
    low = trail <= 0x7E ? trail - 0x1Fu : trail - 0x20u;
  }
  unsigned code = high * 256 + low;
  if (code < 0x2121 || code > 0x7E7E || low < 0x21 || low > 0x7E) return 0;
  return code;
}

void ConvertToIso2022Jp(const char* source, std::string& destination) {
  static const char kToJis[] = "\x1b$B";
  static const char kToAscii[] = "\x1b(B";
  destination.clear();
  const unsigned char* at = reinterpret_cast<const unsigned char*>(source);
  bool jis = false;
  for (;;) {
    unsigned char c = at[0];
    if (c == '\0') break;
    if (!IsCp932Lead(c)) {
      destination += static_cast<char>(c);
      ++at;
      continue;
    }
    if (!jis) {
      destination += kToJis;
      jis = true;
    }
    // at[1] exists: at[0] is not the terminator. It may be the terminator.
    unsigned char trail = at[1];
    unsigned code = ShiftJisToJis(c, trail);
    if (code == 0) code = kGetaMark;
    destination += static_cast<char>(code >> 8);
    destination += static_cast<char>(code & 0xFF);
    // A lead byte without a valid trail byte stands alone, so that the byte
    // after it (a line break, the terminator) is not swallowed.
    at += IsCp932Trail(trail) ? 2 : 1;
    if (!IsCp932Lead(at[0])) {
      destination += kToAscii;
      jis = false;
    }
  }
}

}  // namespace kestrelon
