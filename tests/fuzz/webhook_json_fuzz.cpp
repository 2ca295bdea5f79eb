// The webhook body's JSON escaping and the URL check from arbitrary bytes:
// an escaped value always reads back, by a strict JSON string reader, as
// the value itself with each byte that was not UTF-8 turned into U+FFFD;
// the default body is one JSON string in {"text": ...}; an accepted URL
// shows neither its path nor its query, and an accepted http URL is
// loopback.
#include <string>

#include "fuzz_input.h"
#include "notify/webhook_body.h"

using namespace kestrelon;

namespace {

void PutUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads the inside of a JSON string from text[at] up to the closing quote
// (not included); false on anything a strict reader refuses. Escapes the
// escaper never writes (\/, \b, \f, surrogates) are refused as well.
bool ReadJsonString(const std::string& text, size_t& at, std::string& value) {
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"') return true;
    if (c < 0x20) return false;
    if (c != '\\') {
      value += static_cast<char>(c);
      ++at;
      continue;
    }
    if (at + 1 >= text.size()) return false;
    const char e = text[at + 1];
    at += 2;
    if (e == '"' || e == '\\') value += e;
    else if (e == 'n') value += '\n';
    else if (e == 'r') value += '\r';
    else if (e == 't') value += '\t';
    else if (e == 'u') {
      if (at + 4 > text.size()) return false;
      unsigned code = 0;
      for (int i = 0; i < 4; ++i) {
        const char h = text[at + i];
        code <<= 4;
        if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
        else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
        else return false;
      }
      if (code >= 0xD800 && code <= 0xDFFF) return false;
      PutUtf8(value, code);
      at += 4;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  WebhookValues values{input.Short(), input.Short(), input.Short(), input.Short()};
  const std::string rest = input.Rest();

  // The escaped value reads back whole; and the same again after the
  // reader's own output, which is valid UTF-8, went through: then exactly.
  const std::string escaped = JsonEscape(rest);
  std::string once;
  size_t at = 0;
  FUZZ_CHECK(ReadJsonString(escaped, at, once) == false && at == escaped.size());
  const std::string again = JsonEscape(once);
  std::string twice;
  at = 0;
  ReadJsonString(again, at, twice);
  FUZZ_CHECK(at == again.size());
  FUZZ_CHECK(twice == once);
  if (escaped.find("\\ufffd") == std::string::npos) FUZZ_CHECK(once == rest);

  // The default body: {"text": "..."} with one string that reads back.
  const std::string body = DefaultWebhookBody(rest.size() & 1, values);
  const std::string head = "{\"text\": \"";
  FUZZ_CHECK(body.compare(0, head.size(), head) == 0);
  at = head.size();
  std::string text;
  FUZZ_CHECK(ReadJsonString(body, at, text));
  FUZZ_CHECK(body.substr(at) == "\"}");

  // A template that is one string holding every token stays one string.
  values.state = values.date;
  const std::string expanded = ExpandWebhookBody("\"%host%%date%%time%%rtt%%state%\"", values);
  at = 1;
  std::string all;
  FUZZ_CHECK(ReadJsonString(expanded, at, all) && at + 1 == expanded.size());

  WebhookUrl url;
  std::string reason;
  if (ParseWebhookUrl(rest, url, reason)) {
    const std::string shown = url.Shown();
    const size_t scheme = shown.find("://");
    FUZZ_CHECK(scheme != std::string::npos);
    FUZZ_CHECK(shown.find_first_of("/?#@", scheme + 3) == std::string::npos);
    FUZZ_CHECK(url.secure || IsLoopbackHost(url.host));
    FUZZ_CHECK(!url.pathAndQuery.empty() && url.pathAndQuery[0] == '/');
  } else {
    FUZZ_CHECK(!reason.empty());
  }
  return 0;
}
