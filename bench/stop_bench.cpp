// stop_bench REPS: how long the monitor thread takes to end after a stop,
// in each state it can wait in, against the wake-up of a thread waiting on
// an event (the floor: one context switch), in the same process. The
// monitor runs on the settings of the Windows directory with the log off
// and its boxes held by a stand-in that nobody answers. One line per state:
//   state NAME OURS_US REFERENCE_US
// each the median of REPS runs.
//
// stop_bench soak SECONDS: the monitor with CheckCount 0 against a host
// that answers every other probe, logging each change, restarted every
// second as the tray's 停止 and 開始 do; the process's handle count and
// private bytes after a warm-up second and at the end:
//   soak handles START END
//   soak private START END
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "core/probe.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/variant.h"

#include <iphlpapi.h>
#include <psapi.h>

using namespace kestrelon;

namespace {

LARGE_INTEGER frequency;
HANDLE reached = nullptr;   // the monitor is in the state being measured
HANDLE unanswer = nullptr;  // never set: a held box stays up

long long Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart * 1000000 / frequency.QuadPart;
}

int HeldBox(HWND, const char*, const char*, UINT) {
  SetEvent(reached);
  WaitForSingleObject(unanswer, INFINITE);
  return IDCANCEL;
}

// The real probe, told when it begins: with TimeOut 60000 the service's
// probe waits its time-out before it sends.
ProbeOutcome TellingProbe(WatchedHost& slot, uint32_t timeOut, HANDLE stop) {
  SetEvent(reached);
  return PingHost(slot, timeOut, stop);
}

ProbeOutcome SilentProbe(WatchedHost&, uint32_t, HANDLE) { return SilentOutcome(IP_REQ_TIMED_OUT); }

void WriteIni(const char* key, const char* value) { WriteIniText(key, value); }

// One start, a wait until the state is reached, a stop: the time from the
// stop to the end of the thread.
long long StopLatency(bool interval) {
  ResetEvent(reached);
  if (StartMonitor() == 0) return -1;
  if (interval)
    Sleep(200);
  else if (WaitForSingleObject(reached, 10000) != WAIT_OBJECT_0)
    return -1;
  HANDLE thread = ProcessMonitor()->ThreadHandle();
  long long asked = Now();
  StopMonitor();
  if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) return -1;
  return Now() - asked;
}

HANDLE wake = nullptr;
long long woke = 0;
DWORD WINAPI Waiter(LPVOID) {
  WaitForSingleObject(wake, INFINITE);
  woke = Now();
  return 0;
}

// The floor: a thread waiting on an event, woken by SetEvent.
long long WakeLatency() {
  ResetEvent(wake);
  HANDLE thread = CreateThread(nullptr, 0, Waiter, nullptr, 0, nullptr);
  Sleep(50);
  long long asked = Now();
  SetEvent(wake);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return woke - asked;
}

long long Median(std::vector<long long> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

int flips = 0;
ProbeOutcome FlappingProbe(WatchedHost&, uint32_t, HANDLE stop) {
  // A pass a millisecond at most, so that the log does not fill the disk.
  WaitForSingleObject(stop, 1);
  return ++flips % 2 != 0 ? kAnswered : SilentOutcome(IP_REQ_TIMED_OUT);
}

// Handles and private bytes of this process. Where the system does not
// count handles (Wine answers 0), the value of a fresh handle stands in:
// handles are given out lowest free slot first, so it grows with a leak.
void Measure(DWORD* handles, unsigned long long* privateBytes) {
  *handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), handles) || *handles == 0) {
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    *handles = static_cast<DWORD>(reinterpret_cast<uintptr_t>(probe) / 4);
    CloseHandle(probe);
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  *privateBytes = 0;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    *privateBytes = counters.PagefileUsage;  // the private bytes
}

int Soak(int seconds) {
  WriteIni("CheckCount", "0");
  WriteIni("MsgBox", "0");
  WriteIni("TimeOut", "100");
  WriteIni("Log", "1");
  WriteIni("LogFileName", "C:\\kestrelon-bench\\soak.log");
  ProbeHost = FlappingProbe;
  DWORD handles[2] = {};
  unsigned long long privateBytes[2] = {};
  for (int second = 0; second <= seconds; ++second) {
    if (StartMonitor() == 0) return 1;
    Sleep(1000);
    // The log is cut each second: the soak is about the process, not the disk.
    StopMonitor();
    EndMonitors(5000);
    DeleteFileA("C:\\kestrelon-bench\\soak.log");
    if (second == 0) Measure(&handles[0], &privateBytes[0]);
  }
  Measure(&handles[1], &privateBytes[1]);
  std::printf("soak handles %lu %lu\n", handles[0], handles[1]);
  std::printf("soak private %llu %llu\n", privateBytes[0], privateBytes[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool soak = argc == 3 && std::string(argv[1]) == "soak";
  int reps = argc == 2 ? std::atoi(argv[1]) : soak ? std::atoi(argv[2]) : 0;
  if (reps < 1) {
    std::fprintf(stderr, "usage: stop_bench REPS | stop_bench soak SECONDS\n");
    return 2;
  }
  QueryPerformanceFrequency(&frequency);
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  unanswer = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The program's monitor host, for the process's life.
  new MonitorHost;
  ShowBox = HeldBox;
  WriteIni("HostName", "127.0.0.1");
  WriteIni("Retry", "0");
  WriteIni("Log", "0");
  WriteIni("SendMail", "0");
  WriteIni("MsgSrv", "0");
  WriteIni("StartMail", "0");
  WriteIni("Exec", "0");

  struct State {
    const char* name;
    const char* checkCount;
    const char* msgBox;
    ProbeFn probe;
    bool interval;
  } states[] = {
      {"interval", "3600", "0", SilentProbe, true},
      {"probe", "0", "0", TellingProbe, false},
      {"box", "0", "1", SilentProbe, false},
  };
  if (soak) return Soak(reps);
  WriteIni("TimeOut", "60000");
  for (const State& s : states) {
    // The tray edition sends at once, and 127.0.0.1 answers at once: its
    // wait for a reply is measured only where a host is silent (the
    // probe_netns scenario).
    if (kTrayBuild && s.probe == TellingProbe) continue;
    WriteIni("CheckCount", s.checkCount);
    WriteIni("MsgBox", s.msgBox);
    ProbeHost = s.probe;
    std::vector<long long> ours, floor;
    for (int i = 0; i < reps; ++i) {
      long long took = StopLatency(s.interval);
      if (took < 0) {
        std::printf("failed %s\n", s.name);
        return 1;
      }
      ours.push_back(took);
      floor.push_back(WakeLatency());
    }
    EndMonitors(10000);
    std::printf("state %s %lld %lld\n", s.name, Median(ours), Median(floor));
    std::fflush(stdout);
  }
  // Boxes still held end with the process.
  WSACleanup();
  return 0;
}
