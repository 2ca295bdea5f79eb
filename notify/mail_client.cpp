#include "notify/mail_client.h"

#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <string>

#include "notify/iso2022jp.h"
#include "notify/name_lookup.h"
#include "notify/text_util.h"
#include "notify/tls_channel.h"

namespace kestrelon {

HostByNameFn MailHostByName = gethostbyname;
HostByAddrFn MailHostByAddr = gethostbyaddr;

// Half a minute: long enough for a busy server on a slow line, short enough
// that a server that accepts and then says nothing does not hold the
// monitor for long.
unsigned MailClient::ConnectTimeLimit = 30000;
unsigned MailClient::ReplyTimeLimit = 30000;
// The reply to the mail text comes after the server has taken the whole
// mail and, often, after its content checks ran: RFC 5321 gives it ten
// minutes. Three minutes is six times the other replies, room for a slow
// filter on a busy submission server, while a server that never answers
// holds the monitor's passes for no longer than that; a stop ends the wait
// at once in any case.
unsigned MailClient::FinalReplyTimeLimit = 180000;

namespace {

// Milliseconds left until deadline (a GetTickCount value), 0 when past.
DWORD Remaining(DWORD deadline) {
  DWORD now = GetTickCount();
  LONG left = static_cast<LONG>(deadline - now);
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Only the securities the client knows: any other value must never mean
// plain text.
bool KnownSecurity(int security) {
  return security == kSecurityNone || security == kSecurityStartTls || security == kSecurityTls;
}

// A name fit for EHLO: letters, digits, hyphens and at least one dot
// between labels.
bool DomainName(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0 || length > 253 || std::strchr(name, '.') == nullptr) return false;
  if (name[0] == '.' || name[0] == '-' || name[length - 1] == '.' || name[length - 1] == '-')
    return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok || (c == '.' && p[1] == '.')) return false;
  }
  return true;
}

}  // namespace

// The object's socket as the bytes under TLS: bounded, stop-aware.
class SocketConnection : public MailConnection {
 public:
  explicit SocketConnection(MailClient& client) : client_(client) {}
  int Send(const char* data, size_t size) override { return client_.RawSend(data, size); }
  int Receive(char* buffer, size_t size) override { return client_.RawReceive(buffer, size); }
  void BeginReply(bool finalReply) override { client_.BeginReply(finalReply); }

 private:
  MailClient& client_;
};

struct MailClient::Channel {
  explicit Channel(MailClient& client) : raw(client), tls(raw) {}
  SocketConnection raw;
  TlsConnection tls;
};

// The connection the dialogue speaks over: in the clear until StartTls,
// then through TLS; the time limits stay the client's.
class ClientConnection : public MailConnection {
 public:
  explicit ClientConnection(MailClient& client) : client_(client) {}
  int Send(const char* data, size_t size) override {
    return client_.channel_ ? client_.channel_->tls.Send(data, size) : -1;
  }
  int Receive(char* buffer, size_t size) override {
    return client_.channel_ ? client_.channel_->tls.Receive(buffer, size) : -1;
  }
  void BeginReply(bool finalReply) override { client_.BeginReply(finalReply); }
  bool StartTls(const char* serverName, std::string& reason) override {
    if (!client_.channel_) {
      reason = "no connection";
      return false;
    }
    // The handshake gets a reply's time limit of its own.
    client_.BeginReply(false);
    return client_.channel_->tls.StartTls(serverName, reason);
  }

 private:
  MailClient& client_;
};

MailClient::MailClient(HANDLE stop)
    : Socket(INVALID_SOCKET),
      stop_(stop),
      event_(WSA_INVALID_EVENT),
      deadline_(0),
      security_(kSecurityNone),
      silent_(false),
      stopped_(false) {
  ServerName[0] = '\0';
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (started_) event_ = WSACreateEvent();
  BeginReply(false);
}

MailClient::~MailClient() {
  Close();
  if (event_ != WSA_INVALID_EVENT) WSACloseEvent(event_);
  if (started_) WSACleanup();
}

void MailClient::BeginReply(bool finalReply) {
  sending_ = false;  // the next send starts a limit of its own
  deadline_ = GetTickCount() + (finalReply ? FinalReplyTimeLimit : ReplyTimeLimit);
}

int MailClient::Wait(DWORD deadline) {
  if (stopped_) return -1;
  HANDLE handles[2] = {event_, stop_};
  DWORD count = stop_ != nullptr ? 2 : 1;
  DWORD result = WaitForMultipleObjects(count, handles, FALSE, Remaining(deadline));
  if (result == WAIT_OBJECT_0 + 1 || (stop_ != nullptr && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0)) {
    stopped_ = true;
    return -1;
  }
  if (result != WAIT_OBJECT_0) return 0;
  // Clears the event; the call that would have blocked is simply tried
  // again, whatever the event was.
  WSANETWORKEVENTS events;
  WSAEnumNetworkEvents(Socket, event_, &events);
  return 1;
}

int MailClient::RawSend(const char* data, size_t size) {
  if (Socket == INVALID_SOCKET || stopped_) return -1;
  // One limit for everything sent before the next reply (a command, or the
  // header, text and end of a mail, and every TLS record of them), counted
  // from the first byte: a server that takes bytes one at a time cannot
  // stretch a step past it.
  if (!sending_) {
    sending_ = true;
    sendDeadline_ = GetTickCount() + ReplyTimeLimit;
  }
  const DWORD deadline = sendDeadline_;
  size_t done = 0;
  while (done < size) {
    int chunk = size - done > 0x10000 ? 0x10000 : static_cast<int>(size - done);
    int sent = send(Socket, data + done, chunk, 0);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      if (done < size && Remaining(deadline) == 0) return -1;
      continue;
    }
    if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && Remaining(deadline) > 0 &&
        Wait(deadline) >= 0)
      continue;
    return -1;
  }
  return static_cast<int>(size);
}

int MailClient::RawReceive(char* buffer, size_t size) {
  if (Socket == INVALID_SOCKET || silent_ || stopped_) return -1;
  for (;;) {
    int got = recv(Socket, buffer, static_cast<int>(size), 0);
    if (got >= 0) return got;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (Remaining(deadline_) == 0 || Wait(deadline_) <= 0) {
      // A server that let the limit pass is taken as gone: the steps
      // after this one fail at once instead of each waiting again.
      silent_ = true;
      return -1;
    }
  }
}

int MailClient::Resolve(const char* server, in_addr* address) {
  // The system's resolver has neither a time limit nor a stop: it runs on
  // a thread of its own, which the connect limit or a stop abandons.
  struct Result {
    int Found = 0;
    std::string Name;  // the resolver's official name
    in_addr Address{};
  };
  auto result = std::make_shared<Result>();
  const std::string name = server ? server : "";
  DWORD ran = RunAbandonable(
      [result, name] {
        hostent* host = MailHostByName(name.c_str());
        if (host == nullptr) {
          unsigned long numeric = inet_addr(name.c_str());
          // Only a dotted address can be looked up backwards; anything else
          // would ask the name servers about the broadcast address.
          if (numeric != INADDR_NONE || name == "255.255.255.255")
            host = MailHostByAddr(reinterpret_cast<const char*>(&numeric), 4, AF_INET);
        }
        if (host == nullptr) return;
        result->Name = host->h_name ? host->h_name : "";
        if (host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list == nullptr ||
            host->h_addr_list[0] == nullptr)
          return;
        std::memcpy(&result->Address, host->h_addr_list[0], 4);
        result->Found = 1;
      },
      ConnectTimeLimit, stop_);
  if (ran == kLookupStopped) {
    stopped_ = true;
    return 0;
  }
  if (ran != 0) {
    reason_ = ran == kLookupTimedOut ? "名前解決が時間内に終わりません" : "名前解決に失敗";
    return 0;
  }
  CopyText(ServerName, sizeof ServerName, result->Name.c_str());
  if (result->Found == 0) {
    reason_ = "名前解決に失敗";
    return 0;
  }
  *address = result->Address;
  return 1;
}

namespace {

// Why a connection could not be made, as the log and the box say it.
std::string ConnectFailure(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return "接続拒否";
    case WSAETIMEDOUT:
      return "接続時間切れ";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return "到達不能";
    default:
      return "接続エラー " + std::to_string(error);
  }
}

}  // namespace

// Resolves, opens and connects within ConnectTimeLimit. The socket is kept
// in Socket whenever it was opened. On failure (other than a stop),
// reason_ says why.
int MailClient::OpenConnection(const char* server, uint16_t port) {
  Close();  // one connection at a time: never lose a socket that is open
  reason_.clear();
  server_ = server ? server : "";
  in_addr address;
  if (event_ == WSA_INVALID_EVENT) {
    reason_ = ConnectFailure(WSAGetLastError());
    return 0;
  }
  if (Resolve(server, &address) == 0) return 0;  // reason_ says why, unless stopped
  Socket = socket(AF_INET, SOCK_STREAM, 0);
  if (Socket == INVALID_SOCKET) {
    reason_ = ConnectFailure(WSAGetLastError());
    return 0;
  }
  channel_.reset(new Channel(*this));
  // Every wait of the socket goes through the event (which also makes the
  // socket non-blocking), so that the stop event can end it.
  if (WSAEventSelect(Socket, event_, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    reason_ = ConnectFailure(WSAGetLastError());
    return 0;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  if (connect(Socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return 1;
  int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK) {
    reason_ = ConnectFailure(error);
    return 0;
  }

  DWORD deadline = GetTickCount() + ConnectTimeLimit;
  for (;;) {
    if (stopped_ || (stop_ != nullptr && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0)) {
      stopped_ = true;
      return 0;
    }
    HANDLE handles[2] = {event_, stop_};
    DWORD result = WaitForMultipleObjects(stop_ != nullptr ? 2 : 1, handles, FALSE, Remaining(deadline));
    if (result != WAIT_OBJECT_0) {
      if (result == WAIT_OBJECT_0 + 1)
        stopped_ = true;
      else
        reason_ = ConnectFailure(result == WAIT_TIMEOUT ? WSAETIMEDOUT
                                                        : static_cast<int>(GetLastError()));
      return 0;
    }
    WSANETWORKEVENTS events;
    if (WSAEnumNetworkEvents(Socket, event_, &events) != 0) {
      reason_ = ConnectFailure(WSAGetLastError());
      return 0;
    }
    if (events.lNetworkEvents & FD_CONNECT) {
      error = events.iErrorCode[FD_CONNECT_BIT];
      if (error == 0) return 1;
      reason_ = ConnectFailure(error);
      return 0;
    }
  }
}

std::string MailClient::LocalName() {
  char name[256];
  DWORD size = sizeof name;
  if (GetComputerNameExA(ComputerNameDnsFullyQualified, name, &size) && DomainName(name))
    return name;
  // No domain: the address of this end of the connection, as RFC 5321
  // asks of a client without a name.
  sockaddr_in local{};
  int length = sizeof local;
  if (Socket != INVALID_SOCKET &&
      getsockname(Socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET) {
    return std::string("[") + inet_ntoa(local.sin_addr) + "]";
  }
  return "[127.0.0.1]";
}

int MailClient::PopAuthenticate(const char* server, uint16_t port, const char* user,
                                const char* password, int security) {
  int result = 0;
  if (!KnownSecurity(security)) {
    Close();
    reason_ = "不明な暗号化の設定 " + std::to_string(security);
    return 0;
  }
  if (OpenConnection(server, port != 0 ? port : 110) != 0) {
    ClientConnection connection(*this);
    std::string why;
    if (security == kSecurityTls && !connection.StartTls(server_.c_str(), why)) {
      reason_ = "TLS: " + why;
    } else {
      PopLogin login;
      login.ServerName = server_.c_str();
      login.User = user;
      login.Password = password;
      login.Security = security;
      // Already TLS: the login goes as over STLS, with its replies examined.
      result = RunPopLogin(connection, login, reason_);
    }
  }
  // The POP connection never outlives the login (no QUIT is sent).
  if (channel_) channel_->tls.Shutdown();
  channel_.reset();
  if (Socket != INVALID_SOCKET) closesocket(Socket);
  Socket = INVALID_SOCKET;
  silent_ = false;
  return result;
}

int MailClient::Connect(const char* server, uint16_t port, int security) {
  security_ = security;
  if (!KnownSecurity(security)) {
    Close();
    reason_ = "不明な暗号化の設定 " + std::to_string(security);
    return 0;
  }
  if (OpenConnection(server, port != 0 ? port : 25) == 0) return 0;
  ClientConnection connection(*this);
  if (security == kSecurityTls) {
    std::string why;
    if (!connection.StartTls(server_.c_str(), why)) {
      reason_ = "TLS: " + why;
      return 0;
    }
  }
  // The greeting is read whole, whatever pieces it comes in, so that the
  // first reply to EHLO is the reply to EHLO.
  ReplyReader reader(connection);
  std::string greeting;
  bool whole = reader.ReadSmtp(greeting);
  if (stopped_) return 0;
  // Only a 220 greeting opens the session; a server that greets with
  // anything else (554: no service for you) is told QUIT and left.
  if (!CheckGreeting(greeting, whole, reason_)) {
    if (whole) kestrelon::SendLine(connection, "QUIT");
    return 0;
  }
  return 1;
}

int MailClient::SendMail(const char* sender, const char recipients[3][kMailSlotCap],
                         const char* subject, const char* body, const char* authUser,
                         const char* authPassword) {
  SYSTEMTIME local = stamp_;
  if (!stamped_) GetLocalTime(&local);
  stamped_ = false;
  std::string localName = LocalName();
  MailMessage message;
  message.ServerName = server_.c_str();
  message.LocalName = localName.c_str();
  message.ProcessId = GetCurrentProcessId();
  message.Sender = sender;
  for (int i = 0; i < 3; ++i) message.Recipients[i] = recipients[i];
  message.Subject = subject;
  message.Body = body;
  message.Local = MailStamp{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                            local.wSecond};
  message.ReadClock = [] {
    // One reading of the clock, as UTC and as local time, so that the
    // offset between them is exact.
    SYSTEMTIME utc, here;
    GetSystemTime(&utc);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &here)) here = utc;
    return MailClock{{here.wYear, here.wMonth, here.wDay, here.wHour, here.wMinute, here.wSecond},
                     {utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond}};
  };
  message.Security = security_;
  message.Auth = authUser != nullptr;
  message.User = authUser ? authUser : "";
  message.Password = authPassword ? authPassword : "";

  ClientConnection connection(*this);
  outcome_ = MailOutcome();
  int sent = RunSmtpDialogue(connection, message, outcome_);
  // What the certificate check let pass goes into the record on a line of
  // its own (a revocation server that could not be reached).
  const std::string note = channel_ ? channel_->tls.Note() : std::string();
  if (!note.empty() && outcome_.Record.size() + note.size() + 3 <= kMailRecordMax)
    outcome_.Record += "\t" + note + "\r\n";
  return sent;
}

int MailClient::Close() {
  // Our close_notify first, while the socket is still there.
  if (channel_ && Socket != INVALID_SOCKET && !stopped_) channel_->tls.Shutdown();
  channel_.reset();
  if (Socket != INVALID_SOCKET) {
    shutdown(Socket, SD_BOTH);
    closesocket(Socket);
    Socket = INVALID_SOCKET;
  }
  silent_ = false;
  return 1;
}

int MailClient::ReceiveReply(char* buffer, size_t size) {
  ClientConnection connection(*this);
  BeginReply(false);
  return static_cast<int>(kestrelon::ReceiveReply(connection, buffer, size));
}

int MailClient::SendLine(const char* text) {
  ClientConnection connection(*this);
  return kestrelon::SendLine(connection, text);
}

int MailClient::SendCommand(const char* word, const char* argument) {
  ClientConnection connection(*this);
  return kestrelon::SendCommand(connection, word, argument);
}

int MailClient::SendCrLf() {
  ClientConnection connection(*this);
  return kestrelon::SendCrLf(connection);
}

void MailClient::ToIso2022Jp(const char* source, std::string& destination) {
  ConvertToIso2022Jp(source, destination);
}

}  // namespace kestrelon
