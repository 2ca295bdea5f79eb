// The service's own mails to the administrator: a start notice when
// monitoring begins and a system-error notice when a messenger notice could
// not be delivered. Sent on the monitor thread. Also the one way every
// notice mail of the monitor goes out, with its POP and SMTP failure
// handling.
#pragma once

namespace kestrelon {

enum class ServiceMailKind : int {
  SystemError = 0,  // switched on by SysErrMail
  Start = 1,        // switched on by StartMail
};

// Sends one mail of the given kind, or nothing while its switch is off (and
// never in the tray edition, which has no service mails). Returns 1 when
// monitoring goes on (sent, switched off, or failed with ErrMsg off) and 0
// when a failure with ErrMsg on has stopped monitoring (StopMonitor has been
// called): the monitor thread must then end at once.
int SendServiceMail(ServiceMailKind kind);

// One notice mail with the monitor's mail settings: the POP-before-SMTP
// login when MailType asks for it, the SMTP connection, and the mail with
// the given subject (sent as it stands) and the body template after its
// tokens are expanded. A login or connection that fails is logged with
// ErrLog; with ErrMsg on it is shown and monitoring stops, and so does a
// failed send (after the mail client's own box). Returns 1 when monitoring
// goes on and 0 when it has been stopped.
int SendNoticeMail(const char* subject, const char* bodyTemplate);

}  // namespace kestrelon
