#include <winsock2.h>
#include <ws2tcpip.h>

#include "notify/webhook_client.h"

#include <winhttp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "notify/tls_channel.h"
#include "notify/webhook_body.h"

namespace kestrelon {

namespace {

constexpr size_t kReplyShown = 200;

std::wstring Wide(const std::string& text, UINT codePage) {
  if (text.empty()) return std::wstring();
  int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
  if (length > 0)
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], length);
  return out;
}

std::string Narrow(const std::wstring& text, UINT codePage) {
  if (text.empty()) return std::string();
  int length = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], length,
                        nullptr, nullptr);
  return out;
}

std::string WithCode(const char* text, unsigned long code) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s (エラー %lu)", text, code);
  return buffer;
}

// The reply's first bytes as one line of code page 932: line breaks and
// other control characters become spaces, and any piece of the URL's path
// or query that the server echoed is masked.
std::string ReplyText(std::string reply, const std::string& pathAndQuery) {
  std::vector<std::string> secrets{pathAndQuery};
  std::string piece;
  for (char c : pathAndQuery + "/") {
    if (c == '/' || c == '?' || c == '&' || c == '=') {
      if (piece.size() >= 4) secrets.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  for (const std::string& secret : secrets) {
    if (secret.empty() || secret == "/") continue;
    for (size_t at = reply.find(secret); at != std::string::npos; at = reply.find(secret, at + 3))
      reply.replace(at, secret.size(), "***");
  }
  std::string text = Narrow(Wide(reply, CP_UTF8), 932);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

// A plain connection with a time limit on each wait, for the second look
// at a certificate that WinHTTP refused (see CertificateFault).
class ProbeConnection : public MailConnection {
 public:
  ProbeConnection(const std::string& host, uint16_t port, DWORD limitMs) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!started_) return;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    char service[8];
    std::snprintf(service, sizeof service, "%u", port);
    if (getaddrinfo(host.c_str(), service, &hints, &found) != 0 || found == nullptr) return;
    for (addrinfo* a = found; a != nullptr && socket_ == INVALID_SOCKET; a = a->ai_next) {
      SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s == INVALID_SOCKET) continue;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof limitMs);
      u_long nonBlocking = 1;
      ioctlsocket(s, FIONBIO, &nonBlocking);
      bool connected = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
      if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{static_cast<long>(limitMs / 1000), static_cast<long>(limitMs % 1000) * 1000};
        connected = select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(s, &writable);
      }
      nonBlocking = 0;
      ioctlsocket(s, FIONBIO, &nonBlocking);
      if (connected) socket_ = s;
      else closesocket(s);
    }
    freeaddrinfo(found);
  }
  ~ProbeConnection() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  bool Connected() const { return socket_ != INVALID_SOCKET; }
  int Send(const char* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      int n = send(socket_, data + done, static_cast<int>(size - done), 0);
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<int>(size);
  }
  int Receive(char* buffer, size_t size) override {
    int n = recv(socket_, buffer, static_cast<int>(size), 0);
    return n < 0 ? -1 : n;
  }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

// WinHTTP names no cause for a refused certificate (under Wine every one is
// error 12157, before anything was sent). To find it, the server is asked
// again on a connection of our own that goes no further than the
// handshake and the same check the mail makes (chain and name). True with
// the fault in words when that check refuses the certificate; false when
// it finds none or cannot reach the server (a proxy in between).
bool CertificateFault(const WebhookUrl& url, DWORD limitMs, std::string& fault) {
  ProbeConnection probe(url.host, url.port, limitMs);
  if (!probe.Connected()) return false;
  TlsChannel channel(probe);
  if (channel.Start(url.host.c_str(), fault)) {
    channel.Shutdown();
    return false;
  }
  return !fault.empty();
}

std::string CertificateFailure(const WebhookUrl& url, DWORD error, DWORD flags, DWORD limitMs) {
  const std::string head = "TLS の確認に失敗しました : ";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return head + "証明書は失効しています";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return head + "証明書の発行元が信頼されていません";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
    return head + "証明書の名前がサーバ名 " + url.host + " と一致しません";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
    return head + "証明書の有効期限が切れています (または有効期間の前です)";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)
    return head + "証明書の失効を確認できません";
  std::string fault;
  if (CertificateFault(url, limitMs < 5000 ? limitMs : 5000, fault)) return head + fault;
  return WithCode("TLS の確認に失敗しました", error);
}

std::string ConnectionFailure(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "接続に失敗しました : ホスト名を解決できません";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "接続に失敗しました : サーバに接続できません";
    case ERROR_WINHTTP_TIMEOUT:
      return "接続に失敗しました : 時間内に応答がありません";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "接続に失敗しました : 接続が切れました";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "サーバの応答が HTTP ではありません";
    default:
      return WithCode("接続に失敗しました", error);
  }
}

bool IsCertificateError(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

// What the sending thread and the waiting thread share. The waiting thread
// owns the handles; on a stop or when time runs out it closes the request,
// which ends the WinHTTP call the sending thread is in. Should the sending
// thread still not end, it keeps this alive by itself.
struct Exchange {
  HINTERNET request = nullptr;
  std::string body;
  DWORD error = 0;
  DWORD status = 0;
  DWORD secureFlags = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused certificate
  std::string reply;
};

// Called on the sending thread inside its WinHTTP calls: keeps what was
// wrong with a refused certificate (Windows tells; Wine does not call).
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* information,
                       DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && information != nullptr &&
      length >= sizeof(DWORD))
    reinterpret_cast<Exchange*>(context)->secureFlags = *static_cast<DWORD*>(information);
}

DWORD WINAPI SendAndRead(void* parameter) {
  std::shared_ptr<Exchange>& held = *static_cast<std::shared_ptr<Exchange>*>(parameter);
  std::shared_ptr<Exchange> exchange = held;
  delete &held;
  static const wchar_t kHeaders[] = L"Content-Type: application/json; charset=utf-8\r\n";
  const DWORD size = static_cast<DWORD>(exchange->body.size());
  if (!WinHttpSendRequest(exchange->request, kHeaders, static_cast<DWORD>(-1),
                          const_cast<char*>(exchange->body.data()), size, size, 0) ||
      !WinHttpReceiveResponse(exchange->request, nullptr)) {
    exchange->error = GetLastError();
    return 0;
  }
  DWORD status = 0;
  DWORD length = sizeof status;
  if (!WinHttpQueryHeaders(exchange->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX)) {
    exchange->error = GetLastError();
    return 0;
  }
  exchange->status = status;
  // The first bytes only: enough to tell what the server said.
  char buffer[kReplyShown];
  while (exchange->reply.size() < kReplyShown) {
    DWORD got = 0;
    if (!WinHttpReadData(exchange->request, buffer,
                         static_cast<DWORD>(kReplyShown - exchange->reply.size()), &got) ||
        got == 0)
      break;
    exchange->reply.append(buffer, got);
  }
  return 0;
}

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// One request on the session and connection: sent on a thread of its
// own while this one waits for it, for the stop, or for the time limit.
// Null when it did not end in time or was stopped (reason says which);
// then the handles it may still touch stay open for it.
std::shared_ptr<Exchange> RunExchange(Handle& session, Handle& connection, const WebhookUrl& url,
                                      const std::string& body, bool revocation, HANDLE stop,
                                      DWORD limit, bool& stopped, std::string& reason) {
  Handle request;
  request.h = WinHttpOpenRequest(connection.h, L"POST", Wide(url.pathAndQuery, CP_ACP).c_str(),
                                 nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 url.secure ? WINHTTP_FLAG_SECURE : 0);
  if (request.h == nullptr) {
    reason = ConnectionFailure(GetLastError());
    return nullptr;
  }
  // The certificate: WinHTTP checks the chain and the name unless told not
  // to, and never is here; revocation as well on the first try. A
  // redirect is not followed: the body goes to the URL the user gave or
  // nowhere.
  if (revocation) {
    DWORD feature = WINHTTP_ENABLE_SSL_REVOCATION;
    WinHttpSetOption(request.h, WINHTTP_OPTION_ENABLE_FEATURE, &feature, sizeof feature);
  }
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);

  auto exchange = std::make_shared<Exchange>();
  exchange->request = request.h;
  exchange->body = body;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange.get());
  WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request.h, OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  auto* handOver = new std::shared_ptr<Exchange>(exchange);
  HANDLE thread = CreateThread(nullptr, 0, SendAndRead, handOver, 0, nullptr);
  if (thread == nullptr) {
    delete handOver;
    reason = WithCode("送信を始められません", GetLastError());
    return nullptr;
  }
  // Name lookup, connection, sending and the wait for the reply are each
  // bounded by the limit (WinHttpSetTimeouts); the whole never takes more
  // than five limits. A stop or the end of that time closes the request,
  // which on Windows ends the call the sending thread is in. Wine's
  // WinHTTP may go on waiting in a TLS handshake after the close: the
  // thread is then left to end by itself, holding its own share of the
  // exchange and the session and connection.
  HANDLE waits[2] = {thread, stop};
  const DWORD waited = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, limit * 5);
  if (waited == WAIT_OBJECT_0) {
    CloseHandle(thread);
    return exchange;
  }
  stopped = waited == WAIT_OBJECT_0 + 1;
  reason = stopped ? "停止の指示で送信を中止しました" : "接続に失敗しました : 時間内に終わりません";
  WinHttpCloseHandle(request.h);
  request.h = nullptr;
  if (WaitForSingleObject(thread, 1000) != WAIT_OBJECT_0) {
    connection.h = nullptr;
    session.h = nullptr;
  }
  CloseHandle(thread);
  return nullptr;
}

}  // namespace

std::string WebhookUtf8(const char* cp932) {
  return Narrow(Wide(cp932 != nullptr ? cp932 : "", 932), CP_UTF8);
}

std::string WebhookResult::RecordText() const {
  std::string text = "Webhook 送信 " + (host.empty() ? std::string("-") : host);
  if (status != 0) text += " " + std::to_string(status);
  if (!posted && !reason.empty()) text += " " + reason;
  return text;
}

WebhookResult WebhookClient::Post(const std::string& urlText, const std::string& bodyUtf8) {
  WebhookResult result;
  WebhookUrl url;
  if (!ParseWebhookUrl(urlText, url, result.reason)) return result;
  result.host = url.Shown().substr(url.secure ? 8 : 7);
  if (stop_ != nullptr && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) {
    result.reason = "停止の指示で送信を中止しました";
    return result;
  }

  // The proxy as the system sets it: WinHTTP's automatic proxy (Windows
  // 8.1 and later: the user's settings, a PAC script, WPAD), else the
  // machine's WinHTTP proxy (netsh winhttp set proxy), else none.
  Handle session;
  session.h = WinHttpOpen(L"Kestrelon", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (session.h == nullptr)
    session.h = WinHttpOpen(L"Kestrelon", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (session.h == nullptr) {
    result.reason = WithCode("WinHTTP を使えません", GetLastError());
    return result;
  }
  const int limit = static_cast<int>(limit_);
  WinHttpSetTimeouts(session.h, limit, limit, limit, limit);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // before TLS 1.3 was known
    WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }

  Handle connection;
  connection.h = WinHttpConnect(session.h, Wide(url.host, CP_ACP).c_str(), url.port, 0);
  if (connection.h == nullptr) {
    result.reason = ConnectionFailure(GetLastError());
    return result;
  }
  bool stopped = false;
  std::shared_ptr<Exchange> exchange =
      RunExchange(session, connection, url, bodyUtf8, true, stop_, limit_, stopped, result.reason);
  if (exchange && exchange->status == 0 && IsCertificateError(exchange->error)) {
    // Revocation could not be checked (no answer from the CRL or OCSP
    // server, as behind many office firewalls), and nothing else was
    // wrong: the post goes again without that check, as browsers do. A
    // certificate that is known to be revoked is never taken. Windows
    // names the fault in its flags; Wine names none, and there the own
    // check below must find the certificate sound first.
    const DWORD flags = exchange->secureFlags;
    bool retry = false;
    if (flags == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
      retry = true;
    } else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
      result.reason = "TLS の確認に失敗しました : 証明書は失効しています";
      return result;
    } else if (flags == 0) {
      std::string fault;
      if (CertificateFault(url, limit_ < 5000 ? limit_ : 5000, fault)) {
        result.reason = "TLS の確認に失敗しました : " + fault;
        return result;
      }
      retry = true;
    }
    if (retry && !(stop_ != nullptr && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0))
      exchange = RunExchange(session, connection, url, bodyUtf8, false, stop_, limit_, stopped,
                              result.reason);
  }
  if (!exchange) return result;
  if (exchange->status == 0) {
    const DWORD error = exchange->error;
    if (error == ERROR_WINHTTP_OPERATION_CANCELLED && stop_ != nullptr &&
        WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) {
      result.reason = "停止の指示で送信を中止しました";
    } else if (IsCertificateError(error)) {
      result.reason = CertificateFailure(url, error, exchange->secureFlags, limit_);
    } else {
      result.reason = ConnectionFailure(error);
    }
    return result;
  }
  result.status = static_cast<int>(exchange->status);
  result.reply = exchange->reply;
  result.posted = result.status >= 200 && result.status < 300;
  if (!result.posted) {
    const std::string text = ReplyText(result.reply, url.pathAndQuery);
    result.reason = "サーバがエラーを返しました" + (text.empty() ? std::string() : " : " + text);
  }
  return result;
}

}  // namespace kestrelon
