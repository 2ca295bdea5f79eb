/*
 * Builds the JSON text of a webhook post and takes a webhook URL apart, as plain string work that
 * keeps no state between calls. Both body builders copy fixed text straight to the output and pass
 * the values through one escaping routine, which asks a UTF-8 checker how far it may copy. The URL
 * parser works from the outside in: scheme, fragment, path, then host and port, and last the
 * loopback rule, which needs the scheme and the host. Its result is complete only when it returns
 * true, since fields are filled along the way.
 */
#include "notify/webhook_body.h"

#include <cstdio>

namespace kestrelon {

namespace {

// Length of the valid UTF-8 sequence at text[at], or 0 when the byte there
// does not start one (overlong forms, surrogates and values past U+10FFFF
// are not valid).
size_t Utf8SequenceAt(std::string_view text, size_t at) {
  // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and miss the
  // range tests below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  // Narrowing the second byte is enough to shut out the bad forms: E0 80 would be overlong, ED A0
  // starts a surrogate, and F4 90 lies past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text counts as invalid.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// Every pass moves at forward, by one byte or by a whole sequence, so the loop ends on malformed
// input too. The continue statements inside the switch go on with the while loop.
void AppendEscaped(std::string& out, std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    switch (c) {
      case '"': out += "\\\""; ++at; continue;
      case '\\': out += "\\\\"; ++at; continue;
      case '\n': out += "\\n"; ++at; continue;
      case '\r': out += "\\r"; ++at; continue;
      case '\t': out += "\\t"; ++at; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
      ++at;
      continue;
    }
    const size_t length = Utf8SequenceAt(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    out.append(text, at, length);
    at += length;
  }
}

// Matches the whole token, both % signs included, with case significant. Null means no token,
// while a known token with an empty value gives a pointer to an empty string and so vanishes from
// the body. The pointer is into values and lives no longer than it.
const std::string* ValueOf(std::string_view token, const WebhookValues& values) {
  if (token == "%host%") return &values.host;
  if (token == "%date%") return &values.date;
  if (token == "%time%") return &values.time;
  if (token == "%rtt%") return &values.rtt;
  if (token == "%state%") return &values.state;
  return nullptr;
}

bool IsDecimalOctet(std::string_view part) {
  // Three digits at most keep value within 999, so it cannot overflow.
  if (part.empty() || part.size() > 3) return false;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendEscaped(out, text);
  return out;
}

std::string ExpandWebhookBody(std::string_view templateText, const WebhookValues& values) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (templateText.substr(0, kBom.size()) == kBom) templateText.remove_prefix(kBom.size());
  std::string out;
  out.reserve(templateText.size() + 64);
  size_t at = 0;
  while (at < templateText.size()) {
    const size_t percent = templateText.find('%', at);
    if (percent == std::string_view::npos) break;
    out.append(templateText, at, percent - at);
    const size_t close = templateText.find('%', percent + 1);
    const std::string* value =
        close == std::string_view::npos
            ? nullptr
            : ValueOf(templateText.substr(percent, close - percent + 1), values);
    if (value == nullptr) {
      // Not a token: the % stays, and the search goes on after it, so that
      // "100%%host%" still finds the token.
      out += '%';
      at = percent + 1;
      continue;
    }
    AppendEscaped(out, *value);
    // The closing % is used up and cannot open another token: "%host%date%" gives the host
    // followed by "date%".
    at = close + 1;
  }
  // Adds the text after the last %, or the whole template when it has none.
  if (at < templateText.size()) out.append(templateText, at, std::string_view::npos);
  return out;
}

std::string DefaultWebhookBody(bool recovery, const WebhookValues& values) {
  // The texts are UTF-8 whatever the programs' own character set is.
  std::string out = "{\"text\": \"";
  out += u8"[Kestrelon] ";
  AppendEscaped(out, values.host);
  if (recovery) {
    out += u8" が応答を再開しました (復旧日時 : ";
  } else {
    out += u8" が応答しません (停止日時 : ";
  }
  AppendEscaped(out, values.date);
  out += ' ';
  AppendEscaped(out, values.time);
  if (recovery && !values.rtt.empty()) {
    out += u8", 応答時間 : ";
    AppendEscaped(out, values.rtt);
    out += " ms";
  }
  out += ")\"}";
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  const std::string name = Lowered(host);
  if (name == "localhost" || name == "localhost." || name == "::1") return true;
  // Four decimal parts, the first 127: the shortened forms (127.1) and
  // octal or hexadecimal parts are not taken as addresses.
  size_t start = 0;
  int parts = 0;
  bool first127 = false;
  while (true) {
    const size_t dot = name.find('.', start);
    // A trailing dot leaves start at the end of name, where substr gives an empty part;
    // "127.0.0.1." is therefore refused, unlike "localhost.".
    const std::string_view part =
        std::string_view(name).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!IsDecimalOctet(part) || (part.size() > 1 && part[0] == '0')) return false;
    if (parts == 0) first127 = part == "127";
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The count is tested only here, so "127.0.0.1.5" runs through the loop and fails with five
  // parts.
  return parts == 4 && first127;
}

std::string WebhookUrl::Shown() const {
  std::string out = secure ? "https://" : "http://";
  // A colon in host means IPv6; the brackets keep its colons apart from the one before the port.
  if (host.find(':') != std::string::npos) {
    out += '[' + host + ']';
  } else {
    out += host;
  }
  if (portWritten) out += ':' + std::to_string(port);
  return out;
}

bool ParseWebhookUrl(std::string_view url, WebhookUrl& parsed, std::string& reason) {
  // Clears what an earlier call left, so a reused object cannot keep an old port or secure flag.
  parsed = WebhookUrl{};
  reason.clear();
  for (char c : url) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      reason = "Webhook URL に空白か制御文字があります";
      return false;
    }
  }
  if (url.empty()) {
    reason = "Webhook URL が空です";
    return false;
  }
  const size_t colon = url.find("://");
  // Without "://" the scheme stays empty and is refused below, so colon + 3 is computed only from
  // a found position.
  const std::string scheme = colon == std::string_view::npos ? "" : Lowered(url.substr(0, colon));
  if (scheme == "https") {
    parsed.secure = true;
  } else if (scheme != "http") {
    reason = "Webhook URL は https:// で始めてください";
    return false;
  }
  std::string_view rest = url.substr(colon + 3);
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  parsed.pathAndQuery =
      authorityEnd == std::string_view::npos ? "/" : std::string(rest.substr(authorityEnd));
  if (!parsed.pathAndQuery.empty() && parsed.pathAndQuery[0] == '?') {
    parsed.pathAndQuery.insert(parsed.pathAndQuery.begin(), '/');
  }
  // Only the part before the path is searched, so an @ in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) {
    reason = "Webhook URL にユーザー名やパスワードは書けません";
    return false;
  }
  for (char c : authority) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      reason = "Webhook URL のホスト名は英数字で書いてください (国際化ドメイン名は xn-- の形で)";
      return false;
    }
  }
  std::string_view host;
  std::string_view port;
  // Brackets are handled apart because the address itself has colons: "[::1]:8080" gives host ::1
  // and port 8080.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      reason = "Webhook URL のホスト名が正しくありません";
      return false;
    }
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        reason = "Webhook URL のホスト名が正しくありません";
        return false;
      }
      port = after.substr(1);
      parsed.portWritten = true;
    }
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      reason = "Webhook URL のホスト名が正しくありません";
      return false;
    }
  } else {
    // Splits at the first colon; a second one lands in port and fails the digit test.
    const size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    if (portColon != std::string_view::npos) {
      port = authority.substr(portColon + 1);
      parsed.portWritten = true;
    }
    if (host.empty() ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
            std::string_view::npos) {
      reason = "Webhook URL のホスト名が正しくありません";
      return false;
    }
  }
  parsed.host = Lowered(host);
  parsed.port = parsed.secure ? 443 : 80;
  if (parsed.portWritten) {
    unsigned long value = 0;
    // A colon with nothing after it is refused here. For an overlong port value may wrap, which is
    // defined for unsigned types, and digits is already false.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) {
      if (c < '0' || c > '9') digits = false;
      else value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || value == 0 || value > 65535) {
      reason = "Webhook URL のポート番号が正しくありません (1 から 65535)";
      return false;
    }
    parsed.port = static_cast<uint16_t>(value);
  }
  // Relies on the host having lost its brackets above, since the loopback test compares with a
  // bare ::1.
  if (!parsed.secure && !IsLoopbackHost(parsed.host)) {
    reason = "Webhook URL は https にしてください (http はこのコンピュータ自身 (127.0.0.1, ::1, localhost) 宛てだけ使えます)";
    return false;
  }
  return true;
}

}  // namespace kestrelon
