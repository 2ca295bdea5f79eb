#include "notify/mail_client.h"

#include <cstring>
#include <mutex>

#include "core/seams.h"
#include "notify/event_log.h"
#include "notify/iso2022jp.h"
#include "notify/mail_dialogue.h"

namespace kestrelon {

HostByNameFn MailHostByName = gethostbyname;
HostByAddrFn MailHostByAddr = gethostbyaddr;

// Half a minute: long enough for a busy server on a slow line, short enough
// that a server that accepts and then says nothing does not hold the
// monitor for long.
unsigned MailClient::ConnectTimeLimit = 30000;
unsigned MailClient::ReplyTimeLimit = 30000;

namespace {

// Milliseconds left until deadline (a GetTickCount value), 0 when past.
DWORD Remaining(DWORD deadline) {
  DWORD now = GetTickCount();
  LONG left = static_cast<LONG>(deadline - now);
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Waits until the socket is readable (write false) or writable (write true).
bool WaitFor(SOCKET s, bool write, DWORD milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval limit;
  limit.tv_sec = static_cast<long>(milliseconds / 1000);
  limit.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
  int ready = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &limit);
  return ready > 0;
}

// Appends the record in one write, under the same locks as every event log
// line, so that it never interleaves with a line of another writer.
void AppendRecord(HANDLE file, const std::string& record) {
  std::lock_guard<std::mutex> hold(EventLog::Lock());
  EventLog::AppendLocked(file, record);
}

}  // namespace

// The object's socket seen as the dialogue's connection. The socket is in
// non-blocking mode, so that every wait is bounded by the time limits.
class SocketConnection : public MailConnection {
 public:
  explicit SocketConnection(MailClient& client) : client_(client) {}

  int Send(const char* data, size_t size) override {
    if (client_.Socket == INVALID_SOCKET) return -1;
    DWORD deadline = GetTickCount() + MailClient::ReplyTimeLimit;
    size_t done = 0;
    while (done < size) {
      int chunk = size - done > 0x10000 ? 0x10000 : static_cast<int>(size - done);
      int sent = send(client_.Socket, data + done, chunk, 0);
      if (sent > 0) {
        // The limit is on a stall, not on the whole text: a long body on a
        // slow line may take longer as long as it keeps moving.
        done += static_cast<size_t>(sent);
        deadline = GetTickCount() + MailClient::ReplyTimeLimit;
        continue;
      }
      if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        DWORD left = Remaining(deadline);
        if (left > 0 && WaitFor(client_.Socket, true, left)) continue;
      }
      return -1;
    }
    return static_cast<int>(size);
  }

  int Receive(char* buffer, size_t size) override {
    if (client_.Socket == INVALID_SOCKET || client_.silent_) return -1;
    DWORD deadline = GetTickCount() + MailClient::ReplyTimeLimit;
    for (;;) {
      int got = recv(client_.Socket, buffer, static_cast<int>(size), 0);
      if (got >= 0) return got;
      if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
      DWORD left = Remaining(deadline);
      if (left == 0 || !WaitFor(client_.Socket, false, left)) {
        // A server that let the limit pass is taken as gone: the steps
        // after this one fail at once instead of each waiting again.
        client_.silent_ = true;
        return -1;
      }
    }
  }

 private:
  MailClient& client_;
};

MailClient::MailClient(HWND owner, const MonitorSettings& settings)
    : Socket(INVALID_SOCKET), OwnerWindow(owner), settings_(settings), silent_(false) {
  ServerName[0] = '\0';
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

MailClient::~MailClient() {
  Close();
  if (started_) WSACleanup();
}

int MailClient::Resolve(const char* server, in_addr* address) {
  hostent* host = MailHostByName(server);
  if (host == nullptr) {
    unsigned long numeric = inet_addr(server);
    // Only a dotted address can be looked up backwards; anything else
    // would ask the name servers about the broadcast address.
    if (numeric != INADDR_NONE || std::strcmp(server, "255.255.255.255") == 0)
      host = MailHostByAddr(reinterpret_cast<const char*>(&numeric), 4, AF_INET);
  }
  if (host == nullptr) return 0;
  CopyText(ServerName, sizeof ServerName, host->h_name ? host->h_name : "");
  if (host->h_addrtype != AF_INET || host->h_length != 4 || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr)
    return 0;
  std::memcpy(address, host->h_addr_list[0], 4);
  return 1;
}

// Resolves, opens and connects within ConnectTimeLimit. The socket is kept
// in Socket whenever it was opened.
int MailClient::OpenConnection(const char* server, uint16_t port) {
  Close();  // one connection at a time: never lose a socket that is open
  in_addr address;
  if (Resolve(server, &address) == 0) return 0;
  Socket = socket(AF_INET, SOCK_STREAM, 0);
  if (Socket == INVALID_SOCKET) return 0;

  u_long nonBlocking = 1;
  if (ioctlsocket(Socket, FIONBIO, &nonBlocking) != 0) return 0;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  if (connect(Socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return 1;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return 0;

  fd_set done, failed;
  FD_ZERO(&done);
  FD_ZERO(&failed);
  FD_SET(Socket, &done);
  FD_SET(Socket, &failed);
  timeval limit;
  limit.tv_sec = static_cast<long>(ConnectTimeLimit / 1000);
  limit.tv_usec = static_cast<long>((ConnectTimeLimit % 1000) * 1000);
  if (select(0, nullptr, &done, &failed, &limit) <= 0) return 0;
  if (FD_ISSET(Socket, &failed)) return 0;
  int error = 0;
  int length = sizeof error;
  if (getsockopt(Socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return 0;
  return error == 0 ? 1 : 0;
}

int MailClient::PopAuthenticate(const char* server, uint16_t port, const char* user,
                                const char* password) {
  int result = 0;
  if (OpenConnection(server, port != 0 ? port : 110) != 0) {
    SocketConnection connection(*this);
    result = RunPopLogin(connection, user, password);
  }
  // The POP connection never outlives the login (no QUIT is sent).
  if (Socket != INVALID_SOCKET) closesocket(Socket);
  Socket = INVALID_SOCKET;
  silent_ = false;
  return result;
}

int MailClient::Connect(const char* server, uint16_t port) {
  if (OpenConnection(server, port != 0 ? port : 25) == 0) return 0;
  char greeting[1024];
  ReceiveReply(greeting, sizeof greeting);
  return 1;
}

int MailClient::SendMail(const char* sender, const char recipients[3][kTextCap],
                         const char* subject, const char* body) {
  uint32_t errLog = settings_.ErrLog;
  bool showBox = (settings_.MsgBox & settings_.ErrMsg) != 0;
  char logFile[kPathCap];
  {
    // The monitor's host thread may be re-reading the log settings.
    std::lock_guard<std::mutex> hold(EventLog::Lock());
    CopyText(logFile, sizeof logFile, settings_.LogFileName);
  }

  HANDLE log = INVALID_HANDLE_VALUE;
  if (errLog != 0) {
    log = CreateFileA(logFile, FILE_READ_DATA | FILE_APPEND_DATA,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return 0;
  }

  SYSTEMTIME now;
  ReadLocalTime(&now);
  MailMessage message;
  message.ServerName = ServerName;
  message.Sender = sender;
  for (int i = 0; i < 3; ++i) message.Recipients[i] = recipients[i];
  message.Subject = subject;
  message.Body = body;
  message.Local = MailStamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  message.ReadUtc = [] {
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    return MailStamp{utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond};
  };

  SocketConnection connection(*this);
  MailOutcome outcome;
  RunSmtpDialogue(connection, message, outcome);

  if (outcome.Sent == 0 && showBox) {
    ShowBox(OwnerWindow, outcome.BoxText.c_str(), "送信に失敗しました",
            MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY);
  }
  if (log != INVALID_HANDLE_VALUE) {
    AppendRecord(log, outcome.Record);
    CloseHandle(log);
  }
  return outcome.Sent;
}

int MailClient::Close() {
  if (Socket != INVALID_SOCKET) {
    shutdown(Socket, SD_BOTH);
    closesocket(Socket);
    Socket = INVALID_SOCKET;
  }
  silent_ = false;
  return 1;
}

int MailClient::ReceiveReply(char* buffer, size_t size) {
  SocketConnection connection(*this);
  return static_cast<int>(kestrelon::ReceiveReply(connection, buffer, size));
}

int MailClient::SendLine(const char* text) {
  SocketConnection connection(*this);
  return kestrelon::SendLine(connection, text);
}

int MailClient::SendCommand(const char* word, const char* argument) {
  SocketConnection connection(*this);
  return kestrelon::SendCommand(connection, word, argument);
}

int MailClient::SendCrLf() {
  SocketConnection connection(*this);
  return kestrelon::SendCrLf(connection);
}

void MailClient::ToIso2022Jp(const char* source, std::string& destination) {
  ConvertToIso2022Jp(source, destination);
}

}  // namespace kestrelon
