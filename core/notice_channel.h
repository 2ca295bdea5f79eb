// A channel that tells of a host's outage and of its end: the mail, the
// webhook. Each is one small class behind this interface; the rules they
// share are written once, in core/failure_notices.cpp:
//   - one failure notice per outage, on each channel switched on;
//   - a recovery notice only on a channel whose failure notice of that
//     outage went out (nobody is told of the end of an outage they never
//     heard of);
//   - a failure notice that could not go out is tried again on the clock
//     (RetrySchedule) while the host stays silent, its texts naming the
//     moment of the first try, each try logged, then a line that gives up;
//   - a new outage, or an answer, drops whatever waited.
// A channel only sends and reports what it did: its own record lines,
// its line in the Application log, and with ErrMsg its box and the end of
// monitoring. Adding a channel: a new NoticeChannel value (the counters
// and the per-host state follow it), a class of this interface in a file
// of its own, and its place in OutageChannels().
#pragma once

#include <cstddef>

#include "core/settings.h"
#include "core/status.h"
#include "core/templates.h"

namespace kestrelon {

class Monitor;

enum class NoticeKind { Failure, Recovery };

// What became of one notice.
enum class NoticeResult {
  Sent,
  NotSent,  // it could not go out, and monitoring goes on
  Stopped,  // monitoring has been stopped (ErrMsg on, or a stop request)
};

class OutageChannel {
 public:
  virtual ~OutageChannel() = default;
  // Its counters and its state in each WatchedHost.
  virtual NoticeChannel Id() const = 0;
  // The failure notice is switched on.
  virtual bool Enabled(const MonitorSettings& s) const = 0;
  // The recovery notice too (asked only of a channel that is enabled).
  virtual bool RecoveryEnabled(const MonitorSettings& s) const = 0;
  // One notice for m's current host, counted, logged and reported as the
  // channel does. firstTry: for a failure notice sent again, the clock
  // reading of its first try, which its texts name; its failure is then
  // not reported to the Application log again. Every wait ends at once
  // when m is stopped.
  virtual NoticeResult Send(Monitor& m, NoticeKind kind, const TemplateTime* firstTry) = 0;
  // What the resend lines call the notice: "通知メール" gives
  // "HOST 通知メール再送 (2 回目)" and "HOST 通知メールの再送を断念 ...".
  virtual const char* Noun() const = 0;
};

// The channels in the order their notices go out.
struct OutageChannelList {
  OutageChannel* const* Items;
  size_t Count;
  OutageChannel* const* begin() const { return Items; }
  OutageChannel* const* end() const { return Items + Count; }
};
OutageChannelList OutageChannels();

// Each channel's one instance (core/notice_mail.cpp, core/webhook_channel.cpp).
OutageChannel& MailChannel();
OutageChannel& WebhookChannel();

}  // namespace kestrelon
