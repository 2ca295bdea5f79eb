#include "core/monitor.h"

#include <cstdio>
#include <cstring>

#include "core/check_window.h"
#include "core/failure_notices.h"
#include "core/probe.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "core/variant.h"
#include "notify/event_log.h"

namespace kestrelon {

HANDLE StopEvent = nullptr;
HANDLE MonitorThreadHandle = nullptr;
std::atomic<uint32_t> MonitorRunning{0};
std::atomic<uint32_t> MonitorPaused{0};
uint32_t DownFlags[kHostSlots];
uint32_t RetryCount = 0;

ProbeFn ProbeHost = PingHost;
ServiceMailFn ServiceMail = SendServiceMail;
CreateThreadFn StartThread = CreateThread;

namespace {

constexpr UINT kNoticeBox = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
constexpr char kTooManyHosts[] = "監視対象ホスト数が多すぎます";
constexpr char kNotConfigured[] = "設定が行われていません\n設定後にサービスを開始してください";
constexpr char kHostSeparators[] = ",; ";
// Extra wait after a pass that the check-time window skipped.
constexpr DWORD kSkippedPassWait = 100;

// The last pass was skipped by the check-time window (service build).
int WindowClosed = 0;

// The pause gate: an event that is signalled while the monitor may go on.
// The thread passes it at each of its waits, where it holds no lock and no
// open file, so a paused thread never keeps the log from the pause line.
// It lives as long as the process: a monitor thread may still wait on it
// while the process ends, so it is never closed under that thread.
HANDLE Gate() {
  static const HANDLE gate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  return gate;
}

// Waits ms milliseconds on the stop request, then passes the pause gate.
// Returns 1 to go on and 0 when a stop was requested (or the wait failed).
int MonitorWait(DWORD ms) {
  if (WaitForSingleObject(StopEvent, ms) != WAIT_TIMEOUT) return 0;
  // When both are signalled the lower index is reported, so a stop wins
  // over an open gate, and a stop also ends a halted thread.
  HANDLE both[2] = {StopEvent, Gate()};
  return WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 ? 1 : 0;
}

bool StopRequested() { return WaitForSingleObject(StopEvent, 0) != WAIT_TIMEOUT; }

// CheckCount seconds as a wait, without wrapping round for hand-edited
// values and without reaching INFINITE.
DWORD IntervalMs(uint32_t checkCount) {
  uint64_t ms = uint64_t{checkCount} * 1000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

void ShowNotice(const char* text) { ShowBox(nullptr, text, kBoxCaption, kNoticeBox); }

void ClearHostTable() {
  for (HostSlot& slot : HostTable) {
    slot.Name[0] = '\0';
    slot.Valid = 0;
    slot.Address = 0;
  }
}

// Service build: splits HostName into the slots, logging one line per host.
// Returns 0 after showing the box when there are more hosts than slots.
int SplitHosts(const char* hosts) {
  unsigned filled = 0;
  const char* at = hosts;
  for (;;) {
    at += std::strspn(at, kHostSeparators);
    if (*at == '\0') return 1;
    size_t length = std::strcspn(at, kHostSeparators);
    if (filled == kHostSlots) {
      ShowNotice(kTooManyHosts);
      return 0;
    }
    HostSlot& slot = HostTable[filled++];
    std::memcpy(slot.Name, at, length);  // a token is never longer than HostName
    slot.Name[length] = '\0';
    slot.Valid = 0;
    char line[32];
    std::snprintf(line, sizeof line, "監視ホスト %u", filled);
    EventLog::Write(line, slot.Name);
    at += length;
  }
}

// Builds the host table and loads the settings. Returns 1 when monitoring
// may begin; otherwise the reason has been shown and the caller stops.
int PrepareMonitoring() {
  char hosts[kTextCap];
  ReadIniText("HostName", kUnsetHostName, hosts, sizeof hosts);
  ClearHostTable();
  if (kTrayBuild) {
    CopyText(HostTable[0].Name, kTextCap, hosts);
  } else if (SplitHosts(hosts) == 0) {
    return 0;
  }
  if (std::strcmp(HostTable[0].Name, kUnsetHostName) == 0 ||
      ReadIniUnsigned("CheckCount", "9999") == kUnsetCheckCount) {
    ShowNotice(kNotConfigured);
    return 0;
  }
  LoadSettings(Settings);
  WindowClosed = 0;
  RetryCount = 0;
  std::memset(DownFlags, 0, sizeof DownFlags);
  CurrentHost = 0;
  return 1;
}

// The host state rules for the host in slot CurrentHost. Returns 0 when the
// failure notices stopped monitoring.
int ApplyHostState(int answered, uint32_t retries) {
  const char* name = CurrentHostName();
  uint32_t& down = DownFlags[CurrentHost];
  char line[kTextCap + 64];
  if (answered != 0) {
    if (down != 0) {
      std::snprintf(line, sizeof line, "%s ホスト応答", name);
      EventLog::Write(line, "SUCCESS");
      down = 0;
    }
    return 1;
  }
  if (down != 0) return 1;  // one set of notices per outage
  std::snprintf(line, sizeof line, "%s ホスト無応答 (リトライ %u 回)", name, retries);
  EventLog::Write(line, "FAILED");
  return RaiseFailureNotices();
}

// Service build: every host with its retries. Returns 0 when monitoring has
// been stopped meanwhile; nothing more is probed, sent or logged then.
int ServicePass() {
  for (CurrentHost = 0; CurrentHost < kHostSlots; ++CurrentHost) {
    HostSlot& slot = HostTable[CurrentHost];
    if (slot.Name[0] == '\0') continue;
    int answered = ProbeHost(slot);
    if (StopRequested()) return 0;
    while (answered == 0 && RetryCount < Settings.Retry) {
      ++RetryCount;
      answered = ProbeHost(slot);
      if (StopRequested()) return 0;
      if (answered != 0) RetryCount = 0;
    }
    if (ApplyHostState(answered, RetryCount) == 0) return 0;
    RetryCount = 0;
  }
  return 1;
}

// Tray build: one probe per pass; the host counts as silent only after
// 1 + Retry silent passes in a row.
int TrayPass() {
  CurrentHost = 0;
  HostSlot& slot = HostTable[0];
  if (slot.Name[0] == '\0') return 1;
  int answered = ProbeHost(slot);
  if (StopRequested()) return 0;
  if (answered != 0) {
    RetryCount = 0;
    return ApplyHostState(1, 0);
  }
  if (++RetryCount <= Settings.Retry) return 1;
  RetryCount = 0;
  return ApplyHostState(0, Settings.Retry);
}

void RunCycle() {
  for (;;) {
    if (MonitorWait(IntervalMs(Settings.CheckCount)) == 0) return;
    SYSTEMTIME now{};
    ReadLocalTime(&now);
    CheckWindow window{Settings.SetTime, Settings.TimeH1, Settings.TimeM1, Settings.TimeH2,
                       Settings.TimeM2};
    if (!PassProbes(window, now.wHour, now.wMinute)) {
      WindowClosed = 1;
      if (MonitorWait(kSkippedPassWait) == 0) return;
      continue;
    }
    if (!kTrayBuild && WindowClosed != 0) {
      // The window has opened again: the start notice goes out once more.
      if (Settings.TimeMail != 0 && ServiceMail(ServiceMailKind::Start) == 0) return;
      WindowClosed = 0;
    }
    if ((kTrayBuild ? TrayPass() : ServicePass()) == 0) return;
  }
}

// Ends the previous monitor thread before a new one starts, so that a
// single stop event serves them all and never two threads monitor. A thread
// still monitoring is told to stop first; the wait lasts as long as the step
// that thread is in (a probe pass, or a failure box until it is answered).
void EndPreviousThread() {
  if (MonitorThreadHandle == nullptr) return;
  if (StopEvent != nullptr) SetEvent(StopEvent);
  WaitForSingleObject(MonitorThreadHandle, INFINITE);
  CloseHandle(MonitorThreadHandle);
  MonitorThreadHandle = nullptr;
}

}  // namespace

DWORD WINAPI MonitorThread(LPVOID) {
  if (PrepareMonitoring() == 0) {
    StopMonitor();
    return 0;
  }
  if (!kTrayBuild) {
    // CurrentHost is 0 here, so the start notice names the first host.
    if (StopRequested() || ServiceMail(ServiceMailKind::Start) == 0) return 0;
  }
  RunCycle();
  return 0;
}

int StartMonitor() {
  ReadLogSettings(Settings);
  EndPreviousThread();
  HANDLE thread = nullptr;
  if (StopEvent != nullptr && Gate() != nullptr && ResetEvent(StopEvent)) {
    // Created suspended and let go only after the start line: the thread's
    // own lines and a stop of its own then always follow the start.
    thread = StartThread(nullptr, 0, MonitorThread, nullptr, CREATE_SUSPENDED, nullptr);
  }
  if (thread != nullptr) {
    MonitorThreadHandle = thread;
    MonitorRunning = 1;
    EventLog::WriteWithSeparator("Kestrelon実行開始", "SUCCESS");
    if (ResumeThread(thread) != static_cast<DWORD>(-1)) return 1;
    // It never ran, so it holds nothing and can be ended here.
    TerminateThread(thread, 0);
    CloseHandle(thread);
    MonitorThreadHandle = nullptr;
  }
  MonitorRunning = 0;
  EventLog::WriteWithSeparator("Kestrelon実行開始", "FAILED");
  return 0;
}

namespace {
// Held shared by each StopMonitor from its signal to the end of its line,
// and taken exclusively by AwaitStopLine.
SRWLOCK StopLineLock = SRWLOCK_INIT;
}  // namespace

void StopMonitor() {
  ReadLogSettings(Settings);
  MonitorRunning = 0;
  AcquireSRWLockShared(&StopLineLock);
  if (StopEvent != nullptr) SetEvent(StopEvent);
  EventLog::Write("Kestrelon停止", "SUCCESS");
  ReleaseSRWLockShared(&StopLineLock);
}

void AwaitStopLine() {
  AcquireSRWLockExclusive(&StopLineLock);
  ReleaseSRWLockExclusive(&StopLineLock);
}

void PauseMonitor() {
  ReadLogSettings(Settings);
  MonitorPaused = 1;
  ResetEvent(Gate());
  EventLog::Write("Kestrelon一時停止", "SUCCESS");
}

void ContinueMonitor() {
  ReadLogSettings(Settings);
  MonitorPaused = 0;
  SetEvent(Gate());
  EventLog::Write("Kestrelon再開", "SUCCESS");
}

}  // namespace kestrelon
