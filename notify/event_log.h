// The event log: one line appended per call to the file named by the bound
// file name while the bound switch is on. The settings store binds its
// record's Log and LogFileName, which it changes under Lock().
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace kestrelon {

class EventLog {
 public:
  // Where the switch and the file name live; nothing is written while
  // none is bound.
  static void Bind(const uint32_t* on, const char* fileName);
  // Appends one event line; message and status may be null.
  static void Write(const char* message, const char* status);
  // Appends the separator line and then the event line, in one write.
  static void WriteWithSeparator(const char* message, const char* status);
  // The process-wide lock held around each append and around each load of
  // Log and LogFileName.
  static std::mutex& Lock();
  // Appends text to an open log file in one write, keeping writers of other
  // processes out meanwhile. The caller holds Lock().
  static void AppendLocked(void* file, const std::string& text);
  // Appends text (a mail's record) to fileName in one write under the same
  // locks as every event line, whatever the bound switch says. A file that
  // cannot be opened costs the text and nothing else. Returns true when
  // the text was written.
  static bool AppendToFile(const char* fileName, const std::string& text);

 private:
  static void Append(bool separator, const char* message, const char* status);
};

}  // namespace kestrelon
