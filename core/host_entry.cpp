/*
 * Turns one host-list entry into a HostTarget, or names the fault that stops it. ParseHostEntry
 * chooses the form by brackets and colon count, then hands the pieces to the port, IPv6 and IPv4
 * parsers. Those write their result only once the text has passed, so a failed entry leaves the
 * caller's target untouched. Nothing is resolved here: a name is kept as text. FirstBadEntry runs
 * the same parse over a whole list.
 */
#include "core/host_entry.h"

#include <algorithm>
#include <cstring>

#include "notify/text_util.h"

namespace kestrelon {

namespace {

// Empty text does not count as digits, so an address with a bare "%" at its end is refused.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

EntryFault ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty()) return EntryFault::EmptyPort;
  if (!AllDigits(text)) return EntryFault::PortNotNumber;
  // Leading zeros do not count towards the length: "000445" has three significant digits and gives
  // 445. With at most five left, stoul below cannot overflow.
  size_t first = text.find_first_not_of('0');
  if (first == std::string::npos) return EntryFault::PortZero;
  // More than five significant digits is above 65535 whatever they are.
  if (text.size() - first > 5) return EntryFault::PortTooLarge;
  unsigned long value = std::stoul(text.substr(first));
  if (value > 65535) return EntryFault::PortTooLarge;
  *port = static_cast<uint16_t>(value);
  return EntryFault::None;
}

// An IPv6 literal with an optional numeric zone ("fe80::1%3").
bool ParseIpv6WithZone(const std::string& text, HostTarget* target) {
  size_t percent = text.find('%');
  std::string address = text.substr(0, percent);
  uint32_t scope = 0;
  if (percent != std::string::npos) {
    std::string zone = text.substr(percent + 1);
    // Nine digits, at most 999999999, fit in 32 bits, so neither stoul nor the cast loses
    // anything.
    if (!AllDigits(zone) || zone.size() > 9) return false;
    scope = static_cast<uint32_t>(std::stoul(zone));
  }
  if (!ParseIpv6(address, target->Address)) return false;
  target->Kind = EntryKind::Ipv6;
  target->Host = address;
  target->Scope = scope;
  return true;
}

}  // namespace

bool ParseIpv4(const std::string& text, uint8_t out[4]) {
  uint8_t bytes[4];
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    size_t begin = at;
    unsigned value = 0;
    // Takes three digits at most. A fourth is left where the dot or the end must be and fails
    // there, so "1.2.3.0004" is refused. Leading zeros are still decimal: "010" is 10.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == begin || value > 255) return false;
    bytes[part] = static_cast<uint8_t>(value);
  }
  if (at != text.size()) return false;
  std::memcpy(out, bytes, 4);
  return true;
}

// Reads the groups left to right into words, with gap noting how many came before "::", then
// spreads them over eight groups with zeros between. "2001:db8::5" gives gap 2 and count 3: the
// first two groups stay in front and the 5 goes to group 7.
bool ParseIpv6(const std::string& text, uint8_t out[16]) {
  uint16_t words[8] = {};
  int count = 0;     // groups read
  int gap = -1;      // where "::" stood, in groups
  size_t at = 0;
  const size_t n = text.size();
  if (n < 2) return false;
  if (text[0] == ':') {
    if (text[1] != ':') return false;
    gap = 0;
    at = 2;
    if (at == n) {
      std::memset(out, 0, 16);
      return true;
    }
  }
  for (;;) {
    // A dotted IPv4 tail takes the last two groups.
    size_t end = text.find(':', at);
    std::string group = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos && group.find('.') != std::string::npos) {
      uint8_t v4[4];
      // The tail needs two free groups; more than six before it would run past the end of words.
      if (count > 6 || !ParseIpv4(group, v4)) return false;
      words[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
      words[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
      break;
    }
    // An empty group here comes from a colon too many, as in "1:::2". The count is tested before
    // the store below, which keeps it inside words.
    if (group.empty() || group.size() > 4 || count == 8) return false;
    unsigned value = 0;
    for (char c : group) {
      int digit = HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    words[count++] = static_cast<uint16_t>(value);
    if (end == std::string::npos) break;
    at = end + 1;
    if (at < n && text[at] == ':') {
      if (gap >= 0) return false;  // a second "::"
      gap = count;
      ++at;
      if (at == n) break;
    } else if (at == n) {
      return false;  // a single trailing colon
    }
  }
  // Without "::" all eight groups must be present; with it at most seven, so that it stands for at
  // least one zero group.
  if (gap < 0 ? count != 8 : count > 7) return false;
  uint16_t full[8] = {};
  if (gap < 0) {
    std::memcpy(full, words, sizeof full);
  } else {
    for (int i = 0; i < gap; ++i) full[i] = words[i];
    int tail = count - gap;
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = words[gap + i];
  }
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(full[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(full[i] & 0xFF);
  }
  return true;
}

// The order of the tests matters: brackets come first, as only they allow a port after an IPv6
// address; then two or more colons mean a bare IPv6 address, and a single one splits host from
// port.
EntryFault ParseHostEntry(const std::string& entry, HostTarget* target) {
  HostTarget parsed;
  if (entry.empty()) return EntryFault::Empty;
  if (entry[0] == '[') {
    size_t close = entry.find(']');
    if (close == std::string::npos) return EntryFault::UnclosedBracket;
    // For "[fe80::1]:3389" close is 8, so inside is the seven characters "fe80::1" and rest is
    // ":3389".
    std::string inside = entry.substr(1, close - 1);
    if (inside.empty()) return EntryFault::Empty;
    if (!ParseIpv6WithZone(inside, &parsed)) return EntryFault::NotIpv6;
    std::string rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return EntryFault::AfterBracket;
      EntryFault port = ParsePort(rest.substr(1), &parsed.Port);
      if (port != EntryFault::None) return port;
    }
    *target = parsed;
    return EntryFault::None;
  }
  if (entry.find_first_of("[]") != std::string::npos) return EntryFault::StrayBracket;
  size_t colons = static_cast<size_t>(std::count(entry.begin(), entry.end(), ':'));
  if (colons >= 2) {
    // Bare IPv6: every colon belongs to the address, so no port.
    if (!ParseIpv6WithZone(entry, &parsed)) return EntryFault::NotIpv6;
    *target = parsed;
    return EntryFault::None;
  }
  std::string host = entry;
  if (colons == 1) {
    size_t colon = entry.find(':');
    host = entry.substr(0, colon);
    if (host.empty()) return EntryFault::Empty;
    EntryFault port = ParsePort(entry.substr(colon + 1), &parsed.Port);
    if (port != EntryFault::None) return port;
  }
  parsed.Host = host;
  parsed.Kind = ParseIpv4(host, parsed.Address) ? EntryKind::Ipv4 : EntryKind::Name;
  *target = parsed;
  return EntryFault::None;
}

const char* EntryFaultText(EntryFault fault) {
  switch (fault) {
    case EntryFault::None: return "";
    case EntryFault::Empty: return "ホスト名がありません";
    case EntryFault::UnclosedBracket: return "[ を閉じる ] がありません";
    case EntryFault::StrayBracket: return "[ ] は IPv6 アドレスを囲むときだけ使えます";
    case EntryFault::AfterBracket: return "] の後に置けるのは :ポート番号 だけです";
    case EntryFault::NotIpv6: return "IPv6 アドレスとして読めません";
    case EntryFault::EmptyPort: return ": の後にポート番号がありません";
    case EntryFault::PortNotNumber: return "ポート番号は数字で指定してください";
    case EntryFault::PortZero: return "ポート番号は 1 から 65535 です (0 は使えません)";
    case EntryFault::PortTooLarge: return "ポート番号は 1 から 65535 です (65535 を超えています)";
  }
  return "";
}

std::string DescribeEntryFault(const std::string& entry, EntryFault fault) {
  return entry + " : " + EntryFaultText(fault);
}

// Runs of separators are skipped in one step, so an empty list has no fault. *entry is set only
// when a fault is returned, and entry may be null.
EntryFault FirstBadEntry(const std::string& list, std::string* entry) {
  const char* at = list.c_str();
  for (;;) {
    at += std::strspn(at, kHostSeparators);
    if (*at == '\0') return EntryFault::None;
    size_t length = std::strcspn(at, kHostSeparators);
    std::string one(at, length);
    HostTarget target;
    EntryFault fault = ParseHostEntry(one, &target);
    if (fault != EntryFault::None) {
      if (entry != nullptr) *entry = one;
      return fault;
    }
    at += length;
  }
}

}  // namespace kestrelon
