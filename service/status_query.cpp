#include "service/status_query.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "core/metrics_file.h"
#include "core/monitor.h"  // UnixNow
#include "service/registration.h"

namespace kestrelon {

namespace {

std::string LocalStamp(int64_t unixSeconds) {
  if (unixSeconds <= 0) return "-";
  uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FILETIME local;
  SYSTEMTIME at{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &at)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", at.wYear, at.wMonth, at.wDay,
                at.wHour, at.wMinute, at.wSecond);
  return text;
}

// A program of the windows subsystem has no console of its own: the
// output goes to the handle it was given (a pipe or file of the caller),
// else to the console of the program that started it.
void Print(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  bool own = false;
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    out = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    own = true;
  }
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (own) CloseHandle(out);
}

}  // namespace

ServiceRun QueryServiceRun() {
  ServiceRun run = ServiceRun::Unreadable;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return run;
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) run = ServiceRun::NotInstalled;
  } else {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status)) {
      switch (status.dwCurrentState) {
        case SERVICE_STOPPED:
          run = ServiceRun::Stopped;
          break;
        case SERVICE_RUNNING:
          run = ServiceRun::Running;
          break;
        case SERVICE_PAUSED:
          run = ServiceRun::Paused;
          break;
        default:
          run = ServiceRun::Pending;
          break;
      }
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return run;
}

int RunQuerySwitch() {
  ServiceRun run = QueryServiceRun();
  std::string text;
  StatusSnapshot s;
  bool hasMetrics = ReadMetricsFile(&text) && ParseMetricsText(text, &s);
  // The file is UTF-8; the entries are printed as the settings hold them.
  for (HostStatus& h : s.Hosts) h.Entry = Utf8ToAnsi(h.Entry);
  CheckReport report = BuildCheckReport(run, hasMetrics, s, UnixNow(), LocalStamp);
  std::string out;
  for (char c : report.Text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  Print(out);
  return report.ExitCode;
}

}  // namespace kestrelon
