// Sends one notice mail the way the monitor does, from the settings in
// Kestrelon.ini and the mail body file: POP login when MailType asks for
// it, connect, send the expanded body, close. The host named on the
// command line stands in for the host that went down. Prints what each
// step returned; the exit code is 0 when the mail was sent.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "core/settings.h"
#include "core/templates.h"
#include "core/notice_mail.h"
#include "notify/mail_client.h"

using namespace kestrelon;

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
  LoadSettings(Settings);
  // The host named on the command line stands in for a monitor's host.
  const char* host = argc > 1 ? argv[1] : "";

  int pop = -1, connected = 0, sent = 0;
  {
    MailClient client(nullptr);
    if (Settings.MailType != 0)
      pop = client.PopAuthenticate(Settings.PopSrv, static_cast<uint16_t>(Settings.PopPort),
                                   Settings.MailUser, Settings.MailPass,
                                   static_cast<int>(Settings.PopSecurity));
    connected = client.Connect(Settings.SmtpSrv, static_cast<uint16_t>(Settings.SmtpPort),
                               static_cast<int>(Settings.SmtpSecurity));
    if (connected != 0) {
      std::vector<char> body(kMailBodyCap);
      CopyText(body.data(), body.size(), Settings.MailBody);
      ExpandTemplates(body.data(), body.size(), host);
      sent = SendMailReported(client, Settings, nullptr, Settings.MailFrom, Settings.MailSend,
                              Settings.MailTitle, body.data());
    }
    std::printf("pop=%d connect=%d sent=%d server=%s reason=%s\n", pop, connected, sent,
                client.ServerName, client.LastReason().c_str());
    client.Close();
  }
  WSACleanup();
  return sent != 0 ? 0 : 1;
}
