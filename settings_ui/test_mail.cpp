#include "settings_ui/test_mail.h"

#include <cstring>
#include <memory>

#include "core/notice_mail.h"
#include "core/seams.h"
#include "core/settings_table.h"
#include "core/templates.h"
#include "notify/text_util.h"
#include "core/variant.h"
#include "notify/mail_client.h"

namespace kestrelon {

namespace {

void Tell(HWND owner, const std::string& text) {
  ShowBox(owner, text.c_str(), "メールの送信", MB_OK);
}

}  // namespace

int SendTestMail(const MonitorSettings& settings, HWND owner) {
  SettingFault fault;
  if (FindMailSettingFault(settings, settings.MailType != 0, fault)) {
    Tell(owner, "送信できません\n" + DescribeSettingFault(fault, "?"));
    return 0;
  }
  // The user waits for the test: its waits end by their time limits.
  MailClient client;
  int sent = 0;
  bool loggedIn = true;
  if (settings.MailType != 0 &&
      !client.PopAuthenticate(settings.PopSrv, static_cast<uint16_t>(settings.PopPort),
                              settings.MailUser, settings.MailPass,
                              static_cast<int>(settings.PopSecurity))) {
    Tell(owner, WithReason("設定エラー", client, "\n"));
    loggedIn = false;
  }
  if (loggedIn) {
    if (!client.Connect(settings.SmtpSrv, static_cast<uint16_t>(settings.SmtpPort),
                        static_cast<int>(settings.SmtpSecurity))) {
      Tell(owner, WithReason("サーバに接続できません", client, "\n"));
    } else {
      // The service's dialogs run without a monitor, so no host is named;
      // the tray edition names the one host it is set up for.
      char host[kTextCap] = "";
      if (kTrayBuild) {
        char list[kTextCap];
        ReadIniText("HostName", "", list, sizeof list);
        FirstHostOf(list, host, sizeof host);
      }
      const TemplateTime when = LocalTemplateTime();
      char subject[kTextCap];
      CopyText(subject, sizeof subject, settings.MailTitle);
      ExpandTemplatesWith(subject, sizeof subject, host, when);
      std::unique_ptr<char[]> body(new char[kMailBodyCap]);
      CopyText(body.get(), kMailBodyCap, settings.MailBody);
      ExpandTemplatesWith(body.get(), kMailBodyCap, host, when);
      if (SendMailReported(client, settings, owner, settings.MailFrom, settings.MailSend,
                           subject, body.get())) {
        Tell(owner, "送信しました");
        sent = 1;
      }
    }
  }
  client.Close();
  return sent;
}

}  // namespace kestrelon
