/*
 * Pins the exact bytes that FormatLogLine returns: a stamp and TAB of 20 bytes, the message padded
 * with spaces to 50 bytes, a TAB, the status and CR LF. The tests go from ordinary layouts and
 * null arguments to lines that hit the 1024-byte limit. Widths count bytes, so the Japanese
 * literals must compile to two bytes a character for the expected padding to hold.
 */
#include <gtest/gtest.h>

#include <string>

#include "notify/log_line.h"

using kestrelon::FormatLogLine;
using kestrelon::LogStamp;

namespace {

const LogStamp kStamp{2007, 8, 13, 9, 5, 3};
const std::string kPrefix = "2007/08/13 09:05:03\t";

}  // namespace

TEST(LogLine, LayoutByteForByte) {
  const std::string fifty(50, 'x'), sixtyOne(61, 'y');
  struct Case {
    const char* message;
    const char* status;
    std::string column;
  } cases[] = {
      // "Kestrelon停止" is 13 bytes: 37 spaces before the TAB.
      {"Kestrelon停止", "SUCCESS", "Kestrelon停止" + std::string(37, ' ') + "\tSUCCESS"},
      {"abc", nullptr, "abc" + std::string(47, ' ') + "\t "},
      {nullptr, nullptr, std::string(50, ' ') + "\t "},
      {nullptr, "ERROR", std::string(50, ' ') + "\tERROR"},
      {"", "", std::string(50, ' ') + "\t"},
      {fifty.c_str(), "FAILED", fifty + "\tFAILED"},
      {sixtyOne.c_str(), "FAILED", sixtyOne + "\tFAILED"},
      {"監視ホスト 1", "127.0.0.1", "監視ホスト 1" + std::string(38, ' ') + "\t127.0.0.1"},
  };
  for (const Case& c : cases) {
    std::string line = FormatLogLine(kStamp, c.message, c.status);
    EXPECT_EQ(line, kPrefix + c.column + "\r\n") << (c.message ? c.message : "(none)");
  }
}

TEST(LogLine, SingleDigitFieldsGetLeadingZeros) {
  LogStamp stamp{2026, 1, 2, 0, 0, 0};
  EXPECT_EQ(FormatLogLine(stamp, "a", "b").substr(0, 20), "2026/01/02 00:00:00\t");
}

TEST(LogLine, SeparatorIs103Bytes) {
  std::string sep = kestrelon::kLogSeparator;
  EXPECT_EQ(sep.size(), 103u);
  EXPECT_EQ(sep, std::string(19, '-') + "\t" + std::string(50, '-') + "\t" +
                     std::string(30, '-') + "\r\n");
}

TEST(LogLine, LongMessageIsCutToTheLineLimitAndKeepsCrLf) {
  // With 1000 bytes of message the full line would be 20 + 1000 + 1 + 6 + 2 = 1029 bytes, so the
  // cut falls inside the status; from 1003 on it falls inside the message.
  for (size_t length : {1000u, 1001u, 1002u, 1003u, 1023u, 1024u, 5000u}) {
    std::string line = FormatLogLine(kStamp, std::string(length, 'm').c_str(), "FAILED");
    EXPECT_LE(line.size(), 1024u) << length;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << length;
    EXPECT_EQ(line.find('\r'), line.size() - 2) << length;
  }
  // 20 bytes of stamp, 1002 of column, CR LF: exactly 1024.
  EXPECT_EQ(FormatLogLine(kStamp, std::string(3000, 'm').c_str(), nullptr).size(), 1024u);
}

TEST(LogLine, CutNeverSplitsADoubleByteCharacter) {
  // Odd offsets of "あ" against the cut point, whichever parity wins.
  for (size_t pad : {0u, 1u}) {
    std::string message(pad, 'a');
    for (int i = 0; i < 600; ++i) message += "あ";
    std::string line = FormatLogLine(kStamp, message.c_str(), "FAILED");
    std::string column = line.substr(kPrefix.size(), line.size() - kPrefix.size() - 2);
    // Of the 1200 bytes of message 1002 fit. With pad 0 that is 501 whole characters; with pad 1
    // one byte cannot be used.
    EXPECT_EQ((column.size() - pad) % 2, 0u) << pad;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  }
}
