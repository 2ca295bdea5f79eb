// The service's own mails to the administrator: a start notice when
// monitoring begins and a system-error notice when a messenger notice could
// not be delivered. Sent on the monitor thread.
#pragma once

namespace kestrelon {

enum class ServiceMailKind : int {
  SystemError = 0,  // switched on by SysErrMail
  Start = 1,        // switched on by StartMail
};

// Sends one mail of the given kind, or nothing while its switch is off.
// Returns 1 when monitoring goes on (sent, switched off, or failed with
// ErrMsg off) and 0 when a failure with ErrMsg on has stopped monitoring
// (StopMonitor has been called): the monitor thread must then end at once.
int SendServiceMail(ServiceMailKind kind);

}  // namespace kestrelon
