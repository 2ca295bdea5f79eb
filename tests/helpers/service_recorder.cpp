// The service program with every status report also appended to
// C:\kestrelon-status.txt as "state checkpoint accepted exitcode", so that a
// test can read the whole sequence the manager was told.
#include <windows.h>

#include <cstdio>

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

}  // namespace

int main() {
  kestrelon::SetStatusSeam = Record;
  return kestrelon::RunServiceDispatcher();
}
