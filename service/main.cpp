// Kestrelon: the service program. Run without arguments by the service
// control manager it is the service.
#include <windows.h>

#include <cstdio>

namespace {

SERVICE_STATUS_HANDLE StatusHandle;

// The monitor does not run as a service yet: the manager is told so at
// once rather than shown a service that does nothing.
void WINAPI ServiceMain(DWORD, LPSTR*) {
  StatusHandle = RegisterServiceCtrlHandlerA("Kestrelon", [](DWORD) {});
  if (StatusHandle == nullptr) return;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = ERROR_CALL_NOT_IMPLEMENTED;
  SetServiceStatus(StatusHandle, &status);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc <= 1) {
    char name[] = "Kestrelon";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    // Run by a user rather than by the manager, the dispatcher fails.
    if (!StartServiceCtrlDispatcherA(table)) return 0;
    return 1;
  }
  std::fprintf(stderr, "Kestrelon: the command line switches are not available in this build.\n");
  return 0;
}
