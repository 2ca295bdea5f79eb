// One entry of the host list as an administrator writes it, and what it
// asks for: an ICMP echo to a name or an address, or a TCP connect to a
// port of one. No Windows calls, so it builds and is tested natively too.
//
//   files.example.lan        name (or an IPv4 address): ICMP echo
//   192.0.2.7                IPv4 address: ICMP echo
//   fe80::1, [2001:db8::5]   IPv6 address, brackets optional: ICMPv6 echo
//   files.example.lan:445    TCP connect to port 445
//   [2001:db8::5]:3389       TCP connect; an IPv6 address with a port needs
//                            the brackets (fe80::1:80 is an address)
//
// A bare name keeps the meaning it always had: an ICMP echo to whatever
// the name resolves to.
#pragma once

#include <cstdint>
#include <string>

namespace kestrelon {

enum class EntryKind : uint8_t {
  Name,  // resolved at probe time; IPv4 and IPv6 alike
  Ipv4,  // a dotted-quad literal
  Ipv6,  // an IPv6 literal
};

enum class EntryFault : uint8_t {
  None,
  Empty,              // nothing but separators or brackets
  UnclosedBracket,    // "[" without "]"
  StrayBracket,       // "]" without "[", or a bracket inside a name
  AfterBracket,       // something other than ":port" after "]"
  NotIpv6,            // the text in brackets is not an IPv6 address
  EmptyPort,          // "host:" with nothing after the colon
  PortNotNumber,      // a port with something other than digits
  PortZero,           // port 0
  PortTooLarge,       // above 65535
};

struct HostTarget {
  EntryKind Kind = EntryKind::Name;
  // The name, or the address's text without brackets, port or zone.
  std::string Host;
  // 0: an ICMP echo; otherwise the TCP port to connect to.
  uint16_t Port = 0;
  // A literal's address in network byte order (4 or 16 bytes used).
  uint8_t Address[16] = {};
  // An IPv6 literal's numeric zone ("fe80::1%3"), 0 when none.
  uint32_t Scope = 0;

  bool Tcp() const { return Port != 0; }
};

// Parses one entry (without the list's separators). On success fills
// *target and returns EntryFault::None; otherwise returns the fault and
// leaves *target as it was.
EntryFault ParseHostEntry(const std::string& entry, HostTarget* target);

// The reason of a fault, in the dialogs' language.
const char* EntryFaultText(EntryFault fault);

// "<entry>: <reason>", the text a box or a line shows for a bad entry.
std::string DescribeEntryFault(const std::string& entry, EntryFault fault);

// Parses a literal IPv6 address (no brackets, no zone) into 16 bytes in
// network order. Accepts "::" compression and a dotted IPv4 tail.
bool ParseIpv6(const std::string& text, uint8_t out[16]);
// Parses a strict dotted quad (four decimal parts, each 0-255).
bool ParseIpv4(const std::string& text, uint8_t out[4]);

// The first entry of a host list (split on the list's separators) that
// does not parse, with its fault; EntryFault::None when every entry does.
EntryFault FirstBadEntry(const std::string& list, std::string* entry);

}  // namespace kestrelon
