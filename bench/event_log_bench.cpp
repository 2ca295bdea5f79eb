// event_log_bench THREADS LINES REPETITIONS PATH: appends LINES event lines
// to the file PATH, first from THREADS threads through EventLog::Write
// (open, append, close per line), then from one plain loop (one open, one
// WriteFile per line, one close) with the same line text, and prints per
// repetition:
//   rep LOG_US PLAIN_US LOG_BYTES PLAIN_BYTES LINE_BYTES
// The byte counts let the caller check that every line arrived whole.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings.h"
#include "notify/text_util.h"
#include "notify/event_log.h"
#include "notify/log_line.h"

using namespace kestrelon;

namespace {

const char kMessage[] = "127.0.0.1 ホスト応答";
const char kStatus[] = "SUCCESS";

struct Share {
  HANDLE go;
  long lines;
};

DWORD WINAPI Writer(LPVOID parameter) {
  Share* share = static_cast<Share*>(parameter);
  WaitForSingleObject(share->go, INFINITE);
  for (long i = 0; i < share->lines; ++i) EventLog::Write(kMessage, kStatus);
  return 0;
}

long long FileBytes(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: event_log_bench THREADS LINES REPETITIONS PATH\n");
    return 2;
  }
  long threads = std::strtol(argv[1], nullptr, 10);
  long lines = std::strtol(argv[2], nullptr, 10);
  long repetitions = std::strtol(argv[3], nullptr, 10);
  const char* path = argv[4];
  if (threads < 1 || lines < threads || repetitions < 1) return 2;
  lines -= lines % threads;

  Settings.Log = 1;
  CopyText(Settings.LogFileName, sizeof Settings.LogFileName, path);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  auto us = [&](LARGE_INTEGER a, LARGE_INTEGER b) {
    return static_cast<long long>((b.QuadPart - a.QuadPart) * 1000000 / frequency.QuadPart);
  };

  for (long rep = 0; rep < repetitions; ++rep) {
    DeleteFileA(path);
    Share share{CreateEventA(nullptr, TRUE, FALSE, nullptr), lines / threads};
    std::vector<HANDLE> running;
    for (long t = 0; t < threads; ++t) {
      HANDLE thread = CreateThread(nullptr, 0, Writer, &share, 0, nullptr);
      if (thread != nullptr) running.push_back(thread);
    }
    if (static_cast<long>(running.size()) != threads) {
      std::printf("could not start the writers\n");
      return 1;
    }
    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    SetEvent(share.go);
    WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, INFINITE);
    QueryPerformanceCounter(&stop);
    for (HANDLE thread : running) CloseHandle(thread);
    CloseHandle(share.go);
    long long logUs = us(start, stop);
    long long logBytes = FileBytes(path);

    // The plain loop stamps and lays out each line as EventLog::Write does,
    // so that only the handling of the file differs.
    DeleteFileA(path);
    std::string line;
    QueryPerformanceCounter(&start);
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::printf("could not open %s\n", path);
      return 1;
    }
    for (long i = 0; i < lines; ++i) {
      SYSTEMTIME now;
      GetLocalTime(&now);
      line = FormatLogLine(
          LogStamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond},
          kMessage, kStatus);
      DWORD written = 0;
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    CloseHandle(file);
    QueryPerformanceCounter(&stop);
    long long plainUs = us(start, stop);
    std::printf("rep %lld %lld %lld %lld %lu\n", logUs, plainUs, logBytes, FileBytes(path),
                static_cast<unsigned long>(line.size()));
    std::fflush(stdout);
  }
  DeleteFileA(path);
  return 0;
}
