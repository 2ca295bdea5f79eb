#include <winsock2.h>
#include <windows.h>

#include "notify/service_mail.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/templates.h"
#include "core/text_util.h"
#include "core/variant.h"
#include "notify/event_log.h"
#include "notify/mail_client.h"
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
// our own to show), then the end of monitoring.
int StopMonitoring(const char* boxText) {
  if (boxText != nullptr) ShowBox(nullptr, boxText, kBoxCaption, kErrorBox);
  StopMonitor();
  return 0;
}

// A mail that did not go out, for the Application event log.
void ReportMailLost(const char* subject) {
  std::string what = std::string("通知メール: ") + subject;
  ReportWindowsEvent(WindowsEvent::NoticeFailed, CurrentHostName(), what.c_str());
}

}  // namespace

int SendNoticeMail(const char* subject, const char* bodyTemplate) {
  MailClient client(nullptr);
  if (Settings.MailType != 0 &&
      client.PopAuthenticate(Settings.PopSrv, Port(Settings.PopPort), Settings.MailUser,
                             Settings.MailPass) == 0) {
    if (Settings.ErrLog != 0) EventLog::Write("Mail Send Error(Connect POP)", "ERROR");
    if (Settings.ErrMsg != 0) {
      ReportMailLost(subject);
      return StopMonitoring(kPopFailed);
    }
    // Without ErrMsg the mail is still tried: the SMTP server may not
    // need the login after all.
  }
  if (client.Connect(Settings.SmtpSrv, Port(Settings.SmtpPort)) == 0) {
    // No socket is held while a box waits for the user.
    client.Close();
    ReportMailLost(subject);
    if (Settings.ErrLog != 0) EventLog::Write("Mail Send Error(Connect SMTP)", "ERROR");
    if (Settings.ErrMsg != 0) return StopMonitoring(kSmtpFailed);
    return 1;
  }
  // Expanded only now, so that "%time%" tells when the mail went out.
  std::vector<char> body(kMailBodyCap);
  CopyText(body.data(), body.size(), bodyTemplate);
  ExpandTemplates(body.data(), body.size());
  int sent = client.SendMail(Settings.MailFrom, Settings.MailSend, subject, body.data());
  client.Close();
  // The mail client has shown its own box for a failed dialogue.
  if (sent == 0) ReportMailLost(subject);
  if (sent == 0 && Settings.ErrMsg != 0) return StopMonitoring(nullptr);
  return 1;
}

int SendServiceMail(ServiceMailKind kind) {
  if (kTrayBuild) return 1;
  bool systemError = kind == ServiceMailKind::SystemError;
  if ((systemError ? Settings.SysErrMail : Settings.StartMail) == 0) return 1;
  return SendNoticeMail(systemError ? kSystemErrorSubject : kStartSubject,
                        systemError ? kSystemErrorBody : kStartBody);
}

}  // namespace kestrelon
