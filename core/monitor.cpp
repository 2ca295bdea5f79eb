#include "core/monitor.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/check_window.h"
#include "core/failure_notices.h"
#include "core/probe.h"
#include "core/seams.h"
#include "core/settings_table.h"
#include "notify/text_util.h"
#include "core/variant.h"
#include "notify/event_log.h"
#include "notify/windows_event_log.h"

namespace kestrelon {

HANDLE StopEvent = nullptr;
std::atomic<uint32_t> MonitorRunning{0};
std::atomic<uint32_t> MonitorPaused{0};


namespace {

constexpr UINT kNoticeBox = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
constexpr char kTooManyHosts[] = "監視対象ホスト数が多すぎます";
constexpr char kNotConfigured[] = "設定が行われていません\n設定後にサービスを開始してください";
// Extra wait after a pass that the check-time window skipped.
constexpr DWORD kSkippedPassWait = 100;

thread_local Monitor* ThisThreadMonitor = nullptr;
// The process's monitor: changed by the host operations under HostLock,
// read without it by a stopping monitor.
std::atomic<Monitor*> Active{nullptr};

// CheckCount seconds as a wait, without wrapping round for hand-edited
// values and without reaching INFINITE.
DWORD IntervalMs(uint32_t checkCount) {
  uint64_t ms = uint64_t{checkCount} * 1000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

void ShowNotice(Monitor& m, const char* text) { ShowMonitorBox(m, text, kNoticeBox); }

// Service build: splits HostName into the slots, logging one line per host.
// Returns 0 after showing the box when there are more hosts than slots.
int SplitHosts(Monitor& m, const char* hosts) {
  unsigned filled = 0;
  const char* at = hosts;
  for (;;) {
    at += std::strspn(at, kHostSeparators);
    if (*at == '\0') return 1;
    size_t length = std::strcspn(at, kHostSeparators);
    if (filled == kHostSlots) {
      ShowNotice(m, kTooManyHosts);
      return 0;
    }
    HostSlot& slot = m.Hosts[filled++];
    std::memcpy(slot.Name, at, length);  // a token is never longer than HostName
    slot.Name[length] = '\0';
    slot.Valid = 0;
    char line[32];
    std::snprintf(line, sizeof line, "監視ホスト %u", filled);
    m.Log(line, slot.Name);
    at += length;
  }
}

// Builds the host table and loads the settings. Returns 1 when monitoring
// may begin; otherwise the reason has been shown and the caller stops.
int PrepareMonitoring(Monitor& m) {
  const SettingRow* hostRow = FindSetting("HostName");
  char hosts[kTextCap];
  ReadIniText(hostRow->Key, hostRow->StoreDefault, hosts, sizeof hosts);
  for (HostSlot& slot : m.Hosts) slot = HostSlot{};
  if (kTrayBuild) {
    // The service's list may be stored here too: the tray edition watches
    // its first host rather than probing the whole list as one name.
    if (FirstHostOf(hosts, m.Hosts[0].Name, kTextCap) != 0) m.Log("監視ホスト 1", m.Hosts[0].Name);
  } else if (SplitHosts(m, hosts) == 0) {
    return 0;
  }
  if (std::strcmp(m.Hosts[0].Name, kUnsetHostName) == 0 ||
      ReadIniUnsigned("CheckCount", FindSetting("CheckCount")->StoreDefault) == kUnsetCheckCount) {
    ShowNotice(m, kNotConfigured);
    return 0;
  }
  LoadSettings(m.Config());
  // The mechanisms that are not yet handed their settings read the
  // process-wide record: it gets the same values.
  LoadSettings(Settings);
  m.WindowClosed = 0;
  m.RetryCount = 0;
  std::memset(m.DownFlags, 0, sizeof m.DownFlags);
  m.CurrentHost = 0;
  return 1;
}

// The host state rules for the host in slot CurrentHost. Returns 0 when the
// failure notices stopped monitoring.
int ApplyHostState(Monitor& m, int answered, uint32_t retries) {
  const char* name = m.CurrentHostName();
  uint32_t& down = m.DownFlags[m.CurrentHost];
  char line[kTextCap + 64];
  if (answered != 0) {
    if (down != 0) {
      std::snprintf(line, sizeof line, "%s ホスト応答", name);
      m.Log(line, "SUCCESS");
      ReportWindowsEvent(WindowsEvent::HostAnswers, name);
      down = 0;
    }
    return 1;
  }
  if (down != 0) return 1;  // one set of notices per outage
  std::snprintf(line, sizeof line, "%s ホスト無応答 (リトライ %u 回)", name, retries);
  m.Log(line, "FAILED");
  ReportWindowsEvent(WindowsEvent::HostSilent, name, std::to_string(retries).c_str());
  return RaiseFailureNotices(m);
}

int Probe(Monitor& m, HostSlot& slot) {
  return ProbeHost(slot, m.Config().TimeOut, m.StopHandle());
}

// Service build: every host with its retries. Returns 0 when monitoring has
// been stopped meanwhile; nothing more is probed, sent or logged then.
int ServicePass(Monitor& m) {
  for (m.CurrentHost = 0; m.CurrentHost < kHostSlots; ++m.CurrentHost) {
    HostSlot& slot = m.Hosts[m.CurrentHost];
    if (slot.Name[0] == '\0') continue;
    int answered = Probe(m, slot);
    if (m.StopRequested()) return 0;
    while (answered == 0 && m.RetryCount < m.Config().Retry) {
      ++m.RetryCount;
      answered = Probe(m, slot);
      if (m.StopRequested()) return 0;
      if (answered != 0) m.RetryCount = 0;
    }
    if (ApplyHostState(m, answered, m.RetryCount) == 0) return 0;
    m.RetryCount = 0;
  }
  return 1;
}

// Tray build: one probe per pass; the host counts as silent only after
// 1 + Retry silent passes in a row.
int TrayPass(Monitor& m) {
  m.CurrentHost = 0;
  HostSlot& slot = m.Hosts[0];
  if (slot.Name[0] == '\0') return 1;
  int answered = Probe(m, slot);
  if (m.StopRequested()) return 0;
  if (answered != 0) {
    m.RetryCount = 0;
    return ApplyHostState(m, 1, 0);
  }
  if (++m.RetryCount <= m.Config().Retry) return 1;
  m.RetryCount = 0;
  return ApplyHostState(m, 0, m.Config().Retry);
}

void RunCycle(Monitor& m) {
  const MonitorSettings& s = m.Config();
  for (;;) {
    if (m.Wait(IntervalMs(s.CheckCount)) == 0) return;
    SYSTEMTIME now{};
    ReadLocalTime(&now);
    CheckWindow window{s.SetTime, s.TimeH1, s.TimeM1, s.TimeH2, s.TimeM2};
    if (!PassProbes(window, now.wHour, now.wMinute)) {
      m.WindowClosed = 1;
      if (m.Wait(kSkippedPassWait) == 0) return;
      continue;
    }
    if (!kTrayBuild && m.WindowClosed != 0) {
      // The window has opened again: the start notice goes out once more.
      if (s.TimeMail != 0 && ServiceMail(m, ServiceMailKind::Start) == 0) return;
      if (m.StopRequested()) return;
      m.WindowClosed = 0;
    }
    if ((kTrayBuild ? TrayPass(m) : ServicePass(m)) == 0) return;
  }
}

// A box on a thread of its own, so that the monitor thread can end on a
// stop while the box stays up; the answer of a box outliving its monitor
// is dropped. Freed by whichever side lets go last.
struct BoxCall {
  std::string Text;
  std::string Caption;
  UINT Flags;
  int Answer = 0;
  std::atomic<int> Holders{2};
  void Release() {
    if (--Holders == 0) delete this;
  }
};

DWORD WINAPI BoxThread(LPVOID parameter) {
  auto* call = static_cast<BoxCall*>(parameter);
  call->Answer = ShowBox(nullptr, call->Text.c_str(), call->Caption.c_str(), call->Flags);
  call->Release();
  return 0;
}

}  // namespace

int ShowMonitorBox(Monitor& m, const char* text, UINT flags, const char* caption) {
  if (m.StopRequested()) return 0;
  auto* call = new (std::nothrow) BoxCall;
  if (call == nullptr) return 0;
  call->Text = text;
  call->Caption = caption;
  call->Flags = flags;
  HANDLE thread = CreateThread(nullptr, 0, BoxThread, call, 0, nullptr);
  if (thread == nullptr) {
    // No thread for the box: shown here, so the user still sees it.
    delete call;
    return ShowBox(nullptr, text, caption, flags);
  }
  HANDLE both[2] = {m.StopHandle(), thread};
  DWORD got = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  int answer = 0;
  // A box answered in the same instant as a stop still counts as stopped.
  if (got == WAIT_OBJECT_0 + 1 && !m.StopRequested()) answer = call->Answer;
  CloseHandle(thread);
  call->Release();
  return answer;
}

// ---- Monitor ------------------------------------------------------------

Monitor::Monitor(HANDLE hostSignal)
    : settings_(new (std::nothrow) MonitorSettings()),
      stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      gate_(CreateEventA(nullptr, TRUE, TRUE, nullptr)),
      hostSignal_(hostSignal) {
  for (HostSlot& slot : Hosts) slot = HostSlot{};
  std::memset(DownFlags, 0, sizeof DownFlags);
}

Monitor::~Monitor() {
  if (thread_ != nullptr) {
    if (stop_ != nullptr) SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (stop_ != nullptr) CloseHandle(stop_);
  if (gate_ != nullptr) CloseHandle(gate_);
}

DWORD WINAPI Monitor::ThreadMain(LPVOID self) {
  auto* m = static_cast<Monitor*>(self);
  ThisThreadMonitor = m;
  m->Run();
  return 0;
}

void Monitor::Run() {
  if (PrepareMonitoring(*this) == 0) {
    Stop();
    return;
  }
  if (!kTrayBuild) {
    // CurrentHost is 0 here, so the start notice names the first host.
    if (StopRequested() || ServiceMail(*this, ServiceMailKind::Start) == 0) return;
  }
  RunCycle(*this);
}

DWORD Monitor::Start() {
  DWORD error = ERROR_SUCCESS;
  HANDLE thread = nullptr;
  if (settings_ == nullptr || stop_ == nullptr || gate_ == nullptr) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    // Created suspended and let go only after the start line: the thread's
    // own lines and a stop of its own then always follow the start.
    thread = StartThread(nullptr, 0, ThreadMain, this, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) error = GetLastError();
  }
  if (thread != nullptr) {
    thread_ = thread;
    EventLog::WriteWithSeparator("Kestrelon実行開始", "SUCCESS");
    if (ResumeThread(thread) != static_cast<DWORD>(-1)) return ERROR_SUCCESS;
    error = GetLastError();
    // It never ran, so it holds nothing and can be ended here.
    TerminateThread(thread, 0);
    CloseHandle(thread);
    thread_ = nullptr;
  }
  if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  EventLog::WriteWithSeparator("Kestrelon実行開始", "FAILED");
  return error;
}

bool Monitor::Stop() {
  AcquireSRWLockExclusive(&lines_);
  bool first = !stopped_;
  if (first) {
    stopped_ = true;
    if (stop_ != nullptr) SetEvent(stop_);
    if (hostSignal_ != nullptr) SetEvent(hostSignal_);
    if (Active.load() == this) MonitorRunning = 0;
    EventLog::Write("Kestrelon停止", "SUCCESS");
  }
  ReleaseSRWLockExclusive(&lines_);
  return first;
}

void Monitor::Retire() {
  AcquireSRWLockExclusive(&lines_);
  stopped_ = true;
  if (stop_ != nullptr) SetEvent(stop_);
  ReleaseSRWLockExclusive(&lines_);
}

bool Monitor::Pause() {
  AcquireSRWLockExclusive(&lines_);
  bool done = !stopped_ && paused_ == 0;
  if (done) {
    paused_ = 1;
    ResetEvent(gate_);
    EventLog::Write("Kestrelon一時停止", "SUCCESS");
  }
  ReleaseSRWLockExclusive(&lines_);
  return done;
}

bool Monitor::Continue() {
  AcquireSRWLockExclusive(&lines_);
  bool done = !stopped_ && paused_ != 0;
  if (done) {
    paused_ = 0;
    SetEvent(gate_);
    EventLog::Write("Kestrelon再開", "SUCCESS");
  }
  ReleaseSRWLockExclusive(&lines_);
  return done;
}

void Monitor::AwaitStopLine() {
  AcquireSRWLockExclusive(&lines_);
  ReleaseSRWLockExclusive(&lines_);
}

bool Monitor::Join(DWORD ms) {
  return thread_ == nullptr || WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0;
}

void Monitor::Log(const char* message, const char* status) {
  AcquireSRWLockExclusive(&lines_);
  if (!stopped_) EventLog::Write(message, status);
  ReleaseSRWLockExclusive(&lines_);
}

void Monitor::LogRecord(const char* fileName, const std::string& record) {
  AcquireSRWLockExclusive(&lines_);
  if (!stopped_) EventLog::AppendToFile(fileName, record);
  ReleaseSRWLockExclusive(&lines_);
}

int Monitor::Wait(DWORD ms) {
  if (WaitForSingleObject(stop_, ms) != WAIT_TIMEOUT) return 0;
  // When both are signalled the lower index is reported, so a stop wins
  // over an open gate, and a stop also ends a halted thread.
  HANDLE both[2] = {stop_, gate_};
  return WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 ? 1 : 0;
}

Monitor* CurrentMonitor() { return ThisThreadMonitor; }

// ---- The host operations ----------------------------------------------------

namespace {

// The process's monitor and the earlier ones whose threads had not yet
// ended when they were replaced. Touched by the host's threads only.
std::mutex& HostLock() {
  static std::mutex lock;
  return lock;
}
std::vector<Monitor*>& Retired() {
  static std::vector<Monitor*> retired;
  return retired;
}

// Frees the retired monitors whose threads have ended. Never waits.
void ReapRetired() {
  std::vector<Monitor*>& retired = Retired();
  for (size_t i = 0; i < retired.size();) {
    if (retired[i]->Join(0)) {
      delete retired[i];
      retired.erase(retired.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace

int StartMonitor() {
  ReadLogSettings(Settings);
  std::lock_guard<std::mutex> hold(HostLock());
  if (Active.load() != nullptr) {
    // Told to stop, and left to end on its own: a restart never waits for
    // a thread that may sit in a box until someone answers it.
    Active.load()->Retire();
    Retired().push_back(Active.load());
    Active = nullptr;
  }
  ReapRetired();
  MonitorPaused = 0;
  if (StopEvent == nullptr || !ResetEvent(StopEvent)) {
    DWORD error = StopEvent == nullptr ? ERROR_INVALID_HANDLE : GetLastError();
    MonitorRunning = 0;
    EventLog::WriteWithSeparator("Kestrelon実行開始", "FAILED");
    SetLastError(error);
    return 0;
  }
  Active = new (std::nothrow) Monitor(StopEvent);
  // Running before the thread runs: a thread that stops itself at once
  // must find it set, to clear it.
  MonitorRunning = 1;
  DWORD error = Active.load() != nullptr ? Active.load()->Start() : ERROR_NOT_ENOUGH_MEMORY;
  if (error != ERROR_SUCCESS) {
    MonitorRunning = 0;
    SetLastError(error);
    return 0;
  }
  return 1;
}

namespace {
// Held shared by each StopMonitor from its signal to the end of its line,
// and taken exclusively by AwaitStopLine.
SRWLOCK StopLineLock = SRWLOCK_INIT;
}  // namespace

void StopMonitor() {
  ReadLogSettings(Settings);
  Monitor* own = ThisThreadMonitor;
  if (own != nullptr) {
    // A monitor thread stops its own monitor, even when a newer one has
    // taken its place meanwhile.
    own->Stop();
    return;
  }
  MonitorRunning = 0;
  AcquireSRWLockShared(&StopLineLock);
  {
    std::lock_guard<std::mutex> hold(HostLock());
    if (Active.load() == nullptr || !Active.load()->Stop()) {
      // No monitor running: the stop is still answered with its line, as
      // the tray's 終了 after 停止 writes one more.
      if (StopEvent != nullptr) SetEvent(StopEvent);
      EventLog::Write("Kestrelon停止", "SUCCESS");
    }
  }
  ReleaseSRWLockShared(&StopLineLock);
}

void AwaitStopLine() {
  AcquireSRWLockExclusive(&StopLineLock);
  ReleaseSRWLockExclusive(&StopLineLock);
  Monitor* active;
  {
    std::lock_guard<std::mutex> hold(HostLock());
    active = Active.load();
  }
  if (active != nullptr) active->AwaitStopLine();
}

bool PauseMonitor() {
  ReadLogSettings(Settings);
  std::lock_guard<std::mutex> hold(HostLock());
  if (Active.load() == nullptr || !Active.load()->Pause()) return false;
  MonitorPaused = 1;
  return true;
}

bool ContinueMonitor() {
  ReadLogSettings(Settings);
  std::lock_guard<std::mutex> hold(HostLock());
  if (Active.load() == nullptr || !Active.load()->Continue()) return false;
  MonitorPaused = 0;
  return true;
}

Monitor* ProcessMonitor() {
  std::lock_guard<std::mutex> hold(HostLock());
  return Active.load();
}

bool EndMonitors(DWORD limit) {
  std::lock_guard<std::mutex> hold(HostLock());
  if (Active.load() != nullptr) {
    Active.load()->Retire();
    Retired().push_back(Active.load());
    Active = nullptr;
  }
  DWORD started = GetTickCount();
  for (Monitor* m : Retired()) {
    m->Retire();
    DWORD spent = GetTickCount() - started;
    m->Join(spent < limit ? limit - spent : 0);
  }
  ReapRetired();
  return Retired().empty();
}

}  // namespace kestrelon
