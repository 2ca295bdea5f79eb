#include <gtest/gtest.h>

#include <cstring>

#include "notify/text_util.h"

using kestrelon::CopyText;
using kestrelon::Cp932Prefix;
using kestrelon::ParseUnsigned;

TEST(ParseUnsigned, ReadsStoredNumbersTheWayTheFileAlwaysWasRead) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"60", 60},
      {"0", 0},
      {"", 0},
      {"abc", 0},
      {"  42", 42},
      {"\t7", 7},
      {"12abc", 12},
      {"3600 seconds", 3600},
      {"1.5", 1},
      {"-1", 4294967295u},
      {"-2", 4294967294u},
      {"+8", 8},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999999999999", 4294967295u},
      {"0099", 99},
      {"- 1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUnsigned(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(ParseUnsigned(nullptr), 0u);
}

TEST(CopyText, CutsAtCapacityWithoutSplittingADoubleByteCharacter) {
  char out[6];
  EXPECT_EQ(CopyText(out, sizeof out, "abcdefgh"), 5u);
  EXPECT_STREQ(out, "abcde");

  // "aあい" in code page 932: 61 82 A0 82 A2. Five bytes fit exactly.
  EXPECT_EQ(CopyText(out, sizeof out, "aあい"), 5u);
  EXPECT_STREQ(out, "aあい");

  // "abあい" needs six bytes; the second character must go whole.
  EXPECT_EQ(CopyText(out, sizeof out, "abあい"), 4u);
  EXPECT_STREQ(out, "abあ");

  EXPECT_EQ(CopyText(out, sizeof out, nullptr), 0u);
  EXPECT_STREQ(out, "");
}

TEST(Cp932Prefix, TreatsTrailBytesThatLookLikeLeadBytesAsTrailBytes) {
  // "ソ" is 83 5C and "表" is 95 5C: the trail byte is a backslash; "院" is
  // 89 40. A run of such characters must be walked from the start.
  const char* text = "ソ表院";
  ASSERT_EQ(std::strlen(text), 6u);
  EXPECT_EQ(Cp932Prefix(text, 6, 6), 6u);
  EXPECT_EQ(Cp932Prefix(text, 6, 5), 4u);
  EXPECT_EQ(Cp932Prefix(text, 6, 3), 2u);
  // A lead byte left alone at the end is dropped.
  EXPECT_EQ(Cp932Prefix("ab\x82", 3, 3), 2u);
}
