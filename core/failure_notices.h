// The notices raised when a host has just been found down: the failure
// notice of each outage channel (the mail, then the webhook), the
// messenger notice, the program launch, the down flag and the
// Retry/Cancel box, in that order, as the settings switch them on. What a
// notice that cannot go out means (a line, a box, the end of monitoring)
// is decided here; the mechanisms in notify/ only report what happened.
#pragma once

#include <cstdint>

namespace kestrelon {

class Monitor;
struct WatchedHost;

// Raises the notices for the monitor's current host, whose failure line
// the cycle has already logged. Sets the host's down flag (cleared again
// when the box is answered with Retry). Checks for a stop between the
// notices: after one, nothing more is sent, launched, shown or logged.
// Returns 1 when monitoring goes on and 0 when it has been stopped
// (Cancel, an undeliverable notice with ErrMsg on, or a stop request): the
// monitor thread must then end at once.
int RaiseFailureNotices(Monitor& m);

// The failure notices of the monitor's current host, which is still down,
// that could not go out before (with ErrMsg off), each on its channel once
// more when its RetrySchedule says it is due: on the clock (1, 2, 4, ...
// minutes, then every 30) until it goes out or a day has passed since the
// first try, each try logged ("HOST 通知メール再送 (n 回目)"), then a line
// that gives up. Their texts name the time of the first try. Returns 1
// when monitoring goes on and 0 after a stop.
int ResendFailureNotices(Monitor& m);

// The recovery notices of the monitor's current host, which answers again
// while it counts as down: on each channel whose failure notice of this
// outage went out and whose recovery notice is switched on (the mail:
// SendMail and RecoverMail, RecoverTitle and the recovery body to the
// failure mail's recipients; the webhook: Webhook). A host whose failure
// nobody heard of, or whose notices Retry took back, is not reported
// back. A notice that cannot go out is logged as its channel logs it and
// not sent again. Returns 1 when monitoring goes on and 0 when it has
// been stopped.
int SendRecoveryNotices(Monitor& m);

// The host answers: a failure notice still waiting to go out on any
// channel is old news now.
void DropWaitingNotices(WatchedHost& host);

// The messenger notice for the monitor's current host, with its failure
// handling: the system-error mail (service build, SendMail on), the line
// (ErrLog), the box and the end of monitoring (ErrMsg). Returns 1 when
// monitoring goes on and 0 when it has been stopped.
int SendMessengerNotice(Monitor& m);

}  // namespace kestrelon
