#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "notify/text_util.h"
#include "notify/iso2022jp.h"

using kestrelon::ConvertToIso2022Jp;
using kestrelon::ShiftJisToJis;

namespace {

std::string Convert(const std::string& source) {
  std::string out;
  ConvertToIso2022Jp(source.c_str(), out);
  return out;
}

const std::string J = "\x1b$B";  // to JIS X 0208
const std::string A = "\x1b(B";  // back to ASCII

}  // namespace

TEST(Iso2022Jp, ConvertsRunsOfDoubleByteCharacters) {
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
  } cases[] = {
      {"ascii unchanged", "Host down: 10.0.0.1\r\n", "Host down: 10.0.0.1\r\n"},
      {"one character", "\x82\xa0", J + "\x24\x22" + A},
      {"a, hiragana a, b", "a\x82\xa0" "b", "a" + J + "\x24\x22" + A + "b"},
      {"two runs split by a blank", "あ い", J + "\x24\x22" + A + " " + J + "\x24\x24" + A},
      {"lines", "監視\r\n応答\r\n",
       J + "\x34\x46\x3b\x6b" + A + "\r\n" + J + "\x31\x7e\x45\x7a" + A + "\r\n"},
      // Half-width katakana as their full-width forms, in the same run.
      {"half-width katakana", "\xb1\xb2", J + "\x25\x22\x25\x24" + A},
      {"double-byte then half-width", "あ\xb1", J + "\x24\x22\x25\x22" + A},
      {"single bytes that are no character", "\x80\xa0\xfd\xfe\xff",
       J + "\x22\x2e\x22\x2e\x22\x2e\x22\x2e\x22\x2e" + A},
      {"trail byte 0x9f boundary", "\x81\x9e\x81\x9f", J + "\x21\x7e" + "\x22\x21" + A},
      {"vendor row by arithmetic", "\x87\x40", J + "\x2d\x21" + A},
      {"NEC-selected IBM by arithmetic", "\xed\x40", J + "\x79\x21" + A},
      {"last code", "\xef\xfc", J + "\x7e\x7e" + A},
      // No JIS X 0208 code: the geta mark, and the text goes on.
      {"lead 0xF0 and up", "a\xf0\x40" "b", "a" + J + "\x22\x2e" + A + "b"},
      // The IBM extensions as the same character's code elsewhere in the
      // code page, as Windows and the browsers decode it back: an
      // NEC-selected IBM extension (ⅰ, 髙, 﨑), an NEC special character
      // (Ⅰ), a JIS X 0208 character (∵).
      {"IBM extension small roman one", "\xfa\x40あ", J + "\x7c\x71\x24\x22" + A},
      {"IBM extension 髙 and 﨑", "\xfb\xfc\xfa\xb1", J + "\x7c\x62\x79\x75" + A},
      {"IBM extension roman one", "\xfa\x4a", J + "\x2d\x35" + A},
      {"IBM extension because", "\xfa\x5b", J + "\x22\x68" + A},
      {"last IBM extension", "\xfc\x4b", J + "\x7c\x6e" + A},
      {"after the last IBM extension", "\xfc\x4c", J + "\x22\x2e" + A},
      {"user-defined", "\xf9\xfc", J + "\x22\x2e" + A},
      {"lead byte before a line break", "あ\x81\r\nb", J + "\x24\x22\x22\x2e" + A + "\r\nb"},
      {"lead byte last in the text", "x\x82", "x" + J + "\x22\x2e" + A},
      {"lead byte then 0x7f", "\x81\x7f", J + "\x22\x2e" + A + "\x7f"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.source), c.expected) << c.name;
}

// Every pair of bytes: a code exactly for a lead byte of rows 0x81-0x9F or
// 0xE0-0xEF with a trail byte, and the inverse arithmetic leads back to
// the pair, so that the codes 0x2121..0x7E7E are each reached once.
TEST(Iso2022Jp, ShiftJisArithmeticIsABijectionOntoJisX0208Codes) {
  int reached[0x7F][0x7F] = {};
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned trail = 0; trail < 256; ++trail) {
      unsigned code = ShiftJisToJis(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
      bool expected = ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF)) &&
                      ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC));
      ASSERT_EQ(code != 0, expected) << std::hex << lead << " " << trail;
      if (code == 0) continue;
      unsigned high = code >> 8, low = code & 0xFF;
      ASSERT_TRUE(high >= 0x21 && high <= 0x7E && low >= 0x21 && low <= 0x7E);
      ++reached[high][low];
      // JIS to Shift-JIS, written the other way round.
      unsigned s1 = (high + 1) / 2 + (high <= 0x5E ? 0x70 : 0xB0);
      unsigned s2 = (high % 2 == 1) ? low + (low <= 0x5F ? 0x1F : 0x20) : low + 0x7E;
      ASSERT_EQ(s1, lead);
      ASSERT_EQ(s2, trail);
    }
  }
  for (unsigned high = 0x21; high <= 0x7E; ++high)
    for (unsigned low = 0x21; low <= 0x7E; ++low) ASSERT_EQ(reached[high][low], 1);
}

TEST(Iso2022Jp, AlternatingTextGrowsToThreeTimesPlusTwo) {
  // Starts and ends with a double-byte character: each one costs its
  // two escape sequences.
  std::string source = "あ";
  for (int i = 0; i < 1000; ++i) source += "aあ";
  std::string out = Convert(source);
  EXPECT_EQ(out.size(), 3 * source.size() + 2);
  // A full mail body of the same kind.
  source = "あ";
  while (source.size() + 3 < kestrelon::kMailBodyCap) source += "aあ";
  EXPECT_EQ(Convert(source).size(), 3 * source.size() + 2);
}

TEST(Iso2022Jp, NeverReadsPastTheTerminator) {
  // Exactly sized heap blocks, so that a read past the NUL is caught by
  // the address sanitizer in the native build.
  const char* sources[] = {"\x82", "a\x81", "\xf0", "\x82\xa0\x82"};
  for (const char* s : sources) {
    size_t n = std::strlen(s) + 1;
    std::unique_ptr<char[]> block(new char[n]);
    std::memcpy(block.get(), s, n);
    std::string out;
    ConvertToIso2022Jp(block.get(), out);
    EXPECT_EQ(out.substr(out.size() - 3), A) << "ends in ASCII mode";
  }
}

TEST(Iso2022Jp, OutputIsSevenBitAndEndsInAsciiForAnyShiftJisText) {
  // Every double-byte pair followed by every kind of next byte.
  std::string source;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      source += static_cast<char>(lead);
      source += static_cast<char>(trail);
      if (trail % 7 == 0) source += ' ';
    }
  }
  source += "あ";
  std::string out = Convert(source);
  for (unsigned char c : out) ASSERT_LT(c, 0x80);
  EXPECT_EQ(out.substr(out.size() - 3), A);
  EXPECT_EQ(out.find('\0'), std::string::npos);
}
