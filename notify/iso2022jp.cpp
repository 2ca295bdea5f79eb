#include "notify/iso2022jp.h"

#include "notify/text_util.h"

namespace kestrelon {

namespace {

const char kToJis[] = "\x1b$B";
const char kToAscii[] = "\x1b(B";

// JIS X 0208 codes of the half-width katakana 0xA1 to 0xDF, in byte order:
// punctuation, the small letters and the long vowel mark, then the letters
// in gojuon order, and the two marks on their own.
const unsigned short kHalfWidthKana[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

}  // namespace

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

unsigned HalfWidthKanaToJis(unsigned char kana, unsigned char next, bool& joined) {
  joined = false;
  if (kana < 0xA1 || kana > 0xDF) return 0;
  unsigned code = kHalfWidthKana[kana - 0xA1];
  // Voiced: ka to to (0xB6-0xC4) and ha to ho (0xCA-0xCE) are the next
  // code, u becomes vu. Semi-voiced: ha to ho are two codes on.
  if (next == 0xDE) {
    if ((kana >= 0xB6 && kana <= 0xC4) || (kana >= 0xCA && kana <= 0xCE)) {
      joined = true;
      return code + 1;
    }
    if (kana == 0xB3) {
      joined = true;
      return 0x2574;
    }
  } else if (next == 0xDF && kana >= 0xCA && kana <= 0xCE) {
    joined = true;
    return code + 2;
  }
  return code;
}

void ConvertToIso2022Jp(const char* source, std::string& destination) {
  destination.clear();
  const unsigned char* at = reinterpret_cast<const unsigned char*>(source);
  bool jis = false;
  for (;;) {
    unsigned char c = at[0];
    if (c == '\0') break;
    if (c < 0x80 && c != 0x1B) {
      destination += static_cast<char>(c);
      ++at;
      continue;
    }
    if (!jis) {
      destination += kToJis;
      jis = true;
    }
    // at[1] exists: at[0] is not the terminator. It may be the terminator.
    unsigned code;
    if (IsCp932Lead(c)) {
      unsigned char trail = at[1];
      code = ShiftJisToJis(c, trail);
      // A lead byte without a valid trail byte stands alone, so that the
      // byte after it (a line break, the terminator) is not swallowed.
      at += IsCp932Trail(trail) ? 2 : 1;
    } else if (c >= 0xA1 && c <= 0xDF) {
      bool joined;
      code = HalfWidthKanaToJis(c, at[1], joined);
      at += joined ? 2 : 1;
    } else {
      // 0x80, 0xA0, 0xFD to 0xFF: no character in code page 932. ESC: in
      // ISO-2022-JP it only ever switches the character set, and one from
      // the text would garble what follows it in the reader.
      code = 0;
      ++at;
    }
    if (code == 0) code = kGetaMark;
    destination += static_cast<char>(code >> 8);
    destination += static_cast<char>(code & 0xFF);
    if (at[0] < 0x80 && at[0] != 0x1B) {
      destination += kToAscii;
      jis = false;
    }
  }
}

std::string LimitLineLength(const std::string& text, size_t max) {
  std::string out;
  out.reserve(text.size() + text.size() / 64);
  size_t line = 0;  // octets on the current output line
  bool jis = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, kToJis) == 0 || text.compare(i, 3, kToAscii) == 0) {
      bool opens = text[i + 1] == '$';
      // A run starts only where its escape, a character and the closing
      // escape still fit.
      if (opens && !jis && line + 8 > max) {
        out += "\r\n";
        line = 0;
      }
      jis = opens;
      out.append(text, i, 3);
      line += 3;
      i += 3;
      continue;
    }
    if (text[i] == '\r' || text[i] == '\n') {
      // A bare CR or LF goes out as a line break as well (the mail text
      // is sent with CR LF everywhere), so it ends the line here too.
      out += text[i];
      line = 0;
      ++i;
      continue;
    }
    size_t width = jis && i + 1 < text.size() ? 2 : 1;
    // Room for the character and, inside a run, the escape that closes it.
    if (line + width + (jis ? 3 : 0) > max) {
      if (jis) out += kToAscii;
      out += "\r\n";
      line = 0;
      if (jis) {
        out += kToJis;
        line = 3;
      }
    }
    out.append(text, i, width);
    line += width;
    i += width;
  }
  return out;
}

}  // namespace kestrelon
