// The notices raised when a host has just been found down: the failure
// mail, the messenger notice, the program launch, the down flag and the
// Retry/Cancel box, in that order, as the settings switch them on.
#pragma once

namespace kestrelon {

// Raises the notices for the host in slot CurrentHost, whose failure line
// the cycle has already logged. Sets the host's down flag (cleared again
// when the box is answered with Retry). Returns 1 when monitoring goes on
// and 0 when it has been stopped (Cancel, or an undeliverable notice with
// ErrMsg on; StopMonitor has been called): the monitor thread must then end
// at once.
int RaiseFailureNotices();

}  // namespace kestrelon
