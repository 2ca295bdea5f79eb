// The seams of the programs' shells: the service, the tray window and the
// settings dialogs. Each is one function pointer (or a record of them), set
// to the real call and defined beside the code that calls it; production
// code always calls through it. Tests install them with
// testing_support::Seams (tests/support/seams.h), which puts every one back
// when the test ends.
#pragma once

#include <windows.h>

namespace kestrelon {

// ---- Service control (service/command_line.cpp) ----------------------------

// The service control manager calls of the restart that follows a save in
// "-c": tests play a service that runs, refuses or never stops.
struct ServiceControlCalls {
  SC_HANDLE(WINAPI* OpenManager)(LPCSTR machine, LPCSTR database, DWORD access);  // OpenSCManagerA
  SC_HANDLE(WINAPI* OpenService)(SC_HANDLE manager, LPCSTR name, DWORD access);   // OpenServiceA
  BOOL(WINAPI* QueryStatus)(SC_HANDLE service, LPSERVICE_STATUS status);  // QueryServiceStatus
  BOOL(WINAPI* Control)(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);  // ControlService
  BOOL(WINAPI* Start)(SC_HANDLE service, DWORD count, LPCSTR* arguments);  // StartServiceA
  BOOL(WINAPI* Close)(SC_HANDLE handle);                                     // CloseServiceHandle
  void(WINAPI* Pause)(DWORD milliseconds);                                   // Sleep
};
extern ServiceControlCalls ServiceControlSeams;

}  // namespace kestrelon
