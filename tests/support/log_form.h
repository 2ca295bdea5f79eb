// The shape every event log file must keep, whatever a server or another
// thread did: separator lines, event lines, and mail transcript records,
// each ending with CR LF, none glued to another, no NUL byte anywhere.
#pragma once

#include <string>

namespace testing_support {

constexpr char kLogSeparatorLine[] =
    "-------------------\t--------------------------------------------------\t"
    "------------------------------\r\n";

// True when text holds "YYYY/MM/DD hh:mm:ss" followed by a TAB at at.
inline bool StampAt(const std::string& text, size_t at) {
  static const char shape[] = "9999/99/99 99:99:99\t";
  if (at + sizeof shape - 1 > text.size()) return false;
  for (size_t i = 0; i + 1 < sizeof shape; ++i) {
    char c = text[at + i];
    if (shape[i] == '9' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

// A stamp anywhere but at the start means a line that begins in the middle
// of another one.
inline bool StampInside(const std::string& line) {
  for (size_t at = 1; at < line.size(); ++at) {
    if (StampAt(line, at)) return true;
  }
  return false;
}

// The fault of the first line that breaks the shape, with its number, or
// the empty text when the whole file is well-formed. Rules:
// - the file ends with CR LF (or is empty); every CR is followed by LF and
//   every LF follows a CR; there is no NUL byte;
// - a line is the 103-byte separator, or an event line: date, space, time,
//   TAB, a message column of at least 50 bytes, TAB, a status of at least
//   one byte, CR LF, at most 1024 bytes in all;
// - an event line whose column is the mail label starts a mail transcript
//   record: the lines after it up to the next separator or event line
//   belong to it, and the record (first line included) is at most 1023
//   bytes.
inline std::string LogFault(const std::string& text) {
  if (text.find('\0') != std::string::npos)
    return "NUL byte at offset " + std::to_string(text.find('\0'));
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
      return "CR without LF at offset " + std::to_string(i);
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      return "LF without CR at offset " + std::to_string(i);
  }
  if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0))
    return "the file does not end with CR LF";

  static const std::string mailColumn = "通知メールの送信" + std::string(34, ' ');
  bool inRecord = false;
  size_t recordBytes = 0;
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at) + 2;
    std::string line = text.substr(at, end - at);
    at = end;
    ++number;
    std::string where = "line " + std::to_string(number) + ": ";
    if (line == kLogSeparatorLine) {
      inRecord = false;
      continue;
    }
    if (StampAt(line, 0)) {
      size_t tab = line.find('\t', 20);
      if (tab == std::string::npos) return where + "event line without a status column";
      if (tab - 20 < 50) return where + "message column shorter than 50 bytes";
      std::string status = line.substr(tab + 1, line.size() - 2 - (tab + 1));
      if (status.empty()) return where + "event line with an empty status";
      if (line.size() > 1024) return where + "event line longer than 1024 bytes";
      if (StampInside(line)) return where + "another line glued into an event line";
      inRecord = line.compare(20, tab - 20, mailColumn) == 0;
      if (inRecord && status != "SUCCESS" && status != "FAILED")
        return where + "mail record with the status " + status;
      recordBytes = line.size();
      continue;
    }
    if (!inRecord) return where + "neither separator, event line nor part of a mail record";
    recordBytes += line.size();
    if (recordBytes > 1023) return where + "mail record longer than 1023 bytes";
    if (StampInside(line)) return where + "another line glued into a mail record";
  }
  return "";
}

}  // namespace testing_support
