// One notice mail through an SMTP server, optionally after a
// POP-before-SMTP login. One object per mail: construct, PopAuthenticate
// (when asked for), Connect, SendMail, Close, destroy.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "core/text_util.h"

namespace kestrelon {

// Name resolution, through which tests steer the resolver.
using HostByNameFn = hostent*(WSAAPI*)(const char* name);
using HostByAddrFn = hostent*(WSAAPI*)(const char* address, int length, int family);
extern HostByNameFn MailHostByName;  // gethostbyname
extern HostByAddrFn MailHostByAddr;  // gethostbyaddr

class MailClient {
 public:
  // settings supplies ErrLog, LogFileName, MsgBox and ErrMsg for SendMail:
  // the monitor's record, or the working copy of the settings dialogs.
  explicit MailClient(HWND owner, const MonitorSettings& settings = Settings);
  virtual ~MailClient();
  MailClient(const MailClient&) = delete;
  MailClient& operator=(const MailClient&) = delete;

  // Logs in to the POP server (port 0 means 110) with USER and PASS and
  // closes that connection again. 1 when USER and PASS were sent; the
  // server's answers are not examined.
  int PopAuthenticate(const char* server, uint16_t port, const char* user, const char* password);
  // Connects to the SMTP server (port 0 means 25) and reads its greeting.
  // The socket stays in the object on every outcome: Close ends it.
  int Connect(const char* server, uint16_t port);
  // The SMTP dialogue for one mail; recipients are three slots (empty
  // slots 2 and 3 are skipped). 1 when every reply was the expected one.
  int SendMail(const char* sender, const char recipients[3][kTextCap], const char* subject,
               const char* body);
  // Shuts the connection down and closes it, if there is one.
  int Close();

  int ReceiveReply(char* buffer, size_t size);
  int SendLine(const char* text);
  int SendCommand(const char* word, const char* argument);
  int SendCrLf();
  static void ToIso2022Jp(const char* source, std::string& destination);

  // Time limits, in milliseconds, for a connection attempt and for each
  // reply (and for getting each piece of text out). A reply that does not
  // come in time is an empty reply; the connection is then taken as dead.
  static unsigned ConnectTimeLimit;
  static unsigned ReplyTimeLimit;

  SOCKET Socket;
  HWND OwnerWindow;
  char ServerName[kTextCap];

 private:
  friend class SocketConnection;
  int Resolve(const char* server, in_addr* address);
  int OpenConnection(const char* server, uint16_t port);

  const MonitorSettings& settings_;
  bool silent_;   // a reply timed out on the current connection
  bool started_;  // WSAStartup succeeded, so WSACleanup is owed
};

}  // namespace kestrelon
