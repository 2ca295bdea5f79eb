// One notice mail through an SMTP server, optionally after a
// POP-before-SMTP login. One object per mail: construct, PopAuthenticate
// (when asked for), Connect, SendMail, Close, destroy. The client is a
// mechanism: it shows no box, writes no log and reads no settings; it
// returns what happened (LastOutcome, LastReason) for its caller's policy.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "notify/mail_dialogue.h"
#include "notify/seams.h"  // MailHostByName, MailHostByAddr

namespace kestrelon {

// Capacity of the recipient slots (1023 bytes of text each).
constexpr size_t kMailSlotCap = 1024;

class MailClient {
 public:
  // stop: an event that ends every wait of the client at once when it is
  // signalled (null: only the time limits end them).
  explicit MailClient(HANDLE stop = nullptr);
  virtual ~MailClient();
  MailClient(const MailClient&) = delete;
  MailClient& operator=(const MailClient&) = delete;

  // Logs in to the POP server (port 0 means 110) with USER and PASS and
  // closes that connection again. security: kSecurityNone (the replies are
  // not examined, 1 when USER and PASS were sent), kSecurityStartTls (STLS
  // first) or kSecurityTls (TLS from the first byte); with security the
  // login must be accepted. On 0, LastReason says why when it can.
  int PopAuthenticate(const char* server, uint16_t port, const char* user, const char* password,
                      int security = kSecurityNone);
  // Connects to the SMTP server (port 0 means 25), starts TLS at once for
  // kSecurityTls, and reads the greeting, which must be a 220 reply (any
  // other ends the session; LastReason names it). security also decides STARTTLS
  // in SendMail. The socket stays in the object on every outcome: Close
  // ends it. On 0, LastReason says why when it can.
  int Connect(const char* server, uint16_t port, int security = kSecurityNone);
  // The SMTP dialogue for one mail; recipients are three slots (empty
  // slots 2 and 3 are skipped). With authUser not null, AUTH comes first.
  // 1 when the server took the mail; LastOutcome holds the record and,
  // on failure, the box text.
  int SendMail(const char* sender, const char recipients[3][kMailSlotCap], const char* subject,
               const char* body, const char* authUser = nullptr, const char* authPassword = nullptr);
  // Shuts the connection down and closes it, if there is one.
  int Close();

  // The local time that stamps the next SendMail's record (its own
  // reading of the clock when not given).
  void StampRecord(const SYSTEMTIME& local) {
    stamp_ = local;
    stamped_ = true;
  }

  const MailOutcome& LastOutcome() const { return outcome_; }
  const std::string& LastReason() const { return reason_; }
  // True once the stop event ended a wait of this client.
  bool Stopped() const { return stopped_; }
  // True when a reply on the current connection did not come within its
  // time limit (until Close).
  bool TimedOut() const { return silent_; }

  int ReceiveReply(char* buffer, size_t size);
  int SendLine(const char* text);
  int SendCommand(const char* word, const char* argument);
  int SendCrLf();
  static void ToIso2022Jp(const char* source, std::string& destination);

  // Bounded byte transfer on the connection's socket, for the dialogue and
  // for a TLS layer above it: every wait ends at the time limit of the
  // current reply (BeginReply) or at once when the stop event is set.
  // RawSend sends all size bytes (size, or -1); RawReceive returns the
  // count, 0 when the peer closed, -1 on failure, time-out or stop.
  int RawSend(const char* data, size_t size);
  int RawReceive(char* buffer, size_t size);
  void BeginReply(bool finalReply);

  // This machine's name for EHLO and the Message-ID: its fully qualified
  // name, or the address literal of the connection's local end when it
  // has none.
  std::string LocalName();

  // Time limits, in milliseconds, for a connection attempt, for each reply
  // (and, as a whole, for everything sent before it: a command, or the
  // whole mail text), and for the reply to the mail text. A reply that does not come in time is an empty reply; the
  // connection is then taken as dead.
  static unsigned ConnectTimeLimit;
  static unsigned ReplyTimeLimit;
  static unsigned FinalReplyTimeLimit;

  SOCKET Socket;
  char ServerName[1024];  // the resolver's official name of the last server

 private:
  friend class SocketConnection;
  friend class ClientConnection;
  struct Channel;
  // The connection as the dialogue uses it: the socket, with TLS over it
  // once started. Null when there is no connection.
  std::unique_ptr<Channel> channel_;
  int Resolve(const char* server, in_addr* address);
  int OpenConnection(const char* server, uint16_t port);
  // Waits for a network event, the stop event or the deadline: 1, 0 (time
  // out) or -1 (stop).
  int Wait(DWORD deadline);

  HANDLE stop_;
  WSAEVENT event_;
  DWORD deadline_;
  bool sending_ = false;   // a send phase has begun since the last reply
  DWORD sendDeadline_ = 0;  // and must be over by then
  int security_;
  bool silent_;   // a reply timed out on the current connection
  bool stopped_;
  bool started_;  // WSAStartup succeeded, so WSACleanup is owed
  bool stamped_ = false;
  SYSTEMTIME stamp_{};
  std::string server_;  // the server as given, for the certificate check
  MailOutcome outcome_;
  std::string reason_;
};

}  // namespace kestrelon
