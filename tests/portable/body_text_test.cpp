/*
 * Feeds byte strings to ClassifyBodyText and compares the encoding it reports, then checks how
 * many leading bytes ByteOrderMarkLength gives for an encoding. The bytes go through Classify, and
 * Name turns expected and actual results into words for the failure message. Code page 932 is the
 * fallback: plain ASCII, empty input and malformed UTF-8 come out as Cp932.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/body_text.h"

using kestrelon::BodyEncoding;
using kestrelon::ByteOrderMarkLength;
using kestrelon::ClassifyBodyText;

namespace {

// The size goes along with the pointer, so NUL bytes inside the string count as content. The
// default for cut stands for a text that was read to its end.
BodyEncoding Classify(const std::string& bytes, bool cut = false) {
  return ClassifyBodyText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), cut);
}

const char* Name(BodyEncoding e) {
  switch (e) {
    case BodyEncoding::Cp932: return "Cp932";
    case BodyEncoding::Utf8: return "Utf8";
    case BodyEncoding::Utf8Bom: return "Utf8Bom";
    case BodyEncoding::Utf16Le: return "Utf16Le";
  }
  return "?";
}

}  // namespace

// The literals without a prefix are code page 932 (the build's execution
// character set); u8 ones are UTF-8 as Notepad saves them.
TEST(BodyText, TellsNotepadsEncodingsFromCodePage932) {
  // Initialising a std::string this way needs u8 literals made of char, as they are before C++20.
  const std::string utf8 = u8"%host% サーバからの応答がありません\r\n検出日時 : %date% %time%\r\n";
  const std::string bom = "\xEF\xBB\xBF" + utf8;
  struct Case {
    const char* what;
    std::string bytes;
    BodyEncoding expected;
  } cases[] = {
      {"UTF-8 without BOM", utf8, BodyEncoding::Utf8},
      {"UTF-8 with BOM", bom, BodyEncoding::Utf8Bom},
      {"UTF-8 BOM alone", "\xEF\xBB\xBF", BodyEncoding::Utf8Bom},
      {"UTF-16LE with BOM", std::string("\xFF\xFE%\0h\0", 6), BodyEncoding::Utf16Le},
      {"the dialogs' default text", "%host% サーバからの応答がありません\r\n検出日時 : %date% %time%\r\n",
       BodyEncoding::Cp932},
      {"second-level kanji", "鑑定書の蹟と鬱蒼たる薔薇", BodyEncoding::Cp932},
      {"half-width katakana", "ｻｰﾊﾞ ｵｳﾄｳ ﾅｼ", BodyEncoding::Cp932},
      {"kanji whose bytes start a UTF-8 character", "閲覧 遠隔 監視", BodyEncoding::Cp932},
      {"ASCII only", "host %host% down\r\n", BodyEncoding::Cp932},
      {"empty", "", BodyEncoding::Cp932},
      {"overlong NUL", "a\xC0\x80", BodyEncoding::Cp932},
      {"overlong three-byte form", "\xE0\x80\xAF", BodyEncoding::Cp932},
      {"a surrogate", "\xED\xA0\x80", BodyEncoding::Cp932},
      {"above U+10FFFF", "\xF4\x90\x80\x80", BodyEncoding::Cp932},
      {"a four-byte character", "\xF0\x9F\x98\x80", BodyEncoding::Utf8},
      {"a lone continuation byte", "abc\x80", BodyEncoding::Cp932},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(Name(Classify(c.bytes)), Name(c.expected)) << c.what;
}

TEST(BodyText, ACharacterBrokenOffByTheReadCountsOnlyWhenTheReadWasCut) {
  std::string text = u8"障害";
  // In UTF-8 the text is E9 9A 9C E5 AE B3; dropping B3 leaves one whole character and two bytes
  // of the next.
  text.pop_back();
  EXPECT_EQ(Classify(text, true), BodyEncoding::Utf8);
  EXPECT_EQ(Classify(text, false), BodyEncoding::Cp932);
  // A fault before the end is one whatever the cut.
  EXPECT_EQ(Classify("\xE9\x9A" "a" + std::string(u8"害"), true), BodyEncoding::Cp932);
}

TEST(BodyText, ByteOrderMarksAreSkipped) {
  EXPECT_EQ(ByteOrderMarkLength(BodyEncoding::Utf8Bom), 3u);
  EXPECT_EQ(ByteOrderMarkLength(BodyEncoding::Utf16Le), 2u);
  // An encoding without a mark gives 0, so no byte of the text itself is skipped.
  EXPECT_EQ(ByteOrderMarkLength(BodyEncoding::Utf8), 0u);
  EXPECT_EQ(ByteOrderMarkLength(BodyEncoding::Cp932), 0u);
}
