/*
 * Turns a StatusSnapshot into what people and tools see of it: the tray look and tooltip, the
 * metrics text and the "-q" report. MetricsText writes a snapshot through Family and Sample, and
 * ParseMetricsText rebuilds one from such text through ReadSample and HostNamed, so metric names,
 * label escaping and number formats have to change on both sides together. BuildCheckReport then
 * weighs the service's state and, through IsStale, the snapshot's age before it believes any host
 * state. No state is kept between calls; the clock and the time format come in as function
 * pointers.
 */
#include "core/status.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notify/text_util.h"

namespace kestrelon {

// The words become label values in the metrics text. The default branch serves Webhook, so a
// channel added to the enum needs its own case, or two samples would carry the same label.
const char* ChannelName(NoticeChannel channel) {
  switch (channel) {
    case NoticeChannel::Mail:
      return "mail";
    case NoticeChannel::Messenger:
      return "messenger";
    default:
      return "webhook";
  }
}

TrayLook LookOf(const StatusSnapshot& s) {
  if (s.Watch != WatchState::Watching) return TrayLook::NotWatching;
  if (s.ProbeFault.Active()) return TrayLook::CannotProbe;
  // One silent host is enough, whatever its place in the list. An empty list falls through to Up.
  for (const HostStatus& h : s.Hosts)
    if (h.State == HostState::Silent) return TrayLook::Silent;
  return TrayLook::Up;
}

const char* StateWord(HostState state) {
  switch (state) {
    case HostState::Up:
      return "応答あり";
    case HostState::Silent:
      return "応答なし";
    default:
      return "未確認";
  }
}

// Follows the same precedence as LookOf: the probe fault is asked about only when the watch is on,
// so a stopped or paused watch never reads as unable to probe.
const char* WatchWord(const StatusSnapshot& s) {
  switch (s.Watch) {
    case WatchState::Stopped:
      return "監視停止中";
    case WatchState::OutsideWindow:
      return "監視時間外";
    case WatchState::Paused:
      return "一時停止中";
    default:
      return s.ProbeFault.Active() ? "監視できません" : "監視中";
  }
}

// Only the first host is described, while LookOf weighs all of them: with the first host up and
// the second silent, the look is Silent but the text still gives the first host's state. Without
// hosts, an Unknown record with an empty entry takes its place and the tip ends in the word for
// "not probed yet".
std::string TipOf(const StatusSnapshot& s, LocalClockFn clock) {
  const HostStatus none{};
  const HostStatus& h = s.Hosts.empty() ? none : s.Hosts[0];
  std::string tip = "Kestrelon9x: ";
  if (!h.Entry.empty()) tip += h.Entry + " ";
  char tail[160];
  TrayLook look = LookOf(s);
  if (look == TrayLook::NotWatching) {
    tip += WatchWord(s);
  } else if (look == TrayLook::CannotProbe) {
    // A cause text too long for the buffer is cut by snprintf at 159 bytes, possibly inside a
    // character. That lies beyond kTipChars, so the cut at the end of the function removes the
    // damaged part.
    std::snprintf(tail, sizeof tail, "監視できません (ICMP エコー要求を送れません: %s)",
                  LocalCauseText(s.ProbeFault.Cause));
    tip += tail;
  } else {
    tip += StateWord(h.State);
    // Since is 0 when the start is not known; without this test the tip would show the clock time
    // of the Unix epoch.
    if (h.Since != 0 && clock != nullptr) {
      ClockTime at = clock(h.Since);
      std::snprintf(tail, sizeof tail, " %d:%02d から", at.Hour, at.Minute);
      tip += tail;
    }
    // RttMs belongs to the last answer and can outlive it, so it is shown only while the host is
    // up; a silent host would otherwise seem to have a current round trip.
    if (h.State == HostState::Up && h.RttMs >= 0) {
      std::snprintf(tail, sizeof tail, " %d ms", static_cast<int>(h.RttMs));
      tip += tail;
    }
  }
  // A long host entry is what gets cut; never half a double-byte character.
  tip.resize(Cp932Prefix(tip.c_str(), tip.size(), kTipChars));
  return tip;
}

// ---- The metrics file --------------------------------------------------------

std::string EscapeLabel(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  // A single sweep over the input, so the backslashes added here are not escaped a second time.
  // ReadSample undoes exactly these three escapes.
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

namespace {

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// With label nullptr the braces are left out and value is ignored, which gives the plain "name
// number" form. The label name and the number go out as given; only the value is escaped.
void Sample(std::string& out, const char* name, const char* label, const std::string& value,
            const char* number) {
  out += name;
  if (label != nullptr) {
    out += '{';
    out += label;
    out += "=\"";
    out += EscapeLabel(value);
    out += "\"}";
  }
  out += ' ';
  out += number;
  out += '\n';
}

std::string Decimal(uint64_t n) { return std::to_string(n); }

// Integer arithmetic keeps the three decimals exact and the point independent of the locale: 1234
// gives "1.234" and 7 gives "0.007". ms must not be negative, since the remainder would carry its
// own minus sign; MetricsText skips such hosts first.
std::string Seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%03d", ms / 1000, static_cast<int>(ms % 1000));
  return text;
}

}  // namespace

// The text format wants all samples of a metric together under its HELP and TYPE lines, hence one
// loop over the hosts per family instead of one loop writing everything about a host. The first
// family lists every host, so a reader learns of hosts that have no round trip or start time yet.
std::string MetricsText(const StatusSnapshot& s) {
  std::string out;
  Family(out, "kestrelon_host_up", "gauge", "1 when the host answered its last probe, 0 when silent.");
  for (const HostStatus& h : s.Hosts) {
    // NaN: watched, but not probed yet (or only while the probes failed).
    Sample(out, "kestrelon_host_up", "host", h.Entry,
           h.State == HostState::Up ? "1" : h.State == HostState::Silent ? "0" : "NaN");
  }
  Family(out, "kestrelon_host_rtt_seconds", "gauge", "Round-trip time of the host's last answer.");
  for (const HostStatus& h : s.Hosts) {
    // The line is left out rather than written as -1, and on reading back RttMs keeps its default
    // of -1.
    if (h.RttMs < 0) continue;
    Sample(out, "kestrelon_host_rtt_seconds", "host", h.Entry, Seconds(h.RttMs).c_str());
  }
  Family(out, "kestrelon_host_state_since_seconds", "gauge",
         "Unix time of the first probe that found the host in its present state.");
  for (const HostStatus& h : s.Hosts) {
    if (h.State == HostState::Unknown || h.Since == 0) continue;
    Sample(out, "kestrelon_host_state_since_seconds", "host", h.Entry,
           std::to_string(h.Since).c_str());
  }
  Family(out, "kestrelon_last_pass_timestamp_seconds", "gauge", "Unix time of the end of the last pass.");
  Sample(out, "kestrelon_last_pass_timestamp_seconds", nullptr, "", std::to_string(s.LastPass).c_str());
  Family(out, "kestrelon_state_timestamp_seconds", "gauge", "Unix time this state was taken.");
  Sample(out, "kestrelon_state_timestamp_seconds", nullptr, "", std::to_string(s.Taken).c_str());
  Family(out, "kestrelon_outside_window", "gauge",
         "1 while the check-time window is closed and no host is probed.");
  // Stopped and Paused are not told apart from Watching here; "-q" learns of those from the
  // service's state instead.
  Sample(out, "kestrelon_outside_window", nullptr, "", s.Watch == WatchState::OutsideWindow ? "1" : "0");
  Family(out, "kestrelon_pass_interval_seconds", "gauge",
         "Longest time between the ends of two passes while watching.");
  Sample(out, "kestrelon_pass_interval_seconds", nullptr, "", Decimal(s.IntervalSeconds).c_str());
  Family(out, "kestrelon_probe_fault", "gauge", "1 while this machine cannot send the probes.");
  Sample(out, "kestrelon_probe_fault", nullptr, "", s.ProbeFault.Active() ? "1" : "0");
  // Counters carry the _total suffix in the text format.
  Family(out, "kestrelon_notices_sent_total", "counter", "Notices that went out, by channel.");
  for (size_t c = 0; c < kNoticeChannels; ++c)
    Sample(out, "kestrelon_notices_sent_total", "channel", ChannelName(static_cast<NoticeChannel>(c)),
           Decimal(s.NoticesSent[c]).c_str());
  Family(out, "kestrelon_notices_lost_total", "counter", "Notices that could not go out, by channel.");
  for (size_t c = 0; c < kNoticeChannels; ++c)
    Sample(out, "kestrelon_notices_lost_total", "channel", ChannelName(static_cast<NoticeChannel>(c)),
           Decimal(s.NoticesLost[c]).c_str());
  return out;
}

namespace {

// Reads `name{label="value"} number` or `name number`. False for comments
// and for anything else it cannot read.
bool ReadSample(const std::string& line, std::string* name, std::string* label, double* number) {
  // On false the outputs may already be partly filled, so the caller must not use them.
  if (line.empty() || line[0] == '#') return false;
  size_t at = line.find_first_of("{ ");
  if (at == std::string::npos) return false;
  *name = line.substr(0, at);
  label->clear();
  if (line[at] == '{') {
    size_t quote = line.find('"', at);
    if (quote == std::string::npos) return false;
    size_t i = quote + 1;
    // Stops at the first quote that is not escaped. A backslash takes the next character with it,
    // so \" does not end the value, and \n becomes a newline again.
    for (; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        *label += line[i] == 'n' ? '\n' : line[i];
      } else {
        *label += line[i];
      }
    }
    // Rejects a value without its closing quote as well as a second label, where a comma follows
    // the quote. In kestrelon_host_up{host="a"} 1 the closing quote is at 25, the brace at 26, and
    // the number is read from 27.
    if (i + 1 >= line.size() || line[i + 1] != '}') return false;
    at = i + 2;
  }
  // at is at most the line's length, so this points at the terminating NUL at worst, and strtod
  // then converts nothing. strtod skips the blank before the number and also accepts "NaN".
  const char* text = line.c_str() + at;
  char* end = nullptr;
  *number = std::strtod(text, &end);
  return end != text;
}

// Finds the host's record or appends one, so the samples of one host meet in the same record
// whichever family comes first. Equal entries share a record. The reference holds only until the
// next append, so callers use it at once.
HostStatus& HostNamed(StatusSnapshot* s, const std::string& entry) {
  for (HostStatus& h : s->Hosts)
    if (h.Entry == entry) return h;
  s->Hosts.push_back(HostStatus{});
  s->Hosts.back().Entry = entry;
  return s->Hosts.back();
}

}  // namespace

bool ParseMetricsText(const std::string& text, StatusSnapshot* out) {
  *out = StatusSnapshot{};
  // A fresh snapshot starts as Stopped. The text only ever reports a closed window, so Watching is
  // assumed until that line says otherwise.
  out->Watch = WatchState::Watching;
  bool pass = false;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // A last line without a newline is still read; begin then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    begin = end + 1;
    std::string name, label;
    double number = 0;
    if (!ReadSample(line, &name, &label, &number)) continue;
    if (name == "kestrelon_host_up") {
      HostNamed(out, label).State = std::isnan(number) ? HostState::Unknown
                                    : number != 0        ? HostState::Up
                                                         : HostState::Silent;
    } else if (name == "kestrelon_host_rtt_seconds") {
      // Rounds to the nearest millisecond: 0.012 has no exact binary form, and plain truncation
      // could turn a product just below 12 into 11.
      HostNamed(out, label).RttMs = static_cast<int32_t>(number * 1000 + 0.5);
    } else if (name == "kestrelon_host_state_since_seconds") {
      HostNamed(out, label).Since = static_cast<int64_t>(number);
    } else if (name == "kestrelon_last_pass_timestamp_seconds") {
      out->LastPass = static_cast<int64_t>(number);
      pass = out->LastPass > 0;
    } else if (name == "kestrelon_state_timestamp_seconds") {
      out->Taken = static_cast<int64_t>(number);
    } else if (name == "kestrelon_outside_window") {
      if (number != 0) out->Watch = WatchState::OutsideWindow;
    } else if (name == "kestrelon_pass_interval_seconds") {
      out->IntervalSeconds = static_cast<uint32_t>(number);
    } else if (name == "kestrelon_probe_fault") {
      // The text says that there is a fault but not which, so a fixed cause is filled in.
      // BuildCheckReport only asks whether a fault is active and prints no cause.
      if (number != 0) out->ProbeFault = LocalFault{LocalCause::Refused, 0};
    }
  }
  return pass;
}

// ---- "-q" ------------------------------------------------------------------

const char* ServiceRunWord(ServiceRun run) {
  switch (run) {
    case ServiceRun::NotInstalled:
      return "not installed";
    case ServiceRun::Stopped:
      return "stopped";
    case ServiceRun::Running:
      return "running";
    case ServiceRun::Paused:
      return "paused";
    case ServiceRun::Pending:
      return "starting or stopping";
    default:
      return "unreadable";
  }
}

// With an interval of 60 and a state taken at 1000, 1180 still counts as fresh and 1181 is stale.
// A snapshot with neither time is stale. The interval is widened to 64 bits so that tripling it
// cannot wrap.
bool IsStale(const StatusSnapshot& s, int64_t now) {
  const int64_t taken = s.Taken > 0 ? s.Taken : s.LastPass;
  if (taken <= 0) return true;
  // A pass can never be expected sooner than every second.
  int64_t interval = s.IntervalSeconds > 0 ? s.IntervalSeconds : 1;
  return now - taken > 3 * interval;
}

// The first reason found for not trusting the states makes the result UNKNOWN, even when a host is
// silent. With one host up, one silent and one not probed, 1 + 1 < 3 gives UNKNOWN; once the third
// answers, the result is CRITICAL with "1/3 silent". An empty host list is UNKNOWN too, never OK.
CheckReport BuildCheckReport(ServiceRun run, bool hasMetrics, const StatusSnapshot& s,
                             int64_t now, FormatTimeFn formatTime) {
  size_t up = 0, silent = 0;
  for (const HostStatus& h : s.Hosts) {
    if (h.State == HostState::Up) ++up;
    if (h.State == HostState::Silent) ++silent;
  }
  const size_t total = s.Hosts.size();
  // Without metrics the age is not looked at; the snapshot has nothing to say then.
  const bool stale = !hasMetrics || IsStale(s, now);
  std::string why;
  if (run != ServiceRun::Running)
    why = std::string("service ") + ServiceRunWord(run);
  else if (!hasMetrics)
    why = "no state written yet";
  else if (stale)
    why = "stale, last pass " + formatTime(s.LastPass);
  else if (s.Watch == WatchState::OutsideWindow)
    why = "outside the check-time window";
  else if (s.ProbeFault.Active())
    why = "cannot probe";
  else if (up + silent < total || total == 0)
    why = "not every host probed yet";

  CheckReport r{};
  char summary[256];
  if (!why.empty()) {
    r.ExitCode = kCheckUnknown;
    std::snprintf(summary, sizeof summary, "KESTRELON UNKNOWN - %s", why.c_str());
  } else if (silent > 0) {
    r.ExitCode = kCheckCritical;
    std::snprintf(summary, sizeof summary, "KESTRELON CRITICAL - %zu/%zu silent", silent, total);
  } else {
    r.ExitCode = kCheckOk;
    std::snprintf(summary, sizeof summary, "KESTRELON OK - %zu/%zu up", up, total);
  }
  r.Text = summary;
  r.Text += "\nservice: ";
  r.Text += ServiceRunWord(run);
  r.Text += '\n';
  // Since, round trip and last pass are printed for stale hosts too, so the last known values stay
  // readable; a dash marks a value that was never known.
  for (const HostStatus& h : s.Hosts) {
    // A state nobody vouches for any more is shown as stale, never as up.
    const bool old = stale || run != ServiceRun::Running || s.Watch == WatchState::OutsideWindow;
    const char* state = old                                 ? "stale"
                        : h.State == HostState::Up          ? "up"
                        : h.State == HostState::Silent      ? "silent"
                                                            : "unknown";
    r.Text += h.Entry + " " + state;
    r.Text += " since " + (h.Since != 0 ? formatTime(h.Since) : std::string("-"));
    r.Text += " rtt " + (h.RttMs >= 0 ? std::to_string(h.RttMs) + " ms" : std::string("-"));
    r.Text += " last pass " + formatTime(s.LastPass) + "\n";
  }
  return r;
}

}  // namespace kestrelon
