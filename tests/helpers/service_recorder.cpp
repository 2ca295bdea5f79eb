// The service program with every status report also appended to
// C:\kestrelon-status.txt as "state checkpoint accepted exitcode", and every
// Application event log report to C:\kestrelon-events.txt as "type id
// strings" before it goes to the event log, so that a test can read the
// whole sequence the manager and the event log were told.
#include <windows.h>

#include <cstdio>

#include "notify/windows_event_log.h"
#include "service/command_line.h"
#include "service/service_runtime.h"

namespace {

BOOL Record(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  if (FILE* out = std::fopen("C:\\kestrelon-status.txt", "a")) {
    std::fprintf(out, "%lu %lu %lu %lu\n", status->dwCurrentState, status->dwCheckPoint,
                 status->dwControlsAccepted, status->dwWin32ExitCode);
    std::fclose(out);
  }
  return SetServiceStatus(handle, status);
}

kestrelon::ReportEventFn reportEvent;

void RecordEvent(WORD type, DWORD id, WORD count, const char** strings) {
  if (FILE* out = std::fopen("C:\\kestrelon-events.txt", "a")) {
    std::fprintf(out, "%u %lu", type, id);
    for (WORD i = 0; i < count; ++i) std::fprintf(out, "%s%s", i ? "|" : " ", strings[i]);
    std::fprintf(out, "\n");
    std::fclose(out);
  }
  reportEvent(type, id, count, strings);
}

}  // namespace

int main() {
  kestrelon::SetStatusSeam = Record;
  reportEvent = kestrelon::WindowsEventSink;
  kestrelon::WindowsEventSink = RecordEvent;
  return kestrelon::RunServiceDispatcher();
}
