// run_monitor: runs the service build's monitor as the service would, on
// the settings of the Windows directory, until it stops itself or a line
// on standard input asks for a control:
//   pause | continue | stop   (the end of the input is a stop)
// Prints "stopped" once the monitor thread has ended.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/monitor.h"

using namespace kestrelon;

namespace {

// Plays the service control handler: controls come on a thread of their own.
DWORD WINAPI Controls(LPVOID) {
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    if (std::strcmp(line, "pause") == 0 && MonitorRunning && !MonitorPaused) {
      PauseMonitor();
    } else if (std::strcmp(line, "continue") == 0 && MonitorRunning && MonitorPaused) {
      ContinueMonitor();
    } else if (std::strcmp(line, "stop") == 0) {
      break;
    }
  }
  StopMonitor();
  return 0;
}

}  // namespace

int main() {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (StopEvent == nullptr || StartMonitor() == 0) {
    std::printf("start failed\n");
    return 1;
  }
  HANDLE controls = CreateThread(nullptr, 0, Controls, nullptr, 0, nullptr);
  WaitForSingleObject(StopEvent, INFINITE);
  int ended = WaitForSingleObject(MonitorThreadHandle, 30000) == WAIT_OBJECT_0;
  std::printf(ended ? "stopped\n" : "the monitor thread did not end\n");
  std::fflush(stdout);
  CloseHandle(MonitorThreadHandle);
  MonitorThreadHandle = nullptr;
  // StopEvent stays open until the process ends: the controls thread may
  // still be reading and would signal it on the end of the input.
  if (controls != nullptr) CloseHandle(controls);
  WSACleanup();
  return ended ? 0 : 1;
}
