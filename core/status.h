// The state of the watch at a glance: what the tray icon and its tooltip
// show, what the metrics file holds and what "-q" prints. A snapshot is
// taken by the monitor at the end of each pass (StatusOfMonitor in
// core/monitor.cpp) and read by the others. No Windows calls here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/probe_outcome.h"

namespace kestrelon {

// What the last probe of a host said: Unknown until one was made.
enum class HostState : uint8_t { Unknown, Up, Silent };

// Whether anything is being watched right now.
enum class WatchState : uint8_t {
  Watching,
  Stopped,        // no monitor runs
  OutsideWindow,  // the check-time window is closed
  Paused,         // the service was paused
};

// The notice channels that are counted. A new one goes at the end, so
// that the order of the metrics file's lines stays as it was.
enum class NoticeChannel : uint8_t { Mail, Messenger, Webhook };
constexpr size_t kNoticeChannels = 3;
const char* ChannelName(NoticeChannel channel);

struct HostStatus {
  std::string Entry;  // the host as written in the settings
  HostState State = HostState::Unknown;
  int64_t Since = 0;      // Unix seconds of the first probe in State; 0 unknown
  int32_t RttMs = -1;     // round trip of the last answer; -1 none yet
};

struct StatusSnapshot {
  WatchState Watch = WatchState::Stopped;
  // The probes' local fault while it lasts (this machine cannot probe).
  LocalFault ProbeFault;
  int64_t LastPass = 0;          // Unix seconds at the end of the last pass; 0 none
  int64_t Taken = 0;             // Unix seconds when this state was taken; 0 unknown
  uint32_t IntervalSeconds = 0;  // between the starts of two passes, at most
  std::vector<HostStatus> Hosts;
  uint64_t NoticesSent[kNoticeChannels] = {};
  uint64_t NoticesLost[kNoticeChannels] = {};
};

// The four looks of the tray icon.
enum class TrayLook : uint8_t { Up, Silent, NotWatching, CannotProbe };

// Not watching wins over everything, then a probe fault, then any silent
// host; a host not yet probed counts as up (the watch has just begun).
TrayLook LookOf(const StatusSnapshot& s);

// Local time of day, for the tooltip's "since" (a function of the caller,
// so that this file stays free of the clock).
struct ClockTime {
  int Hour;
  int Minute;
};
using LocalClockFn = ClockTime (*)(int64_t unixSeconds);

// The tooltip of the first host, at most kTipChars bytes (the shell's
// limit less its NUL), cut at a character boundary of CP932:
//   "Kestrelon9x: host 応答あり 9:05 から 12 ms"
constexpr size_t kTipChars = 127;
std::string TipOf(const StatusSnapshot& s, LocalClockFn clock);

// The words of a state, for the tooltip and "-q".
const char* StateWord(HostState state);        // 応答あり / 応答なし / 未確認
const char* WatchWord(const StatusSnapshot& s); // 監視中 / 停止中 / ...

// ---- The metrics file ------------------------------------------------------

// A label value in the text format of Prometheus: \, " and newline escaped.
std::string EscapeLabel(const std::string& value);

// The whole file for the snapshot.
std::string MetricsText(const StatusSnapshot& s);

// What "-q" reads back from a metrics file. Unknown lines are skipped, so
// a newer file still reads. False when the file holds no last pass.
bool ParseMetricsText(const std::string& text, StatusSnapshot* out);

// ---- "-q" ------------------------------------------------------------------

// Unreadable: the service manager could not be asked.
enum class ServiceRun : uint8_t { NotInstalled, Stopped, Running, Paused, Pending, Unreadable };
const char* ServiceRunWord(ServiceRun run);

// The exit codes of the monitoring-plugin convention.
constexpr int kCheckOk = 0;
constexpr int kCheckCritical = 2;
constexpr int kCheckUnknown = 3;

// A state taken (or, without that, a pass) more than three intervals ago
// means nobody is watching any more. The service takes its state after
// every pass and, outside the check-time window, after every skipped one.
bool IsStale(const StatusSnapshot& s, int64_t now);

struct CheckReport {
  int ExitCode;
  std::string Text;  // the summary line, the service line, one line per host
};

// hasMetrics is false when no metrics file could be read. Times are shown
// by formatTime (local date and time).
using FormatTimeFn = std::string (*)(int64_t unixSeconds);
CheckReport BuildCheckReport(ServiceRun run, bool hasMetrics, const StatusSnapshot& s,
                             int64_t now, FormatTimeFn formatTime);

}  // namespace kestrelon
