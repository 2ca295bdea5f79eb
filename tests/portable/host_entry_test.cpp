/*
 * Checks how a host entry typed as text becomes a HostTarget, or a fault that names what is wrong
 * with it. One table holds entries that must parse, with the expected kind, host, port, address
 * bytes and scope; the other holds bad entries with the one fault each must give. The last test
 * runs whole lists through FirstBadEntry and passes the entry it reports on to DescribeEntryFault,
 * which builds the message for the user.
 */
#include "core/host_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using kestrelon::EntryFault;
using kestrelon::EntryKind;
using kestrelon::HostTarget;
using kestrelon::ParseHostEntry;

namespace {

// Writes two lower-case digits per byte, high half first, so c0 00 02 07 becomes "c0000207". With
// n equal to 0 the result is empty, which is what the table expects for a name.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

TEST(HostEntry, AcceptsEveryFormAnAdministratorWrites) {
  struct Case {
    const char* entry;
    EntryKind kind;
    const char* host;
    uint16_t port;
    const char* address;  // hex of the literal's bytes; "" for a name
    uint32_t scope;
  };
  // The port is cut off before the host is judged, and brackets and scope do not stay in Host:
  // "[fe80::1%12]:22" gives host "fe80::1", port 22 and scope 12. Host otherwise keeps its
  // spelling, as the upper-case DB8 row shows. Ports are decimal even with leading zeros, so 00080
  // is 80.
  const Case cases[] = {
      {"files.example.lan", EntryKind::Name, "files.example.lan", 0, "", 0},
      {"gw", EntryKind::Name, "gw", 0, "", 0},
      // A name that merely looks numeric is still a name for the resolver.
      {"10.1", EntryKind::Name, "10.1", 0, "", 0},
      {"192.168.1.256", EntryKind::Name, "192.168.1.256", 0, "", 0},
      {"192.0.2.7", EntryKind::Ipv4, "192.0.2.7", 0, "c0000207", 0},
      {"files.example.lan:445", EntryKind::Name, "files.example.lan", 445, "", 0},
      {"192.0.2.7:1", EntryKind::Ipv4, "192.0.2.7", 1, "c0000207", 0},
      {"192.0.2.7:65535", EntryKind::Ipv4, "192.0.2.7", 65535, "c0000207", 0},
      {"h:00080", EntryKind::Name, "h", 80, "", 0},
      {"fe80::1", EntryKind::Ipv6, "fe80::1", 0, "fe800000000000000000000000000001", 0},
      {"fe80::1%3", EntryKind::Ipv6, "fe80::1", 0, "fe800000000000000000000000000001", 3},
      {"::1", EntryKind::Ipv6, "::1", 0, "00000000000000000000000000000001", 0},
      {"::", EntryKind::Ipv6, "::", 0, "00000000000000000000000000000000", 0},
      {"2001:db8::", EntryKind::Ipv6, "2001:db8::", 0, "20010db8000000000000000000000000", 0},
      // Without brackets every colon is the address's: no port.
      {"fe80::1:80", EntryKind::Ipv6, "fe80::1:80", 0, "fe800000000000000000000000010080", 0},
      {"1:2:3:4:5:6:7:8", EntryKind::Ipv6, "1:2:3:4:5:6:7:8",
       0, "00010002000300040005000600070008", 0},
      {"::ffff:192.0.2.1", EntryKind::Ipv6, "::ffff:192.0.2.1",
       0, "00000000000000000000ffffc0000201", 0},
      {"[2001:db8::5]", EntryKind::Ipv6, "2001:db8::5", 0, "20010db8000000000000000000000005", 0},
      {"[2001:DB8::5]:3389", EntryKind::Ipv6, "2001:DB8::5",
       3389, "20010db8000000000000000000000005", 0},
      {"[fd00::2]:8080", EntryKind::Ipv6, "fd00::2", 8080, "fd000000000000000000000000000002", 0},
      {"[fe80::1%12]:22", EntryKind::Ipv6, "fe80::1", 22, "fe800000000000000000000000000001", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    HostTarget target;
    // ASSERT ends the whole test at the first entry that fails to parse, since the fields checked
    // below would then mean nothing.
    ASSERT_EQ(ParseHostEntry(c.entry, &target), EntryFault::None);
    EXPECT_EQ(target.Kind, c.kind);
    EXPECT_EQ(target.Host, c.host);
    EXPECT_EQ(target.Port, c.port);
    // Port 0 stands for an entry without a port, which is why a written port of 0 has to be a
    // fault.
    EXPECT_EQ(target.Tcp(), c.port != 0);
    EXPECT_EQ(target.Scope, c.scope);
    // Only the bytes that belong to the kind are compared: 16 for IPv6, 4 for IPv4, none for a
    // name.
    size_t bytes = c.kind == EntryKind::Ipv6 ? 16 : c.kind == EntryKind::Ipv4 ? 4 : 0;
    EXPECT_EQ(Hex(target.Address, bytes), c.address);
  }
}

TEST(HostEntry, NamesTheReasonOfABadEntryAndLeavesTheTargetAlone) {
  struct Case {
    const char* entry;
    EntryFault fault;
  };
  // Several rows have more than one possible complaint and fix which one wins: "[]:80" is Empty
  // although its port is good. Without brackets a second colon makes the entry an IPv6 address, so
  // "a:b:c" is NotIpv6 rather than a bad port. The port 18446744073709551617 is 2^64 + 1, which
  // would wrap round to a valid 1 in a 64-bit sum.
  const Case cases[] = {
      {"", EntryFault::Empty},
      {"[]", EntryFault::Empty},
      {"[]:80", EntryFault::Empty},
      {":80", EntryFault::Empty},
      {"[2001:db8::5", EntryFault::UnclosedBracket},
      {"[2001:db8::5:3389", EntryFault::UnclosedBracket},
      {"2001:db8::5]", EntryFault::StrayBracket},
      {"files]", EntryFault::StrayBracket},
      {"a[b]", EntryFault::StrayBracket},
      {"[2001:db8::5]3389", EntryFault::AfterBracket},
      {"[2001:db8::5]:80]", EntryFault::PortNotNumber},
      {"[files.example.lan]:445", EntryFault::NotIpv6},
      {"[192.0.2.7]", EntryFault::NotIpv6},
      {"[fe80::1%eth0]", EntryFault::NotIpv6},
      {"a:b:c", EntryFault::NotIpv6},
      {"1:2:3:4:5:6:7:8:9", EntryFault::NotIpv6},
      {"1::2::3", EntryFault::NotIpv6},
      {"12345::1", EntryFault::NotIpv6},
      {"fe80:::1", EntryFault::NotIpv6},
      {"fe80::1:", EntryFault::NotIpv6},
      {":fe80::1", EntryFault::NotIpv6},
      {"1:2:3:4:5:6:7:8::", EntryFault::NotIpv6},
      {"::ffff:192.0.2.300", EntryFault::NotIpv6},
      {"files:", EntryFault::EmptyPort},
      {"[::1]:", EntryFault::EmptyPort},
      {"files:http", EntryFault::PortNotNumber},
      {"files:-1", EntryFault::PortNotNumber},
      {"files:+80", EntryFault::PortNotNumber},
      {"files:0", EntryFault::PortZero},
      {"[::1]:000", EntryFault::PortZero},
      {"files:65536", EntryFault::PortTooLarge},
      {"[2001:db8::5]:99999", EntryFault::PortTooLarge},
      {"files:18446744073709551617", EntryFault::PortTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    HostTarget target;
    // A marker value shows whether a failed parse wrote to Host; a caller can thus keep its
    // earlier target after a fault.
    target.Host = "untouched";
    EXPECT_EQ(ParseHostEntry(c.entry, &target), c.fault);
    EXPECT_EQ(target.Host, "untouched");
    EXPECT_STRNE(kestrelon::EntryFaultText(c.fault), "");
  }
}

// Blanks, commas and semicolons all separate entries, and several in a row make no empty entry
// between them.
TEST(HostEntry, FirstBadEntryOfAListNamesTheEntryAsWritten) {
  std::string bad;
  EXPECT_EQ(kestrelon::FirstBadEntry("gw; files:445, [fd00::2]:22 fe80::1", &bad),
            EntryFault::None);
  // A list of nothing but separators has no entry to find fault with, unlike the single entry "",
  // which is Empty.
  EXPECT_EQ(kestrelon::FirstBadEntry(";; ,", &bad), EntryFault::None);
  // Both the second and the third entry are bad; the search stops at the second, and bad receives
  // its text without the separators.
  EXPECT_EQ(kestrelon::FirstBadEntry("gw;[2001:db8::5;files:70000", &bad),
            EntryFault::UnclosedBracket);
  EXPECT_EQ(bad, "[2001:db8::5");
  EXPECT_EQ(kestrelon::FirstBadEntry("gw files:70000", &bad), EntryFault::PortTooLarge);
  EXPECT_EQ(bad, "files:70000");
  const std::string text = kestrelon::DescribeEntryFault(bad, EntryFault::PortTooLarge);
  // Searching backwards from position 0 can only match at the start, so this checks that the
  // message begins with the entry.
  EXPECT_EQ(text.rfind("files:70000", 0), 0u);
  // The message has to tell the user the highest port allowed.
  EXPECT_NE(text.find("65535"), std::string::npos);
}
