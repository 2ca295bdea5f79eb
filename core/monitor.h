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
#include <mutex>
#include <vector>
#include <string>

#include "core/host_table.h"
#include "core/retry_schedule.h"
#include "core/notice_mail.h"
#include "core/probe_outcome.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/templates.h"
#include "core/variant.h"

namespace kestrelon {

class MonitorHost;

class Monitor {
 public:
  // host, when given, is the owner whose stop signal every stop of this
  // monitor signals too (the service waits on it).
  explicit Monitor(MonitorHost* host = nullptr);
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
  // The failure mail of each host that could not go out: the number of
  // its next resend (0: none waiting), the clock reading of its first
  // try, which the resent texts name, and when it is due again.
  uint32_t UnsentMail[kHostSlots];
  TemplateTime UnsentMailTime[kHostSlots];
  RetrySchedule UnsentMailSchedule[kHostSlots];
  // 1 once the failure mail of a host's present outage has gone out: its
  // answer is then reported back by the recovery mail.
  uint32_t FailureMailSent[kHostSlots];
  unsigned CurrentHost = 0;  // kHostSlots after a full pass
  uint32_t RetryCount = 0;
  int WindowClosed = 0;
  // A probe this machine could not make (no right, no echo handle, no
  // network): the fault and its cause while it lasts. It is this machine's,
  // not a host's: it touches no host's state and raises no notice.
  LocalFault ProbeFault;
  const char* CurrentHostName() const {
    return CurrentHost < kHostSlots ? Hosts[CurrentHost].Name : "";
  }
  // Tells the host (the tray's tooltip) about ProbeFault, while this is
  // its running monitor.
  void PublishProbeFault();

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  void Run();

  std::unique_ptr<MonitorSettings> settings_;
  HANDLE stop_;
  HANDLE gate_;  // signalled while the monitor may go on
  MonitorHost* host_;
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

// ---- The host of the program's monitor ------------------------------------
//
// The service runtime and the tray window each own one MonitorHost for as
// long as they run. The host owns the stop signal the service waits on
// (signalled by every stop of its monitor, a stop request or a self-stop,
// and reset by the next start), the running monitor, and the earlier ones
// whose threads had not yet ended when they were replaced: a restart never
// waits for an earlier thread (one still holding a box ends when the box is
// answered, without acting on the answer). Its end waits for every thread it
// started before their handles close.
class MonitorHost {
 public:
  // Creates the stop signal and becomes the program's host (the one the
  // operations below reach) until it ends; the one it replaced then is
  // again.
  MonitorHost();
  // Ends every monitor, waiting up to kEndLimit for their threads (each
  // ends on its stop; the service has waited for them already).
  ~MonitorHost();
  MonitorHost(const MonitorHost&) = delete;
  MonitorHost& operator=(const MonitorHost&) = delete;

  static constexpr DWORD kEndLimit = 2000;

  // Re-reads the log settings, tells any earlier monitor to stop (without
  // waiting for it), starts a new one and logs the start. Returns 1 on
  // success; 0 when the thread or the stop signal could not be created,
  // with the failing call's error left in GetLastError().
  int Start();
  // Asks the running monitor to end at its next wait and logs the stop;
  // with none running, signals the stop and still writes the line (the
  // tray's 終了 after 停止 writes one more).
  void Stop();
  // Returns once every stop requested so far has written its stop line.
  void AwaitStopLine();
  // The service's pause and continue. False (nothing done) once stopped.
  bool Pause();
  bool Continue();
  // The monitor the last Start made (kept after it stopped, until the next
  // start or End), or nullptr.
  Monitor* Current();
  // Stops every monitor and waits up to limit ms in all for their threads;
  // frees the ones that ended. True when all have ended.
  bool End(DWORD limit);
  // A monitor was started and no stop has been requested since.
  bool Running() const { return running_.load() != 0; }
  // The local fault of the running monitor's probes; none while no
  // monitor runs.
  LocalFault ProbeFault() const;
  // watcher(context) is called on every change of ProbeFault, on the
  // thread that made it (the monitor thread, or the one that started or
  // stopped monitoring); null to stop watching.
  using FaultWatcher = void (*)(void* context);
  void WatchProbeFault(FaultWatcher watcher, void* context);
  // The service paused the monitor; the thread halts at its next wait.
  bool Paused() const { return paused_.load() != 0; }
  HANDLE StopSignal() const { return signal_; }

 private:
  friend class Monitor;  // a monitor's own stop clears Running
  void ReapRetired();
  void SetProbeFault(LocalFault fault);

  HANDLE signal_;
  std::mutex lock_;
  std::atomic<Monitor*> active_{nullptr};
  std::vector<Monitor*> retired_;
  std::atomic<uint32_t> running_{0};
  std::atomic<uint32_t> paused_{0};
  // The cause in the high half, the code in the low.
  std::atomic<uint64_t> fault_{0};
  std::atomic<FaultWatcher> watcher_{nullptr};
  std::atomic<void*> watcherContext_{nullptr};
  // Held shared by each Stop from its signal to the end of its line, and
  // taken exclusively by AwaitStopLine.
  SRWLOCK stopLine_ = SRWLOCK_INIT;
  MonitorHost* replaced_;
};

// ---- The program's host, for code that is not handed it ---------------------
//
// The session box route of the service, the test helpers and the tests
// reach the program's host through these; each does what the host's method
// of that name does, and what is said beside it when there is no host.

// The program's host, or nullptr.
MonitorHost* ProgramHost();
// 0 with ERROR_INVALID_HANDLE and the failed start line without a host.
int StartMonitor();
// On a monitor thread: stops that thread's own monitor. Elsewhere the
// host's Stop; without a host only the stop line.
void StopMonitor();
void AwaitStopLine();
bool PauseMonitor();
bool ContinueMonitor();
Monitor* ProcessMonitor();
bool EndMonitors(DWORD limit);
bool MonitorIsRunning();
bool MonitorIsPaused();
// The host's stop signal, or nullptr.
HANDLE HostStopSignal();

}  // namespace kestrelon
