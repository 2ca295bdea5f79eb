#include "core/notice_mail.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_table.h"
#include "core/monitor.h"
#include "core/seams.h"
#include "core/templates.h"
#include "notify/text_util.h"
#include "core/variant.h"
#include "notify/event_log.h"
#include "notify/windows_event_log.h"

namespace kestrelon {

namespace {

constexpr UINT kErrorBox = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
constexpr char kPopFailed[] =
    "メール送信でエラーが発生しました\nメール設定を見直してください\n"
    "原因 : POP サーバへの接続に失敗";
constexpr char kSmtpFailed[] =
    "メール送信でエラーが発生しました\nメール設定を見直してください\n"
    "原因 : SMTP サーバへの接続に失敗";

constexpr char kSystemErrorSubject[] = "サービス停止通知";
constexpr char kSystemErrorBody[] =
    "%host% を監視中のサービスでシステムエラーが発生しました\r\n"
    "停止日時 : %date% %time%\r\n"
    "エラーログの確認をお願い致します\r\n";
constexpr char kStartSubject[] = "サービス開始通知";
constexpr char kStartBody[] = "%host% の監視を開始しました\r\n開始日時 : %date% %time%";

// A port as the settings hold it; the mail client takes 0 as the
// standard port.
uint16_t Port(uint32_t stored) { return static_cast<uint16_t>(stored); }

// The self-stop of an undeliverable mail: the box (when there is one of
// our own to show), then the end of monitoring. A box answered after a
// stop is not acted on.
int StopMonitoring(Monitor& m, const std::string* boxText) {
  if (boxText != nullptr && ShowMonitorBox(m, boxText->c_str(), kErrorBox) == 0) return 0;
  m.Stop();
  return 0;
}

// A mail that did not go out, for the Application event log, named by its
// subject as it would have arrived.
void ReportMailLost(Monitor& m, const char* subject) {
  char expanded[kTextCap];
  CopyText(expanded, sizeof expanded, subject);
  ExpandTemplates(expanded, sizeof expanded, m.CurrentHostName());
  std::string what = std::string("通知メール: ") + expanded;
  ReportWindowsEvent(WindowsEvent::NoticeFailed, m.CurrentHostName(), what.c_str());
}

}  // namespace

std::string WithReason(const char* text, const MailClient& client, const char* separator) {
  std::string result = text;
  if (!client.LastReason().empty()) result += separator + client.LastReason();
  return result;
}

void ReportMailOutcome(const MailOutcome& outcome, const MonitorSettings& settings, HWND owner,
                       Monitor* monitor) {
  char logFile[kPathCap];
  {
    // The monitor's host thread may be re-reading the log settings.
    std::lock_guard<std::mutex> hold(EventLog::Lock());
    CopyText(logFile, sizeof logFile, settings.LogFileName);
  }
  if (outcome.Sent == 0 && (settings.MsgBox & settings.ErrMsg) != 0) {
    const UINT flags = MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
    // A monitor's box is the monitor's, so a stop ends the wait for it; the
    // test mail's box belongs to its dialog.
    if (monitor != nullptr)
      ShowMonitorBox(*monitor, outcome.BoxText.c_str(), flags, "送信に失敗しました");
    else
      ShowBox(owner, outcome.BoxText.c_str(), "送信に失敗しました", flags);
  }
  if (settings.ErrLog == 0) return;
  // Opened only now, after the mail: a log that cannot be opened skips the
  // record and nothing else. A monitor's record is written under its line
  // lock, so that it never follows the stop line.
  if (monitor != nullptr)
    monitor->LogRecord(logFile, outcome.Record);
  else
    EventLog::AppendToFile(logFile, outcome.Record);
}

int SendMailReported(MailClient& client, const MonitorSettings& settings, HWND owner,
                     const char* sender, const char recipients[3][kTextCap], const char* subject,
                     const char* body, Monitor* monitor) {
  SYSTEMTIME now;
  ReadLocalTime(&now);
  client.StampRecord(now);
  bool auth = settings.SmtpAuth != 0;
  int sent = client.SendMail(sender, recipients, subject, body, auth ? settings.SmtpUser : nullptr,
                             auth ? settings.SmtpPass : nullptr);
  // After a stop nothing more is shown or logged.
  if (!client.Stopped()) ReportMailOutcome(client.LastOutcome(), settings, owner, monitor);
  return sent;
}

int SendNoticeMail(Monitor& m, const char* subject, const char* bodyTemplate) {
  const MonitorSettings& s = m.Config();
  MailClient client(m.StopHandle());
  if (s.MailType != 0 &&
      client.PopAuthenticate(s.PopSrv, Port(s.PopPort), s.MailUser, s.MailPass,
                             static_cast<int>(s.PopSecurity)) == 0) {
    if (client.Stopped() || m.StopRequested()) return 0;
    if (s.ErrLog != 0) m.Log(WithReason("Mail Send Error(Connect POP)", client, " ").c_str(), "ERROR");
    if (s.ErrMsg != 0) {
      ReportMailLost(m, subject);
      std::string text = WithReason(kPopFailed, client, "\n");
      return StopMonitoring(m, &text);
    }
    // Without ErrMsg the mail is still tried: the SMTP server may not
    // need the login after all.
  }
  if (client.Connect(s.SmtpSrv, Port(s.SmtpPort), static_cast<int>(s.SmtpSecurity)) == 0) {
    // No socket is held while a box waits for the user.
    client.Close();
    if (client.Stopped() || m.StopRequested()) return 0;
    ReportMailLost(m, subject);
    if (s.ErrLog != 0) m.Log(WithReason("Mail Send Error(Connect SMTP)", client, " ").c_str(), "ERROR");
    if (s.ErrMsg != 0) {
      std::string text = WithReason(kSmtpFailed, client, "\n");
      return StopMonitoring(m, &text);
    }
    return 1;
  }
  // Subject and body are expanded only now, with one reading of the clock,
  // so that "%time%" tells when the mail went out and both texts agree.
  // The subject stays within its key's capacity after expansion; the mail
  // client encodes and folds whatever length it gets.
  const TemplateTime when = LocalTemplateTime();
  const char* host = m.CurrentHostName();
  char expandedSubject[kTextCap];
  CopyText(expandedSubject, sizeof expandedSubject, subject);
  ExpandTemplatesWith(expandedSubject, sizeof expandedSubject, host, when);
  std::vector<char> body(kMailBodyCap);
  CopyText(body.data(), body.size(), bodyTemplate);
  ExpandTemplatesWith(body.data(), body.size(), host, when);
  int sent = SendMailReported(client, s, nullptr, s.MailFrom, s.MailSend, expandedSubject,
                              body.data(), &m);
  client.Close();
  if (client.Stopped() || m.StopRequested()) return 0;
  if (sent == 0) ReportMailLost(m, subject);
  // The failed dialogue has had its own box.
  if (sent == 0 && s.ErrMsg != 0) return StopMonitoring(m, nullptr);
  return 1;
}

int SendServiceMail(Monitor& m, ServiceMailKind kind) {
  if (kTrayBuild) return 1;
  const MonitorSettings& s = m.Config();
  bool systemError = kind == ServiceMailKind::SystemError;
  if ((systemError ? s.SysErrMail : s.StartMail) == 0) return 1;
  return SendNoticeMail(m, systemError ? kSystemErrorSubject : kStartSubject,
                        systemError ? kSystemErrorBody : kStartBody);
}

}  // namespace kestrelon
