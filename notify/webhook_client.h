// One webhook post: the JSON body by POST over HTTPS with WinHTTP, the
// proxy as the system sets it, the server's certificate checked (chain,
// name, revocation), every wait bounded, and a stop that ends it at once.
//
// What comes back is told in words for the record, a box and the event
// log; none of those texts ever holds the URL's path or query (where the
// service keeps its token), only the scheme, host and port.
#pragma once

#include <windows.h>

#include <string>

namespace kestrelon {

struct WebhookResult {
  bool posted = false;    // the server took it (HTTP 2xx)
  int status = 0;         // the HTTP status, 0 when no reply came
  std::string reply;      // the first 200 bytes of the reply, as sent (UTF-8 mostly)
  std::string reason;     // why it failed, in code page 932; empty when posted
  std::string host;       // the URL's host (and port where written), for the texts

  // The record's two columns: "Webhook 送信 hooks.example.com 200" and
  // SUCCESS, or the same with the reason and FAILED.
  std::string RecordText() const;
  const char* RecordStatus() const { return posted ? "SUCCESS" : "FAILED"; }
};

class WebhookClient {
 public:
  // stopEvent (may be null): once set, a post under way ends within a
  // moment and reports that it was stopped. limitMs bounds each step
  // (name lookup, connection, sending, each wait for the reply); the
  // whole post never takes longer than a few times that.
  explicit WebhookClient(HANDLE stopEvent = nullptr, DWORD limitMs = 15000)
      : stop_(stopEvent), limit_(limitMs) {}

  // Posts bodyUtf8 (JSON, UTF-8) to url. The URL is checked first (see
  // ParseWebhookUrl); a refused one sends nothing.
  WebhookResult Post(const std::string& url, const std::string& bodyUtf8);

 private:
  HANDLE stop_;
  DWORD limit_;
};

// A text of the settings (code page 932) in UTF-8, for the token values
// of the body.
std::string WebhookUtf8(const char* cp932);

}  // namespace kestrelon
