// The monitor thread and the host operations that start, stop, pause and
// continue it. The service runtime and the tray program drive the monitor
// only through these.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core/host_table.h"
#include "core/notice_mail.h"

namespace kestrelon {

// Monitor control state.
//
// StopEvent is the stop request: a manual-reset event that the host program
// creates before its first StartMonitor, that StopMonitor signals, and that
// the service runtime waits on. One event serves every monitor thread of a
// process, because StartMonitor resets it only after the thread it stopped
// has ended: StartMonitor first waits for any earlier monitor thread to end
// (telling it to stop if nobody has), then resets the event and only then
// creates the new thread. So a stop reaches only the thread running when it
// was requested, a later thread never sees an earlier stop, and at no time
// does more than one monitor thread exist.
extern HANDLE StopEvent;
extern HANDLE MonitorThreadHandle;
// A monitor thread was started and no stop has been requested since.
extern std::atomic<uint32_t> MonitorRunning;
// The service paused the monitor; the thread halts at its next wait.
extern std::atomic<uint32_t> MonitorPaused;

// Per-host down flags of the running monitor thread: 1 once the host was
// found down and its notices were raised.
extern uint32_t DownFlags[kHostSlots];
// Retries made for the current host (the tray edition: silent passes in a
// row), shared by all hosts.
extern uint32_t RetryCount;

// The thread procedure; the parameter is not used. Returns when monitoring
// has been stopped.
DWORD WINAPI MonitorThread(LPVOID);

// Re-reads the log settings, ends any earlier monitor thread (waiting for
// it), starts a new one and logs the start. Returns 1 on success, 0 when the
// thread could not be created or StopEvent does not exist.
int StartMonitor();
// Asks the monitor thread to end at its next wait and logs the stop.
void StopMonitor();
// Returns once every StopMonitor that has signalled StopEvent has written
// its stop line too. The service waits for this before it reports stopped:
// the process ends soon after, and a line still being written would be lost.
void AwaitStopLine();
// The service's pause and continue: the thread halts at its next wait, in
// no lock and with no file open, until ContinueMonitor or a stop.
void PauseMonitor();
void ContinueMonitor();

// Seams: the cycle reaches the probe, the service mail and thread creation
// through these pointers, set to PingHost, SendServiceMail and CreateThread;
// tests answer them.
using ProbeFn = int (*)(HostSlot& slot);
using ServiceMailFn = int (*)(ServiceMailKind kind);
using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                       LPVOID, DWORD, LPDWORD);
extern ProbeFn ProbeHost;
extern ServiceMailFn ServiceMail;
extern CreateThreadFn StartThread;

}  // namespace kestrelon
