// run_monitor [--messenger NAME DIR]: runs the service build's monitor as
// the service would, on the settings of the Windows directory, until it
// stops itself or a line on standard input asks for a control:
//   pause | continue | stop   (the end of the input is a stop)
// Prints "stopped" once the monitor thread has ended.
//
// With --messenger, the messenger notice reaches a local mailslot that
// stands for the messenger mailslot of machine NAME: a remote mailslot
// cannot be written under Wine, so the notice's mailslot open is sent to
// \\.\mailslot\kestrelon_run_monitor_PID\X for the path \\X\mailslot\messngr
// (only X = NAME exists). Every path the notice opened is appended to
// DIR\opened.txt and every message that arrives is written to
// DIR\messenger-N.bin (N from 1).
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/monitor.h"
#include "notify/messenger.h"

using namespace kestrelon;

namespace {

std::string messengerDir;

std::string LocalSlot(const std::string& machine) {
  return "\\\\.\\mailslot\\kestrelon_run_monitor_" + std::to_string(GetCurrentProcessId()) + "\\" +
         machine;
}

void AppendFile(const std::string& path, const char* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "ab");
  if (out == nullptr) return;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
}

HANDLE WINAPI OpenLocalSlot(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD attributes, HANDLE templateFile) {
  std::string line = std::string(path) + "\r\n";
  AppendFile(messengerDir + "\\opened.txt", line.data(), line.size());
  const char kTail[] = "\\mailslot\\messngr";
  size_t length = std::strlen(path), tail = sizeof kTail - 1;
  if (length < 2 + tail || std::strncmp(path, "\\\\", 2) != 0 ||
      std::strcmp(path + length - tail, kTail) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string machine(path + 2, length - 2 - tail);
  return CreateFileA(LocalSlot(machine).c_str(), access, share, security, disposition, attributes,
                     templateFile);
}

// Passes every message of the local mailslot on to a file of its own.
DWORD WINAPI ReadMessages(LPVOID slotHandle) {
  HANDLE slot = slotHandle;
  for (int n = 1;;) {
    DWORD next = MAILSLOT_NO_MESSAGE, count = 0;
    if (!GetMailslotInfo(slot, nullptr, &next, &count, nullptr)) return 1;
    if (next == MAILSLOT_NO_MESSAGE) {
      Sleep(50);
      continue;
    }
    std::string message(next, '\0');
    DWORD got = 0;
    if (!ReadFile(slot, &message[0], next, &got, nullptr)) return 1;
    std::string file = messengerDir + "\\messenger-" + std::to_string(n++) + ".bin";
    AppendFile(file, message.data(), got);
  }
}

// Plays the service control handler: controls come on a thread of their own.
DWORD WINAPI Controls(LPVOID) {
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    if (std::strcmp(line, "pause") == 0 && MonitorIsRunning() && !MonitorIsPaused()) {
      PauseMonitor();
    } else if (std::strcmp(line, "continue") == 0 && MonitorIsRunning() && MonitorIsPaused()) {
      ContinueMonitor();
    } else if (std::strcmp(line, "stop") == 0) {
      break;
    }
  }
  StopMonitor();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--messenger") == 0) {
    messengerDir = argv[3];
    HANDLE slot = CreateMailslotA(LocalSlot(argv[2]).c_str(), 0, 0, nullptr);
    if (slot == INVALID_HANDLE_VALUE ||
        CreateThread(nullptr, 0, ReadMessages, slot, 0, nullptr) == nullptr) {
      std::printf("no local mailslot\n");
      return 1;
    }
    OpenMailslot = OpenLocalSlot;
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: run_monitor [--messenger NAME DIR]\n");
    return 2;
  }
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  // Never ended: the controls thread may still be reading and would stop
  // the monitor on the end of the input.
  MonitorHost* host = new MonitorHost;
  if (host->StopSignal() == nullptr || host->Start() == 0) {
    std::printf("start failed\n");
    return 1;
  }
  HANDLE controls = CreateThread(nullptr, 0, Controls, nullptr, 0, nullptr);
  WaitForSingleObject(host->StopSignal(), INFINITE);
  int ended = host->End(30000) ? 1 : 0;
  // A message written just before the end is still passed on.
  if (!messengerDir.empty()) Sleep(200);
  std::printf(ended ? "stopped\n" : "the monitor thread did not end\n");
  std::fflush(stdout);
  if (controls != nullptr) CloseHandle(controls);
  WSACleanup();
  return ended ? 0 : 1;
}
