#include <winsock2.h>
#include <windows.h>

#include "service/service_runtime.h"

#include "core/monitor.h"
#include "core/seams.h"
#include "notify/windows_event_log.h"
#include "service/session_box.h"

namespace kestrelon {

namespace {

SERVICE_STATUS_HANDLE StatusHandle;

// Held around each change of state that the manager is told of, so that a
// pause and a stop of the monitor's own (Cancel, a failed notice) are
// reported in the order they happened: never a pause after the stop.
SRWLOCK StateLock = SRWLOCK_INIT;

// Waits for the monitor threads, telling the manager the stop is still
// under way every second; a stop reaches every wait the thread can be in,
// so this is short.
void AwaitMonitorEnd(MonitorHost& host) {
  DWORD checkPoint = 2;
  while (!host.End(1000)) ReportServiceStatus(SERVICE_STOP_PENDING, 0, checkPoint++, 5000);
}

BOOL RealSetStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  return SetServiceStatus(handle, status);
}

}  // namespace

SetStatusFn SetStatusSeam = RealSetStatus;

BOOL ReportServiceStatus(DWORD state, DWORD exitCode, DWORD checkPoint, DWORD waitHint) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // No request is taken while the service is still starting.
  status.dwControlsAccepted = state == SERVICE_START_PENDING
                                  ? 0
                                  : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE |
                                        SERVICE_ACCEPT_SHUTDOWN;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = waitHint;
  return SetStatusSeam(StatusHandle, &status);
}

void ServiceCleanup(DWORD exitCode) {
  AcquireSRWLockExclusive(&StateLock);
  if (StatusHandle != nullptr) ReportServiceStatus(SERVICE_STOPPED, exitCode, 0, 0);
  ReleaseSRWLockExclusive(&StateLock);
}

void WINAPI ServiceControlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Stop pending first: the manager must never see a running service
      // after the stop was taken.
      AcquireSRWLockExclusive(&StateLock);
      ReportServiceStatus(SERVICE_STOP_PENDING, 0, 1, 5000);
      ReleaseSRWLockExclusive(&StateLock);
      StopMonitor();
      break;
    case SERVICE_CONTROL_PAUSE:
      AcquireSRWLockExclusive(&StateLock);
      if (MonitorIsRunning() && !MonitorIsPaused()) {
        ReportServiceStatus(SERVICE_PAUSE_PENDING, 0, 1, 5000);
        // Refused when the monitor stopped itself meanwhile: the stop is
        // reported next, and nothing says paused.
        if (PauseMonitor()) {
          ReportWindowsEvent(WindowsEvent::MonitorPaused);
          ReportServiceStatus(SERVICE_PAUSED, 0, 0, 0);
        }
      }
      ReleaseSRWLockExclusive(&StateLock);
      break;
    case SERVICE_CONTROL_CONTINUE:
      AcquireSRWLockExclusive(&StateLock);
      if (MonitorIsRunning() && MonitorIsPaused()) {
        ReportServiceStatus(SERVICE_CONTINUE_PENDING, 0, 1, 5000);
        if (ContinueMonitor()) {
          ReportWindowsEvent(WindowsEvent::MonitorContinued);
          ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0);
        }
      }
      ReleaseSRWLockExclusive(&StateLock);
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      // The system ends the process; no stop line is written.
    default:
      break;
  }
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  // The monitor's owner for the service's life: made first and ended last,
  // after every monitor thread it started has ended. The control handler
  // reaches it as the program's host.
  MonitorHost host;
  // The service's boxes go where a person can answer them, and its events
  // also go to the Application event log.
  ShowBox = ShowServiceBox;
  EnableWindowsEventLog(true);
  StatusHandle = RegisterServiceCtrlHandlerA("Kestrelon", ServiceControlHandler);
  if (StatusHandle == nullptr) {
    ServiceCleanup(GetLastError());
    return;
  }
  if (!ReportServiceStatus(SERVICE_START_PENDING, 0, 1, 5000)) {
    ServiceCleanup(GetLastError());
    return;
  }
  if (host.StopSignal() == nullptr || !ReportServiceStatus(SERVICE_START_PENDING, 0, 2, 5000) ||
      !ReportServiceStatus(SERVICE_START_PENDING, 0, 3, 5000)) {
    ServiceCleanup(GetLastError());
    return;
  }
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  if (!host.Start()) {
    // Start leaves the error of the call that failed, not that of
    // the start line it logged afterwards.
    DWORD error = GetLastError();
    WSACleanup();
    ServiceCleanup(error);
    return;
  }
  ReportWindowsEvent(WindowsEvent::MonitorStarted);
  if (!ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0)) {
    ServiceCleanup(GetLastError());
    return;
  }
  WaitForSingleObject(host.StopSignal(), INFINITE);
  host.AwaitStopLine();
  AwaitMonitorEnd(host);
  // Once, whoever asked for the stop: the manager or the monitor itself.
  ReportWindowsEvent(WindowsEvent::MonitorStopped);
  WSACleanup();
  ServiceCleanup(0);
}

}  // namespace kestrelon
