// One watched host: the entry as its administrator wrote it, what it asks
// for, where it was last found, and the state the pass and the notices
// keep for it. Each monitor owns a table of these (core/monitor.h); the
// probe, the pass, the notices and the tray read and change them there.
// No Windows calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/host_entry.h"
#include "core/retry_schedule.h"
#include "core/status.h"
#include "core/templates.h"
#include "core/variant.h"
#include "notify/text_util.h"

namespace kestrelon {

// An address the probe reached or will try: IPv4 (4 bytes) or IPv6 (16),
// network byte order. Family 0: none; the name is looked up at the next
// probe.
struct ResolvedAddress {
  uint8_t Family = 0;  // 0, 4 or 6
  uint8_t Bytes[16] = {};
  uint32_t Scope = 0;  // an IPv6 link-local address's interface

  bool Valid() const { return Family != 0; }
};

// A failure notice that could not go out on one channel and is tried
// again on the clock while its host stays down.
struct UnsentNotice {
  // The number of its next resend; 0: none waiting.
  uint32_t Next = 0;
  // The clock reading of its first try, which the resent texts name.
  TemplateTime FirstTry{};
  // When it is due again.
  RetrySchedule Schedule;
};

// What one channel (mail, webhook; see core/notice_channel.h) keeps for a
// host during an outage.
struct ChannelNotices {
  UnsentNotice Unsent;
  // The failure notice of the present outage went out on this channel:
  // its end is then reported back there.
  bool FailureSent = false;
};

struct WatchedHost {
  // The entry exactly as written: every line, mail, box and "%host%" shows
  // this. Empty: the slot is unused.
  char Entry[kTextCap] = {};
  // What the entry asks for. A bad entry (a hand-edited file) keeps its
  // fault: it is never probed and counts as silent, as a name that does
  // not resolve always has.
  HostTarget Target;
  EntryFault Fault = EntryFault::None;
  // The address of the last answer; cleared by every outcome but an
  // answer, so that the next probe looks the name up again.
  ResolvedAddress Address;

  // Reported down (its notices raised) and not yet answering again.
  uint32_t Down = 0;
  // The notices' bookkeeping, one entry per channel (indexed by
  // NoticeChannel; the messenger's, which neither resends nor recovers,
  // stays unused).
  ChannelNotices Notices[kNoticeChannels];
  ChannelNotices& NoticesOf(NoticeChannel channel) {
    return Notices[static_cast<size_t>(channel)];
  }

  // Whether the last probe that could be made was answered.
  bool AnsweredLast = false;
  // The last answer: when, and its round-trip time in milliseconds.
  bool Seen = false;
  TemplateTime LastSeen{};
  uint32_t LastRtt = 0;
  // When the host's present state (answering, or reported down) began;
  // the monitor's start for a host not yet judged.
  TemplateTime StateSince{};
  // What the probes last said of it for the status at a glance, from the
  // first probe in that state (a silent host is silent from its first
  // silent probe, before the retries have made it down): Unix seconds.
  HostState Heard = HostState::Unknown;
  int64_t HeardSince = 0;

  bool Used() const { return Entry[0] != '\0'; }

  // Takes up entry (empty: an unused slot) with every state cleared.
  void Watch(const char* entry, const TemplateTime& now = TemplateTime{}) {
    *this = WatchedHost{};
    CopyText(Entry, sizeof Entry, entry);
    if (Entry[0] != '\0') Fault = ParseHostEntry(Entry, &Target);
    StateSince = now;
  }

  // Notes an answer with its round-trip time.
  void Answered(uint32_t rtt, const TemplateTime& now) {
    AnsweredLast = true;
    Seen = true;
    LastSeen = now;
    LastRtt = rtt;
  }
};

// A round-trip time as the lines and "%rtt%" show it: "12 ms", or
// "<1 ms" below a millisecond.
inline std::string RttText(uint32_t rtt) {
  if (rtt == 0) return "<1 ms";
  char text[32];
  std::snprintf(text, sizeof text, "%u ms", static_cast<unsigned>(rtt));
  return text;
}

}  // namespace kestrelon
