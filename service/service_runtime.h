// The service around the monitor thread: registration with the dispatcher,
// status reports and the control handler.
#pragma once

#include <windows.h>

namespace kestrelon {

void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceControlHandler(DWORD control);
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD checkPoint, DWORD waitHint);
void ServiceCleanup(DWORD exitCode);

// Every status report goes through this; tests record the sequence the
// manager is told. Set to SetServiceStatus.
using SetStatusFn = BOOL (*)(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);
extern SetStatusFn SetStatusSeam;

}  // namespace kestrelon
