// Event line layout from arbitrary message and status texts: at most 1024
// bytes, always ending in CR LF, exactly the documented layout whenever it
// fits, and cut on a character boundary when it does not.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "notify/text_util.h"
#include "fuzz_input.h"
#include "notify/log_line.h"

using namespace kestrelon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t flags = input.Byte();
  LogStamp when{};
  const bool plainClock = !(flags & 4);
  if (plainClock) {
    when = {1980 + input.Byte(), 1 + input.Byte() % 12, 1 + input.Byte() % 31,
            input.Byte() % 24, input.Byte() % 60, input.Byte() % 60};
  } else {
    when = {input.Int(), input.Int(), input.Int(), input.Int(), input.Int(), input.Int()};
  }
  const std::string status = UpToNul(input.Take(input.Word() % 1500));
  const std::string message = UpToNul(input.Rest());
  const char* messageArg = (flags & 1) ? nullptr : message.c_str();
  const char* statusArg = (flags & 2) ? nullptr : status.c_str();

  const std::string line = FormatLogLine(when, messageArg, statusArg);
  FUZZ_CHECK(line.size() >= 2 && line.size() <= kLogLineMax);
  FUZZ_CHECK(line.compare(line.size() - 2, 2, "\r\n") == 0);
  FUZZ_CHECK(line.find('\0') == std::string::npos);
  if (!plainClock) return 0;

  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d\t", when.year, when.month,
                when.day, when.hour, when.minute, when.second);
  std::string column = messageArg ? message : " ";
  if (column.size() < 50) column.append(50 - column.size(), ' ');
  std::string text = column + "\t" + (statusArg ? status : " ");
  // A lead byte left alone at the end would take the CR for its trail byte
  // in a reader: it is never written.
  text.resize(Cp932Prefix(text.data(), text.size(), text.size()));
  std::string expected = std::string(stamp) + text;
  const std::string body = line.substr(0, line.size() - 2);
  if (expected.size() + 2 <= kLogLineMax) {
    FUZZ_CHECK(body == expected);
  } else {
    // Cut: a prefix of the full line that fills it, ending on a character
    // boundary of the message column.
    FUZZ_CHECK(expected.compare(0, body.size(), body) == 0);
    FUZZ_CHECK(body.size() + 3 >= kLogLineMax);
    const size_t stampLength = std::string(stamp).size();
    FUZZ_CHECK(Cp932Prefix(body.data() + stampLength, body.size() - stampLength,
                           body.size() - stampLength) == body.size() - stampLength);
  }
  return 0;
}
