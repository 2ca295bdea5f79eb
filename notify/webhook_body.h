// The webhook notice's texts that need no Windows call: the JSON body from
// the user's template (OxbellHook.json) or the default one, and the checks
// and the shown form of the webhook URL. Builds natively as well.
//
// Character sets: the body is UTF-8 throughout (the template file is UTF-8,
// a chat service reads UTF-8). The token values come in as UTF-8 too: the
// caller converts a host text from the settings (code page 932) before it
// calls here (MultiByteToWideChar then WideCharToMultiByte on Windows).
// A value that is still not valid UTF-8 is not trusted: each byte that does
// not start a valid sequence becomes U+FFFD, so the body stays valid JSON.
//
// The URL's path and query carry the service's secret (the token), and so
// does a user name or password before the host. None of them is ever part
// of a text meant for a record, a box or the event log: those show
// WebhookUrl::Shown() alone. The reasons for a refused URL never quote the
// URL either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrelon {

// The values of the tokens, in UTF-8. rtt is empty when no round trip is
// known (a host that does not answer): %rtt% then becomes empty.
struct WebhookValues {
  std::string host;  // %host%
  std::string date;  // %date%, as the mails write it: 2026/12/16
  std::string time;  // %time%: 9:05:00
  std::string rtt;   // %rtt%: the round trip in milliseconds, digits only
  // %state%: what the post tells, "応答なし" (a failure) or "応答あり" (a
  // recovery), so that one template serves both.
  std::string state;
};

// text made safe for the inside of a JSON string: the quote, the backslash
// and every control character (below 0x20, and 0x7F) escaped, the rest
// valid UTF-8 as it is; an invalid byte becomes U+FFFD (as \ufffd).
std::string JsonEscape(std::string_view text);

// The body from a template: a UTF-8 byte-order mark at the start is
// dropped, and every %host%, %date%, %time%, %rtt% and %state% is replaced by its
// value escaped for JSON (the template places a token inside a string).
// Replaced values are not searched again for tokens; other text, a
// lone % included, stays as written.
std::string ExpandWebhookBody(std::string_view templateText, const WebhookValues& values);

// The body when there is no template: {"text": "..."}, which Slack,
// Google Chat and Mattermost show as it is, with the failure or the
// recovery in Japanese.
std::string DefaultWebhookBody(bool recovery, const WebhookValues& values);

// A webhook URL taken apart.
struct WebhookUrl {
  bool secure = false;       // https
  std::string host;          // as written (lower case), IPv6 without brackets
  uint16_t port = 0;         // 443 or 80 unless written
  bool portWritten = false;
  std::string pathAndQuery;  // what goes into the request line: secret
  // The form shown in records, boxes and the event log: scheme, host and
  // the port where one was written; never the path, query or user.
  std::string Shown() const;
};

// Parses and checks url; on failure returns false with reason (code page
// 932, for the box and the record; it never quotes the URL). Accepted:
// https to any host; http only to loopback (127.0.0.0/8, ::1, localhost),
// where nothing leaves the machine. Refused as well: a user name or
// password before the host, a host that is not ASCII (write its punycode
// form), a port out of 1-65535, spaces and control characters. A fragment
// (#...) is never sent and is dropped.
bool ParseWebhookUrl(std::string_view url, WebhookUrl& parsed, std::string& reason);

// True for a loopback host: localhost, ::1 or a dotted quad in 127.0.0.0/8.
bool IsLoopbackHost(std::string_view host);

}  // namespace kestrelon
