// The service around the monitor thread: registration with the dispatcher,
// status reports and the control handler.
#pragma once

#include <windows.h>

#include "core/seams.h"  // SetStatusSeam

namespace kestrelon {

void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceControlHandler(DWORD control);
BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD checkPoint, DWORD waitHint);
void ServiceCleanup(DWORD exitCode);

}  // namespace kestrelon
