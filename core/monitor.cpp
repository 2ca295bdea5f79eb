#include "core/monitor.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/check_window.h"
#include "core/metrics_file.h"
#include "core/failure_notices.h"
#include "core/probe.h"
#include "core/seams.h"
#include "core/settings_table.h"
#include "notify/text_util.h"
#include "core/variant.h"
#include "notify/event_log.h"
#include "notify/windows_event_log.h"

namespace kestrelon {


namespace {

constexpr UINT kNoticeBox = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
constexpr char kTooManyHosts[] = "監視対象ホスト数が多すぎます";
constexpr char kNotConfigured[] = "設定が行われていません\n設定後にサービスを開始してください";
// Extra wait after a pass that the check-time window skipped.
constexpr DWORD kSkippedPassWait = 100;

thread_local Monitor* ThisThreadMonitor = nullptr;
// The program's host: set and put back by the hosts themselves, which the
// program's main thread makes and ends.
std::atomic<MonitorHost*> TheHost{nullptr};

// CheckCount seconds as a wait, without wrapping round for hand-edited
// values and without reaching INFINITE.
DWORD IntervalMs(uint32_t checkCount) {
  uint64_t ms = uint64_t{checkCount} * 1000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

void ShowNotice(Monitor& m, const char* text) { ShowMonitorBox(m, text, kNoticeBox); }

// The wall clock for a host's record (when it was last seen, since when its
// state holds). Read directly: the clock seam stands for the pass's own
// reading (the check-time window), whose count tests pin.
TemplateTime WallClock() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return TemplateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// The line that names a watched host at the start; an entry that does not
// parse (a hand-edited file) gets a second line with the reason. It is
// never probed and counts as silent, as a name that never resolves did.
void LogWatchedHost(Monitor& m, unsigned number, const WatchedHost& host) {
  char line[32];
  std::snprintf(line, sizeof line, "監視ホスト %u", number);
  m.Log(line, host.Entry);
  if (host.Fault != EntryFault::None)
    m.Log(("監視ホストの書式が正しくありません: " + DescribeEntryFault(host.Entry, host.Fault)).c_str(),
          "ERROR");
}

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
    WatchedHost& host = m.Hosts[filled++];
    // A token is never longer than HostName.
    host.Watch(std::string(at, length).c_str(), WallClock());
    LogWatchedHost(m, filled, host);
    at += length;
  }
}

// Builds the host table and loads the settings. Returns 1 when monitoring
// may begin; otherwise the reason has been shown and the caller stops.
int PrepareMonitoring(Monitor& m) {
  const SettingRow* hostRow = FindSetting("HostName");
  char hosts[kTextCap];
  ReadIniText(hostRow->Key, hostRow->StoreDefault, hosts, sizeof hosts);
  for (WatchedHost& host : m.Hosts) host.Watch("");
  if (kTrayBuild) {
    // The service's list may be stored here too: the tray edition watches
    // its first host rather than probing the whole list as one name.
    char first[kTextCap];
    if (FirstHostOf(hosts, first, sizeof first) != 0) {
      m.Hosts[0].Watch(first, WallClock());
      LogWatchedHost(m, 1, m.Hosts[0]);
    }
  } else if (SplitHosts(m, hosts) == 0) {
    return 0;
  }
  if (std::strcmp(m.Hosts[0].Entry, kUnsetHostName) == 0 ||
      ReadIniUnsigned("CheckCount", FindSetting("CheckCount")->StoreDefault) == kUnsetCheckCount) {
    ShowNotice(m, kNotConfigured);
    return 0;
  }
  std::string unreadable;
  LoadSettings(m.Config(), &unreadable);
  if (!unreadable.empty()) {
    // Mail that needs it will fail; the log says why before it does.
    std::string line = "保存されているパスワード (" + unreadable + ") を読み出せません";
    m.Log(line.c_str(), "ERROR");
  }
  // The mechanisms that are not yet handed their settings read the
  // process-wide record: it gets the same values.
  LoadSettings(Settings);
  m.WindowClosed = 0;
  m.RetryCount = 0;
  m.CurrentHost = 0;
  m.ProbeFault = LocalFault{};
  char metricsDir[kPathCap];
  ReadIniText("MetricsDir", "", metricsDir, sizeof metricsDir);
  m.MetricsDir = metricsDir;
  m.PublishStatus();
  return 1;
}

// Keeps what a probe said of the host in slot CurrentHost for the status
// at a glance; the host's notices follow their own rules.
void Hear(Monitor& m, const ProbeOutcome& outcome) {
  WatchedHost& host = m.Current();
  HostState now = outcome.Answered() ? HostState::Up : HostState::Silent;
  if (host.Heard != now) {
    host.Heard = now;
    host.HeardSince = UnixNow();
  }
}

// Service build: the metrics file and its copy.
void WriteMetrics(Monitor& m) {
  if (kTrayBuild) return;
  std::string path;
  DWORD error = WriteMetricsFiles(StatusOfMonitor(m), m.MetricsDir.c_str(), &path);
  // One line when writing begins to fail (or fails otherwise), not one a pass.
  if (error != ERROR_SUCCESS && error != m.MetricsError) {
    std::string line = "メトリクスファイルを書けません: " + path + " (エラー " + std::to_string(error) + ")";
    m.Log(line.c_str(), "ERROR");
  }
  m.MetricsError = error;
}

// The end of a whole pass: the status goes out, to the tray's icon at once
// and, in the service, to the metrics file.
void FinishPass(Monitor& m, int64_t began) {
  m.LastPass = UnixNow();
  m.PassSeconds = static_cast<uint32_t>(m.LastPass > began ? m.LastPass - began : 0);
  m.PublishStatus();
  WriteMetrics(m);
}

// The host state rules for the host in slot CurrentHost. Returns 0 when the
// failure notices stopped monitoring.
int ApplyHostState(Monitor& m, int answered, uint32_t retries) {
  WatchedHost& host = m.Current();
  const char* name = host.Entry;
  uint32_t& down = host.Down;
  char line[kTextCap + 64];
  if (answered != 0) {
    DropWaitingNotices(host);
    if (down != 0) {
      std::snprintf(line, sizeof line, "%s ホスト応答 (応答時間 %s)", name,
                    RttText(host.LastRtt).c_str());
      m.Log(line, "SUCCESS");
      ReportWindowsEvent(WindowsEvent::HostAnswers, name);
      down = 0;
      host.StateSince = host.LastSeen;
      // Reported back only where its failure notice went out.
      return SendRecoveryNotices(m);
    }
    return 1;
  }
  // One set of notices per outage; only a failure notice that could not
  // go out is tried again, when its time has come.
  if (down != 0) return ResendFailureNotices(m);
  std::snprintf(line, sizeof line, "%s ホスト無応答 (リトライ %u 回)", name, retries);
  m.Log(line, "FAILED");
  ReportWindowsEvent(WindowsEvent::HostSilent, name, std::to_string(retries).c_str());
  host.StateSince = WallClock();
  return RaiseFailureNotices(m);
}

ProbeOutcome Probe(Monitor& m, WatchedHost& host) {
  // An entry that does not parse (a hand-edited file; its line at the start
  // said why) is never probed: it is silent, as a name that never resolves.
  ProbeOutcome outcome = host.Fault != EntryFault::None
                             ? SilentOutcome(WSAHOST_NOT_FOUND)
                             : ProbeHost(host, m.Config().TimeOut, m.StopHandle());
  if (outcome.Answered())
    host.Answered(outcome.Rtt, WallClock());
  else if (outcome.Verdict == ProbeVerdict::Silent)
    host.AnsweredLast = false;
  return outcome;
}

// A probe this machine could not make. Its line (and the service's
// Application-log error) comes once, when the fault begins or its cause
// changes; the host's state is left as it was, so no host is reported
// silent, down or back because of it.
void NoteLocalFault(Monitor& m, const ProbeOutcome& outcome) {
  if (m.ProbeFault.Cause == outcome.Cause) return;
  m.ProbeFault = LocalFault{outcome.Cause, outcome.Code};
  char line[kTextCap];
  FormatLocalFaultLine(line, sizeof line, outcome.Cause, outcome.Code);
  m.Log(line, "ERROR");
  ReportWindowsEvent(WindowsEvent::ProbeFaultBegan, LocalCauseText(outcome.Cause),
                     std::to_string(outcome.Code).c_str());
  m.PublishStatus();
}

// At the end of a whole pass: a fault ends with the first pass in which
// every probe could be made (a pass, not a probe, so that a fault that
// touches some hosts only is one line, not one per host and pass).
void SettleLocalFault(Monitor& m, bool faultInPass) {
  if (faultInPass || !m.ProbeFault.Active()) return;
  m.ProbeFault = LocalFault{};
  m.Log(kLocalFaultEndedLine, "SUCCESS");
  ReportWindowsEvent(WindowsEvent::ProbeFaultEnded);
  m.PublishStatus();
}

// Service build: every host with its retries. Returns 0 when monitoring has
// been stopped meanwhile; nothing more is probed, sent or logged then.
int ServicePass(Monitor& m) {
  bool faultInPass = false;
  for (m.CurrentHost = 0; m.CurrentHost < kHostSlots; ++m.CurrentHost) {
    WatchedHost& slot = m.Hosts[m.CurrentHost];
    if (!slot.Used()) continue;
    ProbeOutcome outcome = Probe(m, slot);
    if (m.StopRequested()) return 0;
    while (outcome.Verdict == ProbeVerdict::Silent && m.RetryCount < m.Config().Retry) {
      ++m.RetryCount;
      outcome = Probe(m, slot);
      if (m.StopRequested()) return 0;
      if (outcome.Answered()) m.RetryCount = 0;
    }
    if (outcome.Verdict == ProbeVerdict::LocalFault) {
      // Neither an answer nor a silence: this host is judged again in the
      // next pass, and the retries end here (they would fail alike).
      faultInPass = true;
      NoteLocalFault(m, outcome);
    } else {
      Hear(m, outcome);
      if (ApplyHostState(m, outcome.Answered() ? 1 : 0, m.RetryCount) == 0) return 0;
    }
    m.RetryCount = 0;
  }
  SettleLocalFault(m, faultInPass);
  return 1;
}

// Tray build: one probe per pass; the host counts as silent only after
// 1 + Retry silent passes in a row.
int TrayPass(Monitor& m) {
  m.CurrentHost = 0;
  WatchedHost& slot = m.Hosts[0];
  if (!slot.Used()) {
    SettleLocalFault(m, false);
    return 1;
  }
  ProbeOutcome outcome = Probe(m, slot);
  if (m.StopRequested()) return 0;
  if (outcome.Verdict == ProbeVerdict::LocalFault) {
    // The silent passes before it no longer count as in a row: the host
    // needs 1 + Retry silent passes after the fault to be reported.
    m.RetryCount = 0;
    NoteLocalFault(m, outcome);
    return 1;
  }
  SettleLocalFault(m, false);
  Hear(m, outcome);
  if (outcome.Answered()) {
    m.RetryCount = 0;
    return ApplyHostState(m, 1, 0);
  }
  // A host reported down stays so until it answers: its failure notices,
  // if they could not go out, are tried again at every pass, not only
  // after Retry more silent ones.
  if (slot.Down != 0) return ResendFailureNotices(m);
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
      if (m.WindowClosed == 0) {
        m.WindowClosed = 1;
        m.PublishStatus();
      }
      // Still watched over, though nothing is probed: the file says so, and
      // does not go stale, at the pace of the passes.
      WriteMetrics(m);
      if (m.Wait(kSkippedPassWait) == 0) return;
      continue;
    }
    if (!kTrayBuild && m.WindowClosed != 0) {
      // The window has opened again: the start notice goes out once more.
      if (s.TimeMail != 0 && ServiceMail(m, ServiceMailKind::Start) == 0) return;
      if (m.StopRequested()) return;
      m.WindowClosed = 0;
    }
    // The tray edition sends no start notice; the window is open again all
    // the same, and the pass below publishes that.
    m.WindowClosed = 0;
    const int64_t began = UnixNow();
    if ((kTrayBuild ? TrayPass(m) : ServicePass(m)) == 0) return;
    FinishPass(m, began);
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

Monitor::Monitor(MonitorHost* host)
    : settings_(new (std::nothrow) MonitorSettings()),
      stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      gate_(CreateEventA(nullptr, TRUE, TRUE, nullptr)),
      host_(host) {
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
    // The start notice names every watched host.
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
    if (host_ != nullptr) {
      if (host_->signal_ != nullptr) SetEvent(host_->signal_);
      if (host_->active_.load() == this) {
        host_->running_ = 0;
        // A monitor that does not run has no fault to show.
        host_->SetProbeFault(LocalFault{});
        host_->TellWatcher();
      }
    }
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

void Monitor::PublishStatus() {
  // Under the lines' lock, like the stop that clears it: a stopped
  // monitor never shows its fault again.
  AcquireSRWLockExclusive(&lines_);
  if (!stopped_ && host_ != nullptr && host_->active_.load() == this) {
    host_->SetProbeFault(ProbeFault);
    host_->SetStatus(StatusOfMonitor(*this));
  }
  ReleaseSRWLockExclusive(&lines_);
}

StatusSnapshot StatusOfMonitor(const Monitor& m) {
  StatusSnapshot s;
  s.Watch = m.WindowClosed != 0 ? WatchState::OutsideWindow : WatchState::Watching;
  s.ProbeFault = m.ProbeFault;
  s.LastPass = m.LastPass;
  s.Taken = UnixNow();
  const uint64_t interval = uint64_t{m.Config().CheckCount} + m.PassSeconds + 1;
  s.IntervalSeconds = interval > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(interval);
  for (unsigned i = 0; i < kHostSlots; ++i) {
    const WatchedHost& host = m.Hosts[i];
    if (!host.Used()) continue;
    HostStatus h;
    h.Entry = host.Entry;
    h.State = host.Heard;
    h.Since = host.HeardSince;
    h.RttMs = host.Seen ? static_cast<int32_t>(host.LastRtt) : -1;
    s.Hosts.push_back(h);
  }
  for (size_t c = 0; c < kNoticeChannels; ++c) {
    s.NoticesSent[c] = m.NoticesSent[c];
    s.NoticesLost[c] = m.NoticesLost[c];
  }
  return s;
}

int64_t UnixNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // 100 ns ticks since 1601 to seconds since 1970.
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// ---- The host of the program's monitor ------------------------------------

MonitorHost::MonitorHost()
    : signal_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), replaced_(TheHost.exchange(this)) {}

MonitorHost::~MonitorHost() {
  End(kEndLimit);
  // A thread that has not ended by now is stuck in a platform call; its
  // monitor is left to the process's end rather than freed under it.
  retired_.clear();
  MonitorHost* self = this;
  TheHost.compare_exchange_strong(self, replaced_);
  if (signal_ != nullptr) CloseHandle(signal_);
}

void MonitorHost::ReapRetired() {
  for (size_t i = 0; i < retired_.size();) {
    if (retired_[i]->Join(0)) {
      delete retired_[i];
      retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

int MonitorHost::Start() {
  ReadLogSettings(Settings);
  std::lock_guard<std::mutex> hold(lock_);
  if (active_.load() != nullptr) {
    // Told to stop, and left to end on its own: a restart never waits for
    // a thread that may sit in a box until someone answers it.
    active_.load()->Retire();
    retired_.push_back(active_.load());
    active_ = nullptr;
  }
  ReapRetired();
  paused_ = 0;
  SetProbeFault(LocalFault{});
  {
    // The hosts of the new monitor show once it has read its settings.
    std::lock_guard<std::mutex> hold(statusLock_);
    status_ = StatusSnapshot{};
  }
  if (signal_ == nullptr || !ResetEvent(signal_)) {
    DWORD error = signal_ == nullptr ? ERROR_INVALID_HANDLE : GetLastError();
    running_ = 0;
    EventLog::WriteWithSeparator("Kestrelon実行開始", "FAILED");
    SetLastError(error);
    return 0;
  }
  active_ = new (std::nothrow) Monitor(this);
  // Running before the thread runs: a thread that stops itself at once
  // must find it set, to clear it.
  running_ = 1;
  DWORD error = active_.load() != nullptr ? active_.load()->Start() : ERROR_NOT_ENOUGH_MEMORY;
  if (error != ERROR_SUCCESS) {
    running_ = 0;
    TellWatcher();
    SetLastError(error);
    return 0;
  }
  TellWatcher();
  return 1;
}

void MonitorHost::Stop() {
  ReadLogSettings(Settings);
  running_ = 0;
  AcquireSRWLockShared(&stopLine_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (active_.load() == nullptr || !active_.load()->Stop()) {
      if (signal_ != nullptr) SetEvent(signal_);
      EventLog::Write("Kestrelon停止", "SUCCESS");
    }
  }
  ReleaseSRWLockShared(&stopLine_);
}

void MonitorHost::AwaitStopLine() {
  AcquireSRWLockExclusive(&stopLine_);
  ReleaseSRWLockExclusive(&stopLine_);
  Monitor* active;
  {
    std::lock_guard<std::mutex> hold(lock_);
    active = active_.load();
  }
  if (active != nullptr) active->AwaitStopLine();
}

bool MonitorHost::Pause() {
  ReadLogSettings(Settings);
  std::lock_guard<std::mutex> hold(lock_);
  if (active_.load() == nullptr || !active_.load()->Pause()) return false;
  paused_ = 1;
  TellWatcher();
  return true;
}

bool MonitorHost::Continue() {
  ReadLogSettings(Settings);
  std::lock_guard<std::mutex> hold(lock_);
  if (active_.load() == nullptr || !active_.load()->Continue()) return false;
  paused_ = 0;
  TellWatcher();
  return true;
}

LocalFault MonitorHost::ProbeFault() const {
  uint64_t packed = fault_.load();
  return LocalFault{static_cast<LocalCause>(packed >> 32), static_cast<uint32_t>(packed)};
}

void MonitorHost::WatchStatus(StatusWatcher watcher, void* context) {
  watcherContext_ = context;
  watcher_ = watcher;
}

void MonitorHost::TellWatcher() {
  StatusWatcher watcher = watcher_.load();
  if (watcher != nullptr) watcher(watcherContext_.load());
}

void MonitorHost::SetProbeFault(LocalFault fault) {
  uint64_t packed = (uint64_t{static_cast<uint8_t>(fault.Cause)} << 32) | fault.Code;
  if (fault_.exchange(packed) == packed) return;
  TellWatcher();
}

void MonitorHost::SetStatus(const StatusSnapshot& status) {
  {
    std::lock_guard<std::mutex> hold(statusLock_);
    status_ = status;
  }
  TellWatcher();
}

StatusSnapshot MonitorHost::Status() {
  StatusSnapshot s;
  {
    std::lock_guard<std::mutex> hold(statusLock_);
    s = status_;
  }
  s.ProbeFault = ProbeFault();
  if (!Running())
    s.Watch = WatchState::Stopped;
  else if (Paused())
    s.Watch = WatchState::Paused;
  return s;
}

Monitor* MonitorHost::Current() {
  std::lock_guard<std::mutex> hold(lock_);
  return active_.load();
}

bool MonitorHost::End(DWORD limit) {
  std::lock_guard<std::mutex> hold(lock_);
  if (active_.load() != nullptr) {
    active_.load()->Retire();
    retired_.push_back(active_.load());
    active_ = nullptr;
  }
  DWORD started = GetTickCount();
  for (Monitor* m : retired_) {
    m->Retire();
    DWORD spent = GetTickCount() - started;
    m->Join(spent < limit ? limit - spent : 0);
  }
  ReapRetired();
  return retired_.empty();
}

// ---- The program's host, for code that is not handed it ---------------------

MonitorHost* ProgramHost() { return TheHost.load(); }

int StartMonitor() {
  MonitorHost* host = ProgramHost();
  if (host != nullptr) return host->Start();
  ReadLogSettings(Settings);
  EventLog::WriteWithSeparator("Kestrelon実行開始", "FAILED");
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

void StopMonitor() {
  Monitor* own = ThisThreadMonitor;
  if (own != nullptr) {
    // A monitor thread stops its own monitor, even when a newer one has
    // taken its place meanwhile.
    ReadLogSettings(Settings);
    own->Stop();
    return;
  }
  MonitorHost* host = ProgramHost();
  if (host != nullptr) return host->Stop();
  ReadLogSettings(Settings);
  EventLog::Write("Kestrelon停止", "SUCCESS");
}

void AwaitStopLine() {
  if (MonitorHost* host = ProgramHost()) host->AwaitStopLine();
}

bool PauseMonitor() {
  MonitorHost* host = ProgramHost();
  return host != nullptr && host->Pause();
}

bool ContinueMonitor() {
  MonitorHost* host = ProgramHost();
  return host != nullptr && host->Continue();
}

Monitor* ProcessMonitor() {
  MonitorHost* host = ProgramHost();
  return host != nullptr ? host->Current() : nullptr;
}

bool EndMonitors(DWORD limit) {
  MonitorHost* host = ProgramHost();
  return host == nullptr || host->End(limit);
}

bool MonitorIsRunning() {
  MonitorHost* host = ProgramHost();
  return host != nullptr && host->Running();
}

bool MonitorIsPaused() {
  MonitorHost* host = ProgramHost();
  return host != nullptr && host->Paused();
}

HANDLE HostStopSignal() {
  MonitorHost* host = ProgramHost();
  return host != nullptr ? host->StopSignal() : nullptr;
}

}  // namespace kestrelon
