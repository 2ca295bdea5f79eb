// What a notice mail means to the monitor: the service's own mails (a start
// notice, a system-error notice), the one way every notice mail of the
// monitor goes out, and what a mail that could not go out leads to (a log
// line or record with ErrLog, a box with ErrMsg, the end of monitoring).
// The mail client below it only sends and reports.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "core/settings.h"
#include "core/templates.h"
#include "notify/mail_client.h"

namespace kestrelon {

class Monitor;

enum class ServiceMailKind : int {
  SystemError = 0,  // switched on by SysErrMail
  Start = 1,        // switched on by StartMail
};

// Sends one mail of the given kind for monitor m, or nothing while its
// switch is off (and never in the tray edition, which has no service
// mails). Returns 1 when monitoring goes on (sent, switched off, or failed
// with ErrMsg off) and 0 when a failure with ErrMsg on has stopped m or a
// stop was asked for: the monitor thread must then end at once.
int SendServiceMail(Monitor& m, ServiceMailKind kind);

// What became of a notice mail.
enum class MailResult {
  Stopped,  // monitoring has been stopped (ErrMsg on, or a stop request)
  Sent,
  NotSent,  // it could not go out, and monitoring goes on
};

// One notice mail with the mail settings of monitor m: the POP-before-SMTP
// login when MailType asks for it, the SMTP connection, and the mail with
// the given subject and body templates after their tokens are expanded for
// m's current host (one clock reading for both, or firstTry). A failed
// login, connection or step is logged with ErrLog, naming the server, its
// port and the reason; with ErrMsg on it is shown and m stops (a failed
// step after its own box). Every wait ends at once when m is stopped.
// firstTry: for a mail sent again, the clock reading of its first try,
// which its texts then name; its failure is not reported to the
// Application log again.
// hostText: what %host% stands for, when not m's current host (the start
// mail names every watched host).
MailResult SendNoticeMail(Monitor& m, const char* subject, const char* bodyTemplate,
                          const TemplateTime* firstTry = nullptr, const char* hostText = nullptr);

// The report of one mail's dialogue: with ErrLog the record goes into
// LogFileName (a log file that cannot be opened costs the record, never the
// mail), and with MsgBox and ErrMsg a failure is shown in a box. A mail of
// a monitor (monitor not null) shows its box as the monitor's and writes
// no record once that monitor has stopped; any other mail's box is owned
// by owner.
void ReportMailOutcome(const MailOutcome& outcome, const MonitorSettings& settings, HWND owner,
                       Monitor* monitor = nullptr);

// client.SendMail with the SMTP AUTH settings (SmtpAuth, SmtpUser,
// SmtpPass), the record stamped by the local clock seam, then
// ReportMailOutcome unless a stop ended the mail: the test mail's way,
// without a monitor. Returns what SendMail did.
int SendMailReported(MailClient& client, const MonitorSettings& settings, HWND owner,
                     const char* sender, const char recipients[3][kTextCap], const char* subject,
                     const char* body);

// A text for a failed POP login or SMTP connection: the fixed text, and
// the client's reason on a line of its own when it gave one.
std::string WithReason(const char* text, const MailClient& client, const char* separator);

}  // namespace kestrelon
