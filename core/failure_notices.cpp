#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include "core/failure_notices.h"

#include <cstdio>
#include <string>

#include "core/monitor.h"
#include "core/notice_channel.h"
#include "core/settings.h"
#include "core/templates.h"
#include "notify/text_util.h"
#include "core/variant.h"
#include "notify/messenger.h"
#include "core/notice_mail.h"
#include "notify/windows_event_log.h"

namespace kestrelon {

namespace {

constexpr char kFailureBoxText[] =
    "サーバ %s からの応答が有りません\n[再試行]を押すと監視を続行します\n"
    "[キャンセル]を押すとサービスを停止します";
constexpr UINT kErrorBox = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;

// Reports a messenger notice that could not go out. Returns 1 when
// monitoring goes on and 0 when it has been stopped.
int ReportMessengerFailure(Monitor& m, const std::string& logText, const char* boxText) {
  const MonitorSettings& s = m.Config();
  // The administrator hears of it by mail first, while monitoring still
  // runs; "%host%" there is the host that went down.
  if (!kTrayBuild && s.SendMail != 0 && ServiceMail(m, ServiceMailKind::SystemError) == 0) return 0;
  if (m.StopRequested()) return 0;
  ReportWindowsEvent(WindowsEvent::NoticeFailed, m.CurrentHostName(), logText.c_str());
  if (s.ErrLog != 0) m.Log(logText.c_str(), "FAILED");
  if (s.ErrMsg != 0) {
    ShowMonitorBox(m, boxText, kErrorBox);
    m.Stop();
    return 0;
  }
  return 1;
}

}  // namespace

int SendMessengerNotice(Monitor& m) {
  const MonitorSettings& s = m.Config();
  char text[kTextCap];
  CopyText(text, sizeof text, s.MessageBody);
  ExpandTemplates(text, sizeof text, m.CurrentHostName());
  // The service addresses the machine by its short name, as the messenger
  // service of a Windows NT machine is known; Windows 9x takes the name as
  // the lookup gave it.
  MessengerOutcome outcome = SendMessengerMessage(s.MsgHost, text, !kTrayBuild);
  m.CountNotice(NoticeChannel::Messenger, outcome.Sent != 0);
  if (outcome.Sent != 0) {
    m.Log(outcome.LogText.c_str(), "SUCCESS");
    return 1;
  }
  return ReportMessengerFailure(m, outcome.LogText, outcome.BoxText);
}

namespace {

// A new outage on one channel: whatever waited from an earlier one is
// replaced, and the failure notice goes out when the channel is on. One
// that cannot go out (only with ErrMsg off: a failure with it on has
// stopped monitoring) is tried again at the next passes, its texts naming
// this moment. Returns 0 when monitoring has been stopped.
int RaiseOn(Monitor& m, OutageChannel& channel) {
  ChannelNotices& notices = m.Current().NoticesOf(channel.Id());
  notices = ChannelNotices{};
  if (!channel.Enabled(m.Config())) return 1;
  NoticeResult result = channel.Send(m, NoticeKind::Failure, nullptr);
  if (result == NoticeResult::Stopped) return 0;
  notices.FailureSent = result == NoticeResult::Sent;
  if (result == NoticeResult::NotSent) {
    notices.Unsent.Next = 1;
    notices.Unsent.FirstTry = LocalTemplateTime();
    notices.Unsent.Schedule.Start(ReadMonotonicMs());
  }
  return 1;
}

int ResendOn(Monitor& m, OutageChannel& channel) {
  WatchedHost& host = m.Current();
  ChannelNotices& notices = host.NoticesOf(channel.Id());
  uint32_t& next = notices.Unsent.Next;
  RetrySchedule& schedule = notices.Unsent.Schedule;
  if (next == 0 || !channel.Enabled(m.Config())) return 1;
  if (!schedule.Due(ReadMonotonicMs())) return 1;
  NoticeResult result = channel.Send(m, NoticeKind::Failure, &notices.Unsent.FirstTry);
  if (result == NoticeResult::Stopped) return 0;
  char line[kTextCap + 128];
  std::snprintf(line, sizeof line, "%s %s再送 (%u 回目)", m.CurrentHostName(), channel.Noun(),
                static_cast<unsigned>(next));
  m.Log(line, result == NoticeResult::Sent ? "SUCCESS" : "FAILED");
  if (result == NoticeResult::Sent) {
    next = 0;
    schedule.Clear();
    notices.FailureSent = true;
  } else if (!schedule.Failed(ReadMonotonicMs())) {
    std::snprintf(line, sizeof line, "%s %sの再送を断念 (再送 %u 回、24 時間)",
                  m.CurrentHostName(), channel.Noun(), static_cast<unsigned>(next));
    m.Log(line, "FAILED");
    next = 0;
    schedule.Clear();
  } else {
    ++next;
  }
  return 1;
}

int RecoverOn(Monitor& m, OutageChannel& channel) {
  bool& reported = m.Current().NoticesOf(channel.Id()).FailureSent;
  const MonitorSettings& s = m.Config();
  const bool due = reported && channel.Enabled(s) && channel.RecoveryEnabled(s);
  reported = false;
  if (!due) return 1;
  return channel.Send(m, NoticeKind::Recovery, nullptr) == NoticeResult::Stopped ? 0 : 1;
}

}  // namespace

OutageChannelList OutageChannels() {
  static OutageChannel* const channels[] = {&MailChannel(), &WebhookChannel()};
  return OutageChannelList{channels, sizeof channels / sizeof channels[0]};
}

int ResendFailureNotices(Monitor& m) {
  for (OutageChannel* channel : OutageChannels()) {
    if (ResendOn(m, *channel) == 0 || m.StopRequested()) return 0;
  }
  return 1;
}

int SendRecoveryNotices(Monitor& m) {
  for (OutageChannel* channel : OutageChannels()) {
    if (RecoverOn(m, *channel) == 0 || m.StopRequested()) return 0;
  }
  return 1;
}

void DropWaitingNotices(WatchedHost& host) {
  for (ChannelNotices& notices : host.Notices) notices.Unsent = UnsentNotice{};
}

int RaiseFailureNotices(Monitor& m) {
  const MonitorSettings& s = m.Config();
  WatchedHost& host = m.Current();
  // Each notice that stops monitoring ends the thread there, and so does a
  // stop request: nothing after it is sent, launched or asked.
  for (OutageChannel* channel : OutageChannels()) {
    if (RaiseOn(m, *channel) == 0 || m.StopRequested()) return 0;
  }
  if (s.MsgSrv != 0 && SendMessengerNotice(m) == 0) return 0;
  if (m.StopRequested()) return 0;
  if (!kTrayBuild && s.Exec != 0) {
    // Whatever the program does, or whether it starts at all, is its own
    // affair: the result is not looked at.
    ShellExecuteA(nullptr, "open", s.ExecFile, nullptr, nullptr, SW_SHOW);
  }
  host.Down = 1;
  if (s.MsgBox == 0) return 1;

  char text[sizeof kFailureBoxText + kTextCap];
  std::snprintf(text, sizeof text, kFailureBoxText, m.CurrentHostName());
  int answer = ShowMonitorBox(m, text, MB_RETRYCANCEL | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY);
  // A box answered after a stop is not acted on.
  if (m.StopRequested()) return 0;
  // Nobody could answer (the service's box route has logged that):
  // monitoring goes on and the host stays down, so that its notices are not
  // raised again at every silent pass while no one is there.
  if (answer == IDTIMEOUT) return 1;
  if (answer == IDCANCEL) {
    m.Log("キャンセルボタンによる停止", nullptr);
    ReadLogSettings(Settings);
    m.Stop();
    return 0;
  }
  // Retry: the next pass that finds the host silent raises everything again.
  m.Log("再試行ボタンによる再開", nullptr);
  host.Down = 0;
  return 1;
}

}  // namespace kestrelon
