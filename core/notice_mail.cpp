#include "core/notice_mail.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/watched_host.h"
#include "core/monitor.h"
#include "core/notice_channel.h"
#include "core/seams.h"
#include "core/settings_table.h"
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
void StopMonitoring(Monitor& m, const std::string* boxText) {
  if (boxText != nullptr && ShowMonitorBox(m, boxText->c_str(), kErrorBox) == 0) return;
  m.Stop();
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

namespace {

// client.SendMail with the SMTP AUTH settings, its record stamped by the
// local clock seam.
int SendWithSettings(MailClient& client, const MonitorSettings& settings, const char* sender,
                     const char recipients[3][kTextCap], const char* subject, const char* body) {
  SYSTEMTIME now;
  ReadLocalTime(&now);
  client.StampRecord(now);
  bool auth = settings.SmtpAuth != 0;
  return client.SendMail(sender, recipients, subject, body, auth ? settings.SmtpUser : nullptr,
                         auth ? settings.SmtpPass : nullptr);
}

// "server:port" as the client reaches the server (a stored port 0 is the
// standard one), for the line of a failed mail.
std::string ServerAt(const char* server, uint32_t port, uint16_t standard) {
  uint16_t used = Port(port) != 0 ? Port(port) : standard;
  return std::string(server) + ":" + std::to_string(used);
}

// The line of a failed login or connection: the text the log has always
// had, the server and the client's reason.
std::string ConnectErrorLine(const char* what, const std::string& at, const MailClient& client) {
  std::string line = std::string(what) + " " + at;
  if (!client.LastReason().empty()) line += " " + client.LastReason();
  return line;
}

// The line of a failed dialogue: the server, the step and the reply code
// (or the client's own reason, or that no reply came).
std::string StepErrorLine(const std::string& at, const MailOutcome& outcome, bool timedOut) {
  std::string why = outcome.FailedWhy;
  if (why.empty())
    why = timedOut ? "応答なし (時間切れ)" : "応答なし (切断)";
  else if (why.size() == 3 && why.find_first_not_of("0123456789") == std::string::npos)
    why = "応答 " + why;
  return "Mail Send Error(SMTP) " + at + " " + outcome.FailedStep + " " + why;
}

}  // namespace

int SendMailReported(MailClient& client, const MonitorSettings& settings, HWND owner,
                     const char* sender, const char recipients[3][kTextCap], const char* subject,
                     const char* body) {
  int sent = SendWithSettings(client, settings, sender, recipients, subject, body);
  // After a stop nothing more is shown or logged.
  if (!client.Stopped()) ReportMailOutcome(client.LastOutcome(), settings, owner);
  return sent;
}

static MailResult TryNoticeMail(Monitor& m, const char* subject, const char* bodyTemplate,
                                const TemplateTime* firstTry, const char* hostText) {
  const MonitorSettings& s = m.Config();
  const bool firstReport = firstTry == nullptr;
  // A connection value no mail may go out with (a security the client
  // does not know, a port out of range) refuses the send: nothing goes out
  // in the clear, and never to a port the administrator did not set.
  SettingFault fault;
  if (FindMailSettingFault(s, s.MailType != 0, fault)) {
    char stored[kTextCap];
    ReadIniText(fault.Key, "", stored, sizeof stored);
    std::string why = DescribeSettingFault(fault, stored);
    if (s.ErrLog != 0) m.Log(("Mail Send Error(Settings) " + why).c_str(), "ERROR");
    if (firstReport) ReportMailLost(m, subject);
    if (s.ErrMsg != 0) {
      std::string text = "メール送信でエラーが発生しました\nメール設定を見直してください\n"
                         "原因 : " + why;
      StopMonitoring(m, &text);
      return MailResult::Stopped;
    }
    return MailResult::NotSent;
  }
  MailClient client(m.StopHandle());
  if (s.MailType != 0 &&
      client.PopAuthenticate(s.PopSrv, Port(s.PopPort), s.MailUser, s.MailPass,
                             static_cast<int>(s.PopSecurity)) == 0) {
    if (client.Stopped() || m.StopRequested()) return MailResult::Stopped;
    if (s.ErrLog != 0)
      m.Log(ConnectErrorLine("Mail Send Error(Connect POP)", ServerAt(s.PopSrv, s.PopPort, 110),
                             client).c_str(),
            "ERROR");
    if (s.ErrMsg != 0) {
      if (firstReport) ReportMailLost(m, subject);
      std::string text = WithReason(kPopFailed, client, "\n");
      StopMonitoring(m, &text);
      return MailResult::Stopped;
    }
    // Without ErrMsg the mail is still tried: the SMTP server may not
    // need the login after all.
  }
  const std::string smtpAt = ServerAt(s.SmtpSrv, s.SmtpPort, 25);
  if (client.Connect(s.SmtpSrv, Port(s.SmtpPort), static_cast<int>(s.SmtpSecurity)) == 0) {
    // No socket is held while a box waits for the user.
    client.Close();
    if (client.Stopped() || m.StopRequested()) return MailResult::Stopped;
    if (firstReport) ReportMailLost(m, subject);
    if (s.ErrLog != 0)
      m.Log(ConnectErrorLine("Mail Send Error(Connect SMTP)", smtpAt, client).c_str(), "ERROR");
    if (s.ErrMsg != 0) {
      std::string text = WithReason(kSmtpFailed, client, "\n");
      StopMonitoring(m, &text);
      return MailResult::Stopped;
    }
    return MailResult::NotSent;
  }
  // Subject and body are expanded only now, with one reading of the clock,
  // so that "%time%" tells when the mail went out and both texts agree.
  // The subject stays within its key's capacity after expansion; the mail
  // client encodes and folds whatever length it gets.
  const TemplateTime when = firstTry != nullptr ? *firstTry : LocalTemplateTime();
  const char* host = hostText != nullptr ? hostText : m.CurrentHostName();
  // "%rtt%": the round-trip time of the answer that ended an outage (the
  // recovery mail); "-" for a host that is not answering.
  std::string rtt = "-";
  if (hostText == nullptr && m.CurrentHost < kHostSlots && m.Current().AnsweredLast)
    rtt = RttText(m.Current().LastRtt);
  char expandedSubject[kTextCap];
  CopyText(expandedSubject, sizeof expandedSubject, subject);
  ExpandTemplatesWith(expandedSubject, sizeof expandedSubject, host, when, rtt.c_str());
  std::vector<char> body(kMailBodyCap);
  CopyText(body.data(), body.size(), bodyTemplate);
  ExpandTemplatesWith(body.data(), body.size(), host, when, rtt.c_str());
  int sent = SendWithSettings(client, s, s.MailFrom, s.MailSend, expandedSubject, body.data());
  bool timedOut = client.TimedOut();
  client.Close();
  // After a stop nothing more is shown or logged.
  if (client.Stopped() || m.StopRequested()) return MailResult::Stopped;
  if (sent == 0 && s.ErrLog != 0)
    m.Log(StepErrorLine(smtpAt, client.LastOutcome(), timedOut).c_str(), "ERROR");
  ReportMailOutcome(client.LastOutcome(), s, nullptr, &m);
  // A stop while the failed dialogue's box was up.
  if (m.StopRequested()) return MailResult::Stopped;
  if (sent != 0) return MailResult::Sent;
  if (firstReport) ReportMailLost(m, subject);
  // The failed dialogue has had its own box.
  if (s.ErrMsg != 0) {
    StopMonitoring(m, nullptr);
    return MailResult::Stopped;
  }
  return MailResult::NotSent;
}

MailResult SendNoticeMail(Monitor& m, const char* subject, const char* bodyTemplate,
                          const TemplateTime* firstTry, const char* hostText) {
  MailResult result = TryNoticeMail(m, subject, bodyTemplate, firstTry, hostText);
  // Every try counts: a failure mail that goes out on its second resend
  // is two lost and one sent.
  if (result != MailResult::Stopped) m.CountNotice(NoticeChannel::Mail, result == MailResult::Sent);
  return result;
}

int SendServiceMail(Monitor& m, ServiceMailKind kind) {
  if (kTrayBuild) return 1;
  const MonitorSettings& s = m.Config();
  bool systemError = kind == ServiceMailKind::SystemError;
  if ((systemError ? s.SysErrMail : s.StartMail) == 0) return 1;
  // The start mail names every watched host, not the current one only.
  std::string hosts;
  if (!systemError) {
    for (const WatchedHost& host : m.Hosts) {
      if (!host.Used()) continue;
      if (!hosts.empty()) hosts += ", ";
      hosts += host.Entry;
    }
    if (hosts.size() >= kTextCap) hosts.resize(Cp932Prefix(hosts.data(), hosts.size(), kTextCap - 1));
  }
  MailResult mail = SendNoticeMail(m, systemError ? kSystemErrorSubject : kStartSubject,
                                   systemError ? kSystemErrorBody : kStartBody, nullptr,
                                   systemError || hosts.empty() ? nullptr : hosts.c_str());
  return mail == MailResult::Stopped ? 0 : 1;
}

namespace {

// The mail as an outage channel: MailTitle and the failure body
// (OxbellMail.dat) when a host goes down, RecoverTitle and the recovery
// body (OxbellRecover.dat) when it answers again, to the same recipients.
class MailNotices final : public OutageChannel {
 public:
  NoticeChannel Id() const override { return NoticeChannel::Mail; }
  bool Enabled(const MonitorSettings& s) const override { return s.SendMail != 0; }
  bool RecoveryEnabled(const MonitorSettings& s) const override { return s.RecoverMail != 0; }
  NoticeResult Send(Monitor& m, NoticeKind kind, const TemplateTime* firstTry) override {
    const MonitorSettings& s = m.Config();
    const bool failure = kind == NoticeKind::Failure;
    MailResult mail = SendNoticeMail(m, failure ? s.MailTitle : s.RecoverTitle,
                                     failure ? s.MailBody : s.RecoverBody, firstTry);
    return mail == MailResult::Sent      ? NoticeResult::Sent
           : mail == MailResult::NotSent ? NoticeResult::NotSent
                                         : NoticeResult::Stopped;
  }
  const char* Noun() const override { return "通知メール"; }
};

}  // namespace

OutageChannel& MailChannel() {
  static MailNotices channel;
  return channel;
}

}  // namespace kestrelon
