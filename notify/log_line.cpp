#include "notify/log_line.h"

#include <cstdio>
#include <cstring>

#include "notify/text_util.h"

namespace kestrelon {

const char kLogSeparator[] =
    "-------------------\t"
    "--------------------------------------------------\t"
    "------------------------------\r\n";
static_assert(sizeof(kLogSeparator) - 1 == kLogSeparatorLength, "separator is 103 bytes");

std::string FormatLogLine(const LogStamp& when, const char* message, const char* status) {
  // Each formatted piece holds at most 1023 bytes, like the fixed buffers
  // the lines have always been built in.
  char column[1024];
  const char* text = message ? message : " ";
  if (status)
    std::snprintf(column, sizeof column, "%-50s\t%s", text, status);
  else
    std::snprintf(column, sizeof column, "%-50s\t ", text);

  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d\t", when.year, when.month,
                when.day, when.hour, when.minute, when.second);

  std::string line(stamp);
  size_t room = kLogLineMax - 2 - line.size();
  // snprintf may have cut the column inside a double-byte character, so the
  // cut is made again on a character boundary.
  size_t columnLength = std::strlen(column);
  line.append(column, Cp932Prefix(column, columnLength, room < 1023 ? room : 1023));
  line += "\r\n";
  return line;
}

}  // namespace kestrelon
