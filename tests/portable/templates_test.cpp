#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/templates.h"
#include "notify/text_util.h"

using kestrelon::ExpandTemplatesWith;
using kestrelon::ReplaceToken;
using kestrelon::TemplateTime;

namespace {

const TemplateTime kMarch5 = {2007, 3, 5, 9, 5, 3};

// Expands text in a buffer of cap bytes followed by guard bytes that must
// stay untouched.
std::string Expand(const std::string& text, size_t cap, const char* host,
                   const TemplateTime& when = kMarch5) {
  const size_t guard = 64;
  std::vector<char> buffer(cap + guard, '\x5A');
  EXPECT_LT(text.size(), cap) << "fixture must fit its buffer";
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  ExpandTemplatesWith(buffer.data(), cap, host, when);
  for (size_t i = cap; i < cap + guard; ++i)
    EXPECT_EQ(buffer[i], '\x5A') << "written past the capacity at " << i;
  EXPECT_NE(std::memchr(buffer.data(), '\0', cap), nullptr) << "not terminated";
  return std::string(buffer.data());
}

// The three passes done with ReplaceToken itself, in a buffer that is
// always large enough; longest is the longest text between the passes.
std::string ExpandByReplaceToken(const std::string& text, const std::string& host,
                                 size_t* longest) {
  *longest = text.size();
  std::vector<char> buffer(8192);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  const char* tokens[] = {"%host%", "%date%", "%time%"};
  const char* values[] = {host.c_str(), "2007/3/5", "9:05:03"};
  for (int i = 0; i < 3; ++i) {
    size_t position = 0;
    while (ReplaceToken(tokens[i], values[i], buffer.data(), buffer.size(), &position) != 0) {
    }
    *longest = std::max(*longest, std::strlen(buffer.data()));
  }
  return std::string(buffer.data());
}

bool EndsInsideDoubleByte(const std::string& s) {
  return kestrelon::Cp932Prefix(s.data(), s.size(), s.size()) != s.size();
}

}  // namespace

TEST(ExpandTemplates, ReplacesTokensAsTheNoticesUseThem) {
  struct Case {
    const char* text;
    const char* host;
    const char* expected;
  } cases[] = {
      {"%host% サーバからの応答がありません\r\n検出日時 : %date% %time%\r\n", "192.168.0.1",
       "192.168.0.1 サーバからの応答がありません\r\n検出日時 : 2007/3/5 9:05:03\r\n"},
      {"%host% と %host%", "gw", "gw と gw"},
      {"%host%%host%", "a", "aa"},
      {"%HOST% %host %Host% %host", "gw", "%HOST% %host %Host% %host"},
      {"100% 到達 %%host%%", "gw", "100% 到達 %gw%"},
      {"%host%", "%host%", "%host%"},                 // inserted once, the pass ends
      {"[%host%]", "at %date%", "[at 2007/3/5]"},      // the date pass sees the host
      {"[%host%]", "", "[]"},                          // between passes: empty host
      {"テキスト", "gw", "テキスト"},
      {"", "gw", ""},
      {"%date%%time%%date%", "", "2007/3/59:05:032007/3/5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text, 1024, c.host), c.expected) << c.text;
}

// The date keeps its unpadded form; minutes and seconds take two digits,
// so that 20:46:01 is not read as 20:46:1 (a tenth of a minute later).
TEST(ExpandTemplates, DateUnpaddedTimeWithTwoDigitMinutesAndSeconds) {
  EXPECT_EQ(Expand("%date% %time%", 64, "", {2024, 12, 31, 23, 59, 0}), "2024/12/31 23:59:00");
  EXPECT_EQ(Expand("%date% %time%", 64, "", {2001, 1, 1, 0, 0, 0}), "2001/1/1 0:00:00");
  EXPECT_EQ(Expand("%date% %time%", 64, "", {2026, 12, 16, 20, 46, 1}), "2026/12/16 20:46:01");
}

TEST(ReplaceToken, ContinuesAfterTheInsertedValueAndReportsWhetherItFoundOne) {
  char text[64] = "x%host%y%host%";
  size_t position = 0;
  ASSERT_EQ(ReplaceToken("%host%", "%host%", text, sizeof text, &position), 1);
  EXPECT_STREQ(text, "x%host%y%host%");
  EXPECT_EQ(position, 7u);
  ASSERT_EQ(ReplaceToken("%host%", "ab", text, sizeof text, &position), 1);
  EXPECT_STREQ(text, "x%host%yab");
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(ReplaceToken("%host%", "ab", text, sizeof text, &position), 0);
  EXPECT_STREQ(text, "x%host%yab");
}

// What does not fit is cut from the end: the text up to the capacity is
// kept and stays terminated.
TEST(ExpandTemplates, KeepsTheTextUpToTheCapacityWhenTheResultWouldNotFit) {
  EXPECT_EQ(Expand("ab%host%cd", 11, "HOSTNAME"), "abHOSTNAME");
  EXPECT_EQ(Expand("ab%host%cd", 12, "HOSTNAME"), "abHOSTNAMEc");
  // Tokens in what is kept are still replaced after an earlier cut.
  EXPECT_EQ(Expand("%date%%host%....", 18, "0123456789"), "2007/3/5012345678");
  // A double-byte character is never split by the cut.
  EXPECT_EQ(Expand("%host%x", 8, "ああああ"), "あああ");
  EXPECT_EQ(Expand("x%host%", 8, "ああああ"), "xあああ");
  // The smallest buffers.
  EXPECT_EQ(Expand("", 1, "host"), "");
}

TEST(ExpandTemplates, NeverWritesPastTheBufferWhateverTheTextAndHost) {
  std::mt19937 random(20070305);
  const char* pieces[] = {"%host%", "%date%", "%time%", "%", "ho", "あ", "ｱ", "\r\n", "x",
                          "%host", "%%"};
  for (int round = 0; round < 3000; ++round) {
    size_t cap = 1 + random() % 80;
    std::string text, host;
    while (true) {
      std::string piece = pieces[random() % (sizeof pieces / sizeof *pieces)];
      if (text.size() + piece.size() >= cap) break;
      text += piece;
    }
    for (size_t n = random() % 6; n > 0; --n) host += pieces[random() % (sizeof pieces / sizeof *pieces)];
    std::string result = Expand(text, cap, host.c_str());
    ASSERT_LT(result.size(), cap);
    size_t longest = 0;
    std::string whole = ExpandByReplaceToken(text, host, &longest);
    if (longest < cap)
      ASSERT_EQ(result, whole) << text << " / " << host;
    else
      ASSERT_LE(result.size() + 1, cap);
    ASSERT_FALSE(EndsInsideDoubleByte(result)) << text << " / " << host;
  }
}

TEST(ExpandTemplates, AFullMailBodyOfTokensExpandsInTheMailBuffer) {
  // 262144 bytes is the mail body's capacity; a body made of nothing but
  // tokens must still expand (and stay inside the buffer).
  const size_t cap = kestrelon::kMailBodyCap;
  std::string text;
  while (text.size() + 6 < cap) text += "%date%";
  std::string result = Expand(text, cap, "");
  ASSERT_EQ(result.size(), cap - 1);
  EXPECT_EQ(result.substr(0, 16), "2007/3/52007/3/5");
}

TEST(ExpandTemplates, RoundTripTimeComesFirstAndAnEntryIsNeverTakenForAToken) {
  struct Case {
    const char* text;
    const char* host;
    const char* rtt;
    const char* expanded;
  };
  const Case cases[] = {
      {"%host% 復旧 (%rtt%) %time%", "[fd00::2]:3389", "3 ms", "[fd00::2]:3389 復旧 (3 ms) 9:05:03"},
      {"%rtt%/%rtt%", "gw", "<1 ms", "<1 ms/<1 ms"},
      {"[%rtt%]", "gw", nullptr, "[-]"},
      // A host written with a zone stays as written.
      {"%host%", "fe80::1%3", "1 ms", "fe80::1%3"},
      // Without the value "%rtt%" is left to the text.
      {"%RTT% %rtt", "gw", "1 ms", "%RTT% %rtt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char text[256];
    std::snprintf(text, sizeof text, "%s", c.text);
    ExpandTemplatesWith(text, sizeof text, c.host, kMarch5, c.rtt);
    EXPECT_STREQ(text, c.expanded);
  }
  // Cut to the buffer like every token.
  char small[8] = "%rtt%";
  ExpandTemplatesWith(small, sizeof small, "gw", kMarch5, "123456789 ms");
  EXPECT_STREQ(small, "1234567");
}
