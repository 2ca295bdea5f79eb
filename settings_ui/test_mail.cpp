#include "settings_ui/test_mail.h"

#include <cstring>
#include <memory>

#include "core/seams.h"
#include "core/templates.h"
#include "core/variant.h"
#include "notify/mail_client.h"

namespace kestrelon {

namespace {

void Tell(HWND owner, const char* text) { ShowBox(owner, text, "メールの送信", MB_OK); }

}  // namespace

int SendTestMail(const MonitorSettings& settings, HWND owner) {
  MailClient client(owner, settings);
  int sent = 0;
  bool loggedIn = true;
  if (settings.MailType != 0 &&
      !client.PopAuthenticate(settings.PopSrv, static_cast<uint16_t>(settings.PopPort),
                              settings.MailUser, settings.MailPass)) {
    Tell(owner, "設定エラー");
    loggedIn = false;
  }
  if (loggedIn) {
    if (!client.Connect(settings.SmtpSrv, static_cast<uint16_t>(settings.SmtpPort))) {
      Tell(owner, "サーバに接続できません");
    } else {
      // The service's dialogs run without a monitor, so no host is named;
      // the tray edition names the one host it is set up for.
      char host[kTextCap] = "";
      if (kTrayBuild) ReadIniText("HostName", "", host, sizeof host);
      SYSTEMTIME now;
      ReadLocalTime(&now);
      TemplateTime when{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
      std::unique_ptr<char[]> body(new char[kMailBodyCap]);
      CopyText(body.get(), kMailBodyCap, settings.MailBody);
      ExpandTemplatesWith(body.get(), kMailBodyCap, host, when);
      if (client.SendMail(settings.MailFrom, settings.MailSend, settings.MailTitle, body.get())) {
        Tell(owner, "送信しました");
        sent = 1;
      }
    }
  }
  client.Close();
  return sent;
}

}  // namespace kestrelon
