// The notices raised when a host has just been found down: the failure
// mail, the messenger notice, the program launch, the down flag and the
// Retry/Cancel box, in that order, as the settings switch them on. What a
// notice that cannot go out means (a line, a box, the end of monitoring)
// is decided here; the mechanisms in notify/ only report what happened.
#pragma once

namespace kestrelon {

class Monitor;

// Raises the notices for the monitor's current host, whose failure line
// the cycle has already logged. Sets the host's down flag (cleared again
// when the box is answered with Retry). Checks for a stop between the
// notices: after one, nothing more is sent, launched, shown or logged.
// Returns 1 when monitoring goes on and 0 when it has been stopped
// (Cancel, an undeliverable notice with ErrMsg on, or a stop request): the
// monitor thread must then end at once.
int RaiseFailureNotices(Monitor& m);

// The recovery mail of the monitor's current host, which answers again
// after its failure notices were raised: RecoverTitle and the recovery
// body to the failure mail's recipients, while both SendMail and
// RecoverMail are on. A mail that cannot go out is handled as a failure
// mail is. Returns 1 when monitoring goes on and 0 when it has been
// stopped.
int SendRecoveryMail(Monitor& m);

// The messenger notice for the monitor's current host, with its failure
// handling: the system-error mail (service build, SendMail on), the line
// (ErrLog), the box and the end of monitoring (ErrMsg). Returns 1 when
// monitoring goes on and 0 when it has been stopped.
int SendMessengerNotice(Monitor& m);

}  // namespace kestrelon
