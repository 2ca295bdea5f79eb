#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include "core/failure_notices.h"

#include <cstdio>

#include "core/host_table.h"
#include "core/monitor.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/variant.h"
#include "notify/event_log.h"
#include "notify/messenger.h"
#include "core/notice_mail.h"

namespace kestrelon {

namespace {

constexpr char kFailureBoxText[] =
    "サーバ %s からの応答が有りません\n[再試行]を押すと監視を続行します\n"
    "[キャンセル]を押すとサービスを停止します";

}  // namespace

int RaiseFailureNotices() {
  // Each notice that stops monitoring ends the thread there: nothing after
  // it is sent, launched or asked.
  if (Settings.SendMail != 0 && SendNoticeMail(Settings.MailTitle, Settings.MailBody) == 0)
    return 0;
  if (Settings.MsgSrv != 0 && SendMessengerNotice() == 0) return 0;
  if (!kTrayBuild && Settings.Exec != 0) {
    // Whatever the program does, or whether it starts at all, is its own
    // affair: the result is not looked at.
    ShellExecuteA(nullptr, "open", Settings.ExecFile, nullptr, nullptr, SW_SHOW);
  }
  DownFlags[CurrentHost] = 1;
  if (Settings.MsgBox == 0) return 1;

  char text[sizeof kFailureBoxText + kTextCap];
  std::snprintf(text, sizeof text, kFailureBoxText, CurrentHostName());
  int answer = ShowBox(nullptr, text, kBoxCaption,
                       MB_RETRYCANCEL | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY);
  if (answer == IDCANCEL) {
    EventLog::Write("キャンセルボタンによる停止", nullptr);
    StopMonitor();
    return 0;
  }
  // Retry: the next pass that finds the host silent raises everything again.
  EventLog::Write("再試行ボタンによる再開", nullptr);
  DownFlags[CurrentHost] = 0;
  return 1;
}

}  // namespace kestrelon
