// pass_bench PASSES: runs the service build's monitor on the settings of
// the Windows directory, as the service would, times its first PASSES
// passes and then stops it. Every probe is timed on its way through the
// monitor's probe seam; one line per probe and one per pass:
//   call PASS SLOT ENTER_US LEAVE_US ANSWERED
//   pass PASS US
// A pass runs from the first probe of the first host to the return of the
// last probe of the last host. Prints "stopped" once the monitor has ended.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/watched_host.h"
#include "core/monitor.h"
#include "core/probe.h"
#include "core/settings.h"

using namespace kestrelon;

namespace {

struct Call {
  long pass;
  unsigned slot;
  long long enter, leave;
  int answered;
};

// Written by the monitor thread only, read after it has ended.
std::vector<Call> calls;
std::vector<long long> passStart, passEnd;
long wanted = 1;
HANDLE done = nullptr;
LARGE_INTEGER frequency;

long long Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart * 1000000 / frequency.QuadPart;
}

unsigned FirstSlot(const Monitor& m) {
  for (unsigned i = 0; i < kHostSlots; ++i)
    if (m.Hosts[i].Used()) return i;
  return kHostSlots;
}

unsigned LastSlot(const Monitor& m) {
  for (unsigned i = kHostSlots; i-- > 0;)
    if (m.Hosts[i].Used()) return i;
  return kHostSlots;
}

ProbeOutcome TimedProbe(WatchedHost& slot, uint32_t timeOut, HANDLE stop) {
  Monitor& m = *CurrentMonitor();  // the probe runs on the monitor's thread
  // The monitor's retry counter is 0 only on the first attempt at a host.
  if (m.CurrentHost == FirstSlot(m) && m.RetryCount == 0) passStart.push_back(Now());
  Call call{static_cast<long>(passStart.size()), m.CurrentHost, Now(), 0, 0};
  ProbeOutcome outcome = PingHost(slot, timeOut, stop);
  call.answered = outcome.Answered() ? 1 : 0;
  call.leave = Now();
  calls.push_back(call);
  bool lastAttempt = call.answered != 0 || m.RetryCount >= m.Config().Retry;
  if (m.CurrentHost == LastSlot(m) && lastAttempt) {
    passEnd.push_back(call.leave);
    if (static_cast<long>(passEnd.size()) >= wanted) SetEvent(done);
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (wanted = std::strtol(argv[1], nullptr, 10)) < 1) {
    std::fprintf(stderr, "usage: pass_bench PASSES\n");
    return 2;
  }
  QueryPerformanceFrequency(&frequency);
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  MonitorHost host;
  ProbeHost = TimedProbe;
  if (done == nullptr || host.StopSignal() == nullptr || host.Start() == 0) {
    std::printf("start failed\n");
    return 1;
  }
  // The monitor may also end by itself (settings refused): either ends the wait.
  HANDLE either[2] = {done, host.Current()->ThreadHandle()};
  WaitForMultipleObjects(2, either, FALSE, INFINITE);
  host.Stop();
  bool ended = host.End(60000);
  if (ended) {
    for (const Call& call : calls)
      std::printf("call %ld %u %lld %lld %d\n", call.pass, call.slot, call.enter, call.leave,
                  call.answered);
    for (size_t i = 0; i < passEnd.size() && i < passStart.size(); ++i)
      std::printf("pass %lu %lld\n", static_cast<unsigned long>(i + 1), passEnd[i] - passStart[i]);
  }
  std::printf(ended ? "stopped\n" : "the monitor thread did not end\n");
  std::fflush(stdout);
  WSACleanup();
  return ended ? 0 : 1;
}
