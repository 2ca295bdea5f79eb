// Layout of the event log's lines. No Windows calls, so the layout builds
// and is tested natively too.
#pragma once

#include <cstddef>
#include <string>

namespace kestrelon {

struct LogStamp {
  int year, month, day, hour, minute, second;
};

// 19 hyphens, TAB, 50 hyphens, TAB, 30 hyphens, CR LF: 103 bytes.
extern const char kLogSeparator[];
constexpr size_t kLogSeparatorLength = 103;

// Longest event line, CR LF included.
constexpr size_t kLogLineMax = 1024;

// One event line: "YYYY/MM/DD hh:mm:ss<TAB>message padded to 50 bytes<TAB>
// status<CR><LF>". A missing message is one space, a missing status is one
// space. Text beyond the limit is cut from the message column and status
// (never inside a double-byte character); CR LF is always kept.
std::string FormatLogLine(const LogStamp& when, const char* message, const char* status);

}  // namespace kestrelon
