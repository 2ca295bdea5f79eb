// probe_shell: runs the service's echo probe on commands read from standard
// input, one per line, so that a test can change the network between
// probes of one process (and so keep the slots' address caches):
//   timeout MS        TimeOut setting for the following probes
//   host SLOT NAME    put NAME into slot SLOT, its cache cleared
//   ping SLOT         probe the slot; prints
//                     "SLOT RESULT VALID ADDRESS MS VERDICT CODE": RESULT 1
//                     for an answer, else 0; VERDICT answered, silent or
//                     local (the probe could not be made); CODE the
//                     system's code behind it
//   stop MS           the following probes are handed a stop request that
//                     comes MS ms after each begins (0: none)
//   quit
// Built for both editions: the tray edition sends at once, the service
// waits one time-out first.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/watched_host.h"
#include "core/probe.h"
#include "core/settings.h"
#include "notify/text_util.h"

using namespace kestrelon;

namespace {

HANDLE Stop;
DWORD StopAfter = 0;

DWORD WINAPI StopLater(LPVOID) {
  Sleep(StopAfter);
  SetEvent(Stop);
  return 0;
}

}  // namespace

int main() {
  static WatchedHost table[kHostSlots];
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  Settings.TimeOut = 1000;
  Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char line[2048];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    char word[16] = "";
    unsigned slot = 0;
    int used = 0;
    if (std::sscanf(line, "%15s %u %n", word, &slot, &used) < 1) continue;
    if (std::strcmp(word, "quit") == 0) break;
    if (std::strcmp(word, "stop") == 0) {
      StopAfter = static_cast<DWORD>(std::strtoul(line + 4, nullptr, 10));
      continue;
    }
    if (std::strcmp(word, "timeout") == 0) {
      Settings.TimeOut = static_cast<uint32_t>(std::strtoul(line + 7, nullptr, 10));
      continue;
    }
    if (slot >= kHostSlots) {
      std::printf("bad slot\n");
    } else if (std::strcmp(word, "host") == 0 && used > 0) {
      table[slot].Watch(line + used);
    } else if (std::strcmp(word, "ping") == 0) {
      DWORD began = GetTickCount();
      HANDLE stopper = nullptr;
      if (StopAfter != 0) {
        ResetEvent(Stop);
        stopper = CreateThread(nullptr, 0, StopLater, nullptr, 0, nullptr);
      }
      ProbeOutcome outcome = StopAfter != 0 ? PingHost(table[slot], Settings.TimeOut, Stop)
                                            : PingHost(table[slot]);
      DWORD took = GetTickCount() - began;
      if (stopper != nullptr) {
        WaitForSingleObject(stopper, INFINITE);
        CloseHandle(stopper);
      }
      const unsigned char* a = table[slot].Address.Bytes;
      const char* verdict = outcome.Verdict == ProbeVerdict::Answered     ? "answered"
                            : outcome.Verdict == ProbeVerdict::LocalFault ? "local"
                                                                          : "silent";
      std::printf("%u %d %d %u.%u.%u.%u %lu %s %lu\n", slot, outcome.Answered() ? 1 : 0,
                  table[slot].Address.Valid() ? 1 : 0, a[0], a[1], a[2], a[3], static_cast<unsigned long>(took),
                  verdict, static_cast<unsigned long>(outcome.Code));
    } else {
      std::printf("bad command\n");
    }
    std::fflush(stdout);
  }
  WSACleanup();
  return 0;
}
