// The event log: one line appended per call to the file named by
// Settings.LogFileName while Settings.Log is on.
#pragma once

#include <mutex>
#include <string>

namespace kestrelon {

class EventLog {
 public:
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

 private:
  static void Append(bool separator, const char* message, const char* status);
};

}  // namespace kestrelon
