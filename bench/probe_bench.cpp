// probe_bench COUNT [ADDRESS]: probes ADDRESS (default 127.0.0.1) COUNT
// times with PingHost in this one process, as a running monitor does, and
// prints one line per probe and one line of totals:
//   probe WALL_US ANSWERED
//   total COUNT ANSWERED WALL_US PROCESS_CPU_US THREAD_CPU_US
// The first probe looks the name up; it is made before the timing starts,
// because a running monitor probes from its cached address. With COUNT 0
// the program only starts Windows Sockets and ends: the cost of a start.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "core/host_table.h"
#include "core/probe.h"
#include "core/settings.h"
#include "core/text_util.h"

using namespace kestrelon;

namespace {

// FILETIME counts 100 ns units.
long long Micros(const FILETIME& t) {
  return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                t.dwLowDateTime) /
         10;
}

long long ProcessCpu() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
  return Micros(kernel) + Micros(user);
}

long long ThreadCpu() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return -1;
  return Micros(kernel) + Micros(user);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: probe_bench COUNT [ADDRESS]\n");
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
    std::printf("no sockets\n");
    return 1;
  }
  if (count <= 0) {
    WSACleanup();
    return 0;
  }
  Settings.TimeOut = 1000;
  HostSlot slot{};
  CopyText(slot.Name, sizeof slot.Name, argc == 3 ? argv[2] : "127.0.0.1");
  slot.Valid = 0;
  if (PingHost(slot) == 0) std::printf("warning: the first probe got no answer\n");

  LARGE_INTEGER frequency, begin, end, start, stop;
  QueryPerformanceFrequency(&frequency);
  auto us = [&](LARGE_INTEGER a, LARGE_INTEGER b) {
    return (b.QuadPart - a.QuadPart) * 1000000 / frequency.QuadPart;
  };
  long answered = 0;
  long long processBefore = ProcessCpu(), threadBefore = ThreadCpu();
  QueryPerformanceCounter(&begin);
  for (long i = 0; i < count; ++i) {
    QueryPerformanceCounter(&start);
    int result = PingHost(slot);
    QueryPerformanceCounter(&stop);
    answered += result;
    std::printf("probe %lld %d\n", static_cast<long long>(us(start, stop)), result);
  }
  QueryPerformanceCounter(&end);
  long long processAfter = ProcessCpu(), threadAfter = ThreadCpu();
  std::printf("total %ld %ld %lld %lld %lld\n", count, answered,
              static_cast<long long>(us(begin, end)), processAfter - processBefore,
              threadAfter - threadBefore);
  WSACleanup();
  return 0;
}
