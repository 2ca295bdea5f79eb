// probe_bench COUNT [ADDRESS [--wait] [--raw]]: probes ADDRESS (default
// 127.0.0.1) COUNT times with PingHost in this one process, as a running
// monitor does (with --raw: with the raw-socket probe of earlier versions
// instead), and prints one line per probe and one line of totals:
//   probe WALL_US ANSWERED
//   total COUNT ANSWERED WALL_US PROCESS_CPU_US THREAD_CPU_US
// The first probe looks the name up; it is made before the timing starts,
// because a running monitor probes from its cached address. With COUNT 0
// the program only starts Windows Sockets and ends: the cost of a start.
// With --wait it prints "ready" and reads a line before the timed probes,
// and prints "done" and reads a line after them, so that a caller can read
// the CPU time of the process around the probes alone.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/watched_host.h"
#include "core/probe.h"
#include "core/settings.h"
#include "notify/text_util.h"
#include "raw_socket_probe.h"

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
  bool wait = false, raw = false, bad = argc < 2;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wait") == 0)
      wait = true;
    else if (std::strcmp(argv[i], "--raw") == 0)
      raw = true;
    else
      bad = true;
  }
  if (bad) {
    std::fprintf(stderr, "usage: probe_bench COUNT [ADDRESS [--wait] [--raw]]\n");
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
  WatchedHost slot;
  slot.Watch(argc >= 3 ? argv[2] : "127.0.0.1");
  auto probe = [&]() {
    return raw ? RawSocketPingHost(slot, Settings.TimeOut) : (PingHost(slot).Answered() ? 1 : 0);
  };
  if (probe() == 0) std::printf("warning: the first probe got no answer\n");

  LARGE_INTEGER frequency, begin, end, start, stop;
  QueryPerformanceFrequency(&frequency);
  auto us = [&](LARGE_INTEGER a, LARGE_INTEGER b) {
    return (b.QuadPart - a.QuadPart) * 1000000 / frequency.QuadPart;
  };
  char line[16];
  if (wait) {
    std::printf("ready\n");
    std::fflush(stdout);
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  }
  long answered = 0;
  long long processBefore = ProcessCpu(), threadBefore = ThreadCpu();
  QueryPerformanceCounter(&begin);
  for (long i = 0; i < count; ++i) {
    QueryPerformanceCounter(&start);
    int result = probe();
    QueryPerformanceCounter(&stop);
    answered += result;
    std::printf("probe %lld %d\n", static_cast<long long>(us(start, stop)), result);
  }
  QueryPerformanceCounter(&end);
  long long processAfter = ProcessCpu(), threadAfter = ThreadCpu();
  std::printf("total %ld %ld %lld %lld %lld\n", count, answered,
              static_cast<long long>(us(begin, end)), processAfter - processBefore,
              threadAfter - threadBefore);
  if (wait) {
    std::printf("done\n");
    std::fflush(stdout);
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  }
  WSACleanup();
  return 0;
}
