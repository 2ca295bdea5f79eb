#include "notify/event_log.h"

#include <windows.h>

#include <string>

#include "notify/log_line.h"

namespace kestrelon {

namespace {
const uint32_t* BoundSwitch = nullptr;
const char* BoundFileName = nullptr;
}  // namespace

void EventLog::Bind(const uint32_t* on, const char* fileName) {
  std::lock_guard<std::mutex> hold(Lock());
  BoundSwitch = on;
  BoundFileName = fileName;
}

std::mutex& EventLog::Lock() {
  static std::mutex lock;
  return lock;
}

void EventLog::Write(const char* message, const char* status) {
  Append(false, message, status);
}

void EventLog::WriteWithSeparator(const char* message, const char* status) {
  Append(true, message, status);
}

void EventLog::AppendLocked(void* file, const std::string& text) {
  // Append access alone is not enough where the end of the file is looked
  // up apart from the write (Wine does so), so writers in other processes
  // are also kept out by a lock on one byte far past any real end of file,
  // which every writer of the log takes first.
  OVERLAPPED region{};
  region.Offset = 0;
  region.OffsetHigh = 0x7FFFFFFF;
  BOOL locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (locked) UnlockFileEx(file, 0, 1, 0, &region);
}

bool EventLog::AppendToFile(const char* fileName, const std::string& text) {
  HANDLE file = CreateFileA(fileName, FILE_READ_DATA | FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  {
    // One write under the same locks as every event log line, so that the
    // text never interleaves with a line of another writer.
    std::lock_guard<std::mutex> hold(Lock());
    AppendLocked(file, text);
  }
  CloseHandle(file);
  return true;
}

void EventLog::Append(bool separator, const char* message, const char* status) {
  std::lock_guard<std::mutex> hold(Lock());
  if (BoundSwitch == nullptr || *BoundSwitch == 0 || BoundFileName == nullptr ||
      BoundFileName[0] == '\0')
    return;

  // Append-only access makes every write land at the end of the file, so a
  // line written by another process at the same moment is never overwritten.
  HANDLE file = CreateFileA(BoundFileName, FILE_READ_DATA | FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;

  SYSTEMTIME now;
  GetLocalTime(&now);
  LogStamp stamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  std::string text;
  if (separator) text = kLogSeparator;
  text += FormatLogLine(stamp, message, status);

  // One write per call, so that the separator and its start line, and every
  // line, arrive whole.
  AppendLocked(file, text);
  CloseHandle(file);
}

}  // namespace kestrelon
