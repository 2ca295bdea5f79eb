// The monitor: one object owns a monitor thread, its stop request, its
// pause gate, its host table, its down flags and the settings it loaded.
// The pass and the failure notices work on the object they are handed.
// The service runtime and the tray window drive the process's monitor
// through the host operations below.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/host_table.h"
#include "core/notice_mail.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/variant.h"

namespace kestrelon {

class Monitor {
 public:
  // hostSignal, when given, is signalled too by every stop of this monitor
  // (the service waits on it); it stays the caller's.
  explicit Monitor(HANDLE hostSignal = nullptr);
  // Requests a stop and waits for the thread before any handle closes.
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Starts the thread and logs the start line. Returns 0, or the error of
  // the call that failed (read before anything else ran), after logging
  // the failed start.
  DWORD Start();
  // Requests the stop and logs the stop line, once; later calls do
  // nothing and return false. Any thread. Every wait of the thread ends
  // at once.
  bool Stop();
  // A stop without a line and without the host's signal: the monitor is
  // being replaced by a new one.
  void Retire();
  // The service's pause and continue. Each is refused (false, nothing
  // logged) once a stop was requested, so a pause never follows a stop.
  bool Pause();
  bool Continue();
  // Returns once a stop that has been requested has also written its line.
  void AwaitStopLine();
  // Waits up to ms for the thread to end; true when it has (or never ran).
  bool Join(DWORD ms);

  bool StopRequested() const { return WaitForSingleObject(stop_, 0) != WAIT_TIMEOUT; }
  bool Paused() const { return paused_ != 0; }
  // Signalled by a stop: every wait of the thread, and of the notices and
  // mails it sends, includes this handle. Owned by the monitor.
  HANDLE StopHandle() const { return stop_; }
  HANDLE ThreadHandle() const { return thread_; }

  // Writes one event line unless a stop was requested: nothing follows
  // the stop line.
  void Log(const char* message, const char* status);
  // Appends a whole record (a mail's transcript) to fileName, under the
  // same rule: nothing unless the monitor is still running.
  void LogRecord(const char* fileName, const std::string& record);

  // Waits ms on the stop request, then passes the pause gate. 1 to go on,
  // 0 after a stop.
  int Wait(DWORD ms);

  // The state the thread works on. Only the monitor thread changes it
  // while the thread runs (tests fill it for a direct call).
  MonitorSettings& Config() { return *settings_; }
  HostSlot Hosts[kHostSlots];
  uint32_t DownFlags[kHostSlots];
  unsigned CurrentHost = 0;  // kHostSlots after a full pass
  uint32_t RetryCount = 0;
  int WindowClosed = 0;
  const char* CurrentHostName() const {
    return CurrentHost < kHostSlots ? Hosts[CurrentHost].Name : "";
  }

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void Run();

  std::unique_ptr<MonitorSettings> settings_;
  HANDLE stop_;
  HANDLE gate_;  // signalled while the monitor may go on
  HANDLE hostSignal_;
  HANDLE thread_ = nullptr;
  std::atomic<uint32_t> paused_{0};
  bool stopped_ = false;  // under lines_
  SRWLOCK lines_ = SRWLOCK_INIT;
};

// Shows a box of the monitor through the ShowBox seam, captioned
// kBoxCaption, on a thread of its own. Returns the answer, or 0 when a stop
// came first: the monitor thread then goes on at once and the box stays up
// until answered, its answer dropped.
int ShowMonitorBox(Monitor& m, const char* text, UINT flags, const char* caption = kBoxCaption);

// The monitor whose thread this is (set for the thread's whole life);
// nullptr elsewhere. Everything of the monitor is handed its monitor; this
// is for a probe put in through the ProbeHost seam (the pass benchmark),
// whose signature carries only the slot and the stop request.
Monitor* CurrentMonitor();

// ---- The host operations: the process's monitor ----------------------------
//
// StopEvent is the host's stop signal: created by the host program before
// its first StartMonitor, signalled by every stop of the process's monitor
// (a stop request or a self-stop) and reset by the next start. The service
// waits on it. Each monitor has its own stop request besides, so a restart
// never waits for an earlier thread: that one is told to stop and ends on
// its own (a thread still holding a box ends when the box is answered,
// without acting on the answer).
extern HANDLE StopEvent;
// A monitor was started and no stop has been requested since.
extern std::atomic<uint32_t> MonitorRunning;
// The service paused the monitor; the thread halts at its next wait.
extern std::atomic<uint32_t> MonitorPaused;

// Re-reads the log settings, tells any earlier monitor to stop (without
// waiting for it), starts a new one and logs the start. Returns 1 on
// success; 0 when the thread could not be created or StopEvent does not
// exist, with the failing call's error left in GetLastError().
int StartMonitor();
// Asks the monitor of the calling monitor thread (else the process's) to
// end at its next wait and logs the stop.
void StopMonitor();
// Returns once every stop requested so far has written its stop line.
void AwaitStopLine();
// The service's pause and continue. False (nothing done) once stopped.
bool PauseMonitor();
bool ContinueMonitor();
// The monitor the last StartMonitor made (kept after it stopped, until the
// next start or EndMonitors), or nullptr.
Monitor* ProcessMonitor();
// Stops every monitor of the process and waits up to limit ms in all for
// their threads; frees the ones that ended. True when all have ended.
bool EndMonitors(DWORD limit);

}  // namespace kestrelon
