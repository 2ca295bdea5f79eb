// The webhook as an outage channel: a JSON body posted to WebhookUrl when
// a host goes down and when it answers again. The body is the user's
// template (OxbellHook.json) with its tokens filled in, or the built-in
// {"text": ...}. What came back goes into the log as the mail's record
// does (with ErrLog), a post that could not go out into the Application
// log, and with ErrMsg into a box before monitoring ends. None of these
// texts ever shows more of the URL than its scheme, host and port: the
// path and query hold the service's token.
#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <string>

#include "core/monitor.h"
#include "core/notice_channel.h"
#include "core/seams.h"
#include "core/status.h"
#include "core/templates.h"
#include "notify/event_log.h"
#include "notify/log_line.h"
#include "notify/text_util.h"
#include "notify/webhook_body.h"
#include "notify/webhook_client.h"
#include "notify/windows_event_log.h"

namespace kestrelon {

namespace {

constexpr UINT kErrorBox = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;

// One token of the mails' templates, as the mails write it.
std::string Expanded(const char* token, const TemplateTime& when) {
  char text[64];
  CopyText(text, sizeof text, token);
  ExpandTemplatesWith(text, sizeof text, "", when);
  return text;
}

// The record of a post, as a mail's record is written: with ErrLog, into
// LogFileName whatever Log says, stamped by the local clock seam, and
// never after the monitor's stop line.
void WriteRecord(Monitor& m, const WebhookResult& result) {
  const MonitorSettings& s = m.Config();
  if (s.ErrLog == 0) return;
  char logFile[kPathCap];
  {
    // The monitor's host thread may be re-reading the log settings.
    std::lock_guard<std::mutex> hold(EventLog::Lock());
    CopyText(logFile, sizeof logFile, s.LogFileName);
  }
  SYSTEMTIME now;
  ReadLocalTime(&now);
  LogStamp stamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  m.LogRecord(logFile, FormatLogLine(stamp, result.RecordText().c_str(), result.RecordStatus()));
}

class WebhookNotices final : public OutageChannel {
 public:
  NoticeChannel Id() const override { return NoticeChannel::Webhook; }
  bool Enabled(const MonitorSettings& s) const override { return s.Webhook != 0; }
  // Whoever reads the chat room heard of the outage there: its end is
  // posted there too.
  bool RecoveryEnabled(const MonitorSettings&) const override { return true; }
  const char* Noun() const override { return "Webhook 通知"; }

  NoticeResult Send(Monitor& m, NoticeKind kind, const TemplateTime* firstTry) override {
    const MonitorSettings& s = m.Config();
    const bool recovery = kind == NoticeKind::Recovery;
    const TemplateTime when = firstTry != nullptr ? *firstTry : LocalTemplateTime();
    WebhookValues values;
    values.host = WebhookUtf8(m.CurrentHostName());
    values.date = Expanded("%date%", when);
    values.time = Expanded("%time%", when);
    values.state = WebhookUtf8(StateWord(recovery ? HostState::Up : HostState::Silent));
    // The round trip of the answer that ended the outage; none for a host
    // that does not answer.
    if (recovery && m.CurrentHost < kHostSlots && m.Current().AnsweredLast)
      values.rtt = std::to_string(m.Current().LastRtt);
    const std::string body = s.WebhookBody[0] != '\0' ? ExpandWebhookBody(s.WebhookBody, values)
                                                       : DefaultWebhookBody(recovery, values);
    WebhookResult result = PostWebhook(m.StopHandle(), s.WebhookUrl, body);
    // After a stop nothing more is counted, shown or logged.
    if (m.StopRequested()) return NoticeResult::Stopped;
    m.CountNotice(NoticeChannel::Webhook, result.posted);
    WriteRecord(m, result);
    if (result.posted) return NoticeResult::Sent;
    if (firstTry == nullptr) {
      std::string what = "Webhook: " + result.RecordText();
      ReportWindowsEvent(WindowsEvent::NoticeFailed, m.CurrentHostName(), what.c_str());
    }
    if (s.ErrMsg != 0) {
      std::string text = "Webhook 送信でエラーが発生しました\n通知設定を見直してください\n"
                         "送信先 : " +
                         (result.host.empty() ? std::string("-") : result.host) + "\n原因 : " +
                         (result.status != 0 ? "HTTP " + std::to_string(result.status) + " " : "") +
                         result.reason;
      // A box answered after a stop is not acted on.
      if (ShowMonitorBox(m, text.c_str(), kErrorBox) != 0) m.Stop();
      return NoticeResult::Stopped;
    }
    return NoticeResult::NotSent;
  }
};

}  // namespace

OutageChannel& WebhookChannel() {
  static WebhookNotices channel;
  return channel;
}

}  // namespace kestrelon
