// The echo probe of the service build against the loopback interface,
// through the system's echo API. Silent hosts, a user without the right to
// ICMP and a machine without a route need a network of their own: see the
// scenario tests.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "core/watched_host.h"
#include "core/probe.h"
#include "core/seams.h"
#include "core/settings.h"
#include "notify/text_util.h"
#include "support/seams.h"

#include <iphlpapi.h>
#include <icmpapi.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace kestrelon;

namespace {

uint32_t Ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
  unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                            static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  uint32_t address;
  memcpy(&address, bytes, 4);
  return address;
}

WatchedHost Slot(const char* name, int valid = 0, uint32_t address = 0) {
  WatchedHost slot;
  slot.Watch(name);
  if (valid != 0) {
    slot.Address.Family = 4;
    memcpy(slot.Address.Bytes, &address, 4);
  }
  return slot;
}

// The host's IPv4 address as the probe keeps it, 0 when it has none.
uint32_t Address4(const WatchedHost& slot) {
  uint32_t address = 0;
  if (slot.Address.Family == 4) memcpy(&address, slot.Address.Bytes, 4);
  return address;
}

struct Timed {
  int result;  // 1 for an answer
  DWORD ms;
};

Timed Probe(WatchedHost& slot) {
  DWORD began = GetTickCount();
  int result = PingHost(slot).Answered() ? 1 : 0;
  return {result, GetTickCount() - began};
}

}  // namespace

TEST(ServiceProbe, LoopbackAnswersAfterTheWaitOfOneTimeOut) {
  Settings.TimeOut = 300;
  WatchedHost slot = Slot("127.0.0.1");
  Timed t = Probe(slot);
  EXPECT_EQ(t.result, 1);
  EXPECT_TRUE(slot.Address.Valid());
  EXPECT_EQ(Address4(slot), Ipv4(127, 0, 0, 1));
  // The service waits one time-out before it sends; the answer is at once.
  EXPECT_GE(t.ms, 280u);
  EXPECT_LT(t.ms, 1000u);
}

TEST(ServiceProbe, TimeOutsBelowTheDialogsFloorAreRaisedToIt) {
  for (uint32_t setting : {0u, 1u, 99u}) {
    SCOPED_TRACE(setting);
    Settings.TimeOut = setting;
    WatchedHost slot = Slot("127.0.0.1");
    Timed t = Probe(slot);
    EXPECT_EQ(t.result, 1);
    EXPECT_GE(t.ms, 90u);
    EXPECT_LT(t.ms, 1000u);
  }
  EXPECT_EQ(EffectiveTimeOut(100), 100u);
  EXPECT_EQ(EffectiveTimeOut(99999), 99999u);
  EXPECT_EQ(EffectiveTimeOut(0xFFFFFFFFu), 0x7FFFFFFFu);
}

TEST(ServiceProbe, AValidCacheIsProbedWithoutALookup) {
  Settings.TimeOut = 100;
  // Were the name looked up, the probe would go to 127.0.0.2 instead.
  WatchedHost slot = Slot("127.0.0.2", 1, Ipv4(127, 0, 0, 1));
  EXPECT_TRUE(PingHost(slot).Answered());
  EXPECT_TRUE(slot.Address.Valid());
  EXPECT_EQ(Address4(slot), Ipv4(127, 0, 0, 1));
}

TEST(ServiceProbe, AnotherLoopbackAddressAnswersFromItself) {
  Settings.TimeOut = 100;
  // Linux answers 127.0.0.2 from 127.0.0.2: the reply's address is the
  // host's.
  WatchedHost slot = Slot("127.0.0.2");
  EXPECT_TRUE(PingHost(slot).Answered());
  EXPECT_TRUE(slot.Address.Valid());
  EXPECT_EQ(Address4(slot), Ipv4(127, 0, 0, 2));
}

TEST(ServiceProbe, AStopDuringTheWaitBeforeSendingEndsTheProbeAtOnce) {
  HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  WatchedHost slot = Slot("127.0.0.1");
  DWORD began = GetTickCount();
  ProbeOutcome outcome = PingHost(slot, 60000, stop);
  EXPECT_LT(GetTickCount() - began, 1000u);
  EXPECT_FALSE(outcome.Answered());
  CloseHandle(stop);
}

TEST(ServiceProbe, ANameThatIsNoAddressIsLookedUp) {
  Settings.TimeOut = 100;
  WatchedHost slot = Slot("localhost");
  EXPECT_TRUE(PingHost(slot).Answered());
  EXPECT_EQ(Address4(slot), Ipv4(127, 0, 0, 1));
}

namespace {

// A listening TCP socket on a loopback address and a free port; closed
// again by the test.
struct Listener {
  SOCKET Sock = INVALID_SOCKET;
  unsigned short Port = 0;
  explicit Listener(int family) {
    Sock = socket(family, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage at{};
    int length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr.s6_addr[15] = 1;
      length = sizeof *v6;
    }
    if (bind(Sock, reinterpret_cast<sockaddr*>(&at), length) != 0 || listen(Sock, 8) != 0) return;
    getsockname(Sock, reinterpret_cast<sockaddr*>(&at), &length);
    Port = ntohs(reinterpret_cast<sockaddr_in*>(&at)->sin_port);  // same place in both
  }
  ~Listener() { Close(); }
  void Close() {
    if (Sock != INVALID_SOCKET) closesocket(Sock);
    Sock = INVALID_SOCKET;
  }
};

std::string Entry(const char* form, unsigned short port) {
  char text[128];
  snprintf(text, sizeof text, form, port);
  return text;
}

}  // namespace

TEST(ServiceProbe, ATcpEntryAnswersWhileItsPortListensAndIsSilentOnceRefused) {
  Settings.TimeOut = 100;
  for (const char* form : {"127.0.0.1:%u", "localhost:%u", "[::1]:%u"}) {
    SCOPED_TRACE(form);
    Listener listener(std::string(form).find("::1") != std::string::npos ? AF_INET6 : AF_INET);
    ASSERT_NE(listener.Port, 0);
    WatchedHost slot = Slot(Entry(form, listener.Port).c_str());
    ASSERT_TRUE(slot.Target.Tcp());
    ProbeOutcome outcome = PingHost(slot, 300, nullptr);
    EXPECT_TRUE(outcome.Answered());
    EXPECT_LT(outcome.Rtt, 300u);
    EXPECT_TRUE(slot.Address.Valid());
    // The entry stays as written.
    EXPECT_EQ(std::string(slot.Entry), Entry(form, listener.Port));
    listener.Close();
    // A refusal (RST) comes at once: the host is up, the service is not,
    // and that is this entry's silence, not a local fault.
    DWORD began = GetTickCount();
    outcome = PingHost(slot, 300, nullptr);
    EXPECT_EQ(outcome.Verdict, ProbeVerdict::Silent);
    EXPECT_EQ(outcome.Code, static_cast<uint32_t>(WSAECONNREFUSED));
    EXPECT_LT(GetTickCount() - began, 300u + 250u);
    EXPECT_FALSE(slot.Address.Valid());
  }
}

TEST(ServiceProbe, AnEntryThatDoesNotParseIsSilentWithoutAProbe) {
  WatchedHost slot = Slot("[::1:80");
  EXPECT_EQ(slot.Fault, EntryFault::UnclosedBracket);
  ProbeOutcome outcome = PingHost(slot, 100, nullptr);
  EXPECT_EQ(outcome.Verdict, ProbeVerdict::Silent);
  EXPECT_FALSE(slot.Address.Valid());
}

// ---- ICMPv6 echo ------------------------------------------------------------
//
// Wine has no ICMPv6 (Icmp6CreateFile fails with 120), so these answer the
// echo API's calls as Windows does: Icmp6SendEcho2 with an event returns
// ERROR_IO_PENDING, writes the ICMPV6_ECHO_REPLY record and signals.

namespace {

struct Echo6Play {
  DWORD CreateError = 0;       // Icmp6CreateFile fails with this
  DWORD Status = 0;            // the reply's status
  unsigned char From[16] = {}; // the reply's address
  unsigned Rtt = 0;
  bool Signal = true;          // false: the system never signals
  int Sent = 0;
  sockaddr_in6 Target{};
  DWORD TimeOut = 0;
};
Echo6Play Play;

HANDLE FakeIcmp6Create() {
  if (Play.CreateError != 0) {
    SetLastError(Play.CreateError);
    return INVALID_HANDLE_VALUE;
  }
  // Any handle IcmpCloseHandle takes; an IPv4 echo handle is one.
  return IcmpCreateFile();
}

DWORD FakeIcmp6Send(HANDLE, HANDLE event, sockaddr_in6*, sockaddr_in6* target, LPVOID, WORD,
                    PIP_OPTION_INFORMATION, LPVOID reply, DWORD replySize, DWORD timeOut) {
  ++Play.Sent;
  Play.Target = *target;
  Play.TimeOut = timeOut;
  unsigned char* out = static_cast<unsigned char*>(reply);
  if (replySize >= 36) {
    memcpy(out + 6, Play.From, 16);
    memcpy(out + 28, &Play.Status, 4);
    memcpy(out + 32, &Play.Rtt, 4);
  }
  if (Play.Signal) SetEvent(event);
  SetLastError(ERROR_IO_PENDING);
  return 0;
}

DWORD FakeIcmp6Parse(LPVOID, DWORD) { return Play.Status == 0 ? 1 : 0; }

class Icmp6Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    Play = Echo6Play{};
    seams.Install(Icmp6Seams.Create, FakeIcmp6Create);
    seams.Install(Icmp6Seams.SendEcho2, FakeIcmp6Send);
    seams.Install(Icmp6Seams.ParseReplies, FakeIcmp6Parse);
  }
  testing_support::Seams seams;
};

const unsigned char kDb85[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};

}  // namespace

TEST_F(Icmp6Probe, AReplyFromTheHostsOwnAddressAnswersWithItsRoundTripTime) {
  memcpy(Play.From, kDb85, 16);
  Play.Rtt = 7;
  for (const char* entry : {"2001:db8::5", "[2001:db8::5]"}) {
    SCOPED_TRACE(entry);
    WatchedHost slot = Slot(entry);
    ProbeOutcome outcome = PingHost(slot, 100, nullptr);
    EXPECT_TRUE(outcome.Answered());
    EXPECT_EQ(outcome.Rtt, 7u);
    EXPECT_EQ(memcmp(&Play.Target.sin6_addr, kDb85, 16), 0);
    EXPECT_EQ(Play.Target.sin6_family, AF_INET6);
    EXPECT_EQ(Play.TimeOut, 100u);
    EXPECT_EQ(slot.Address.Family, 6);
  }
}

TEST_F(Icmp6Probe, SilenceLocalFaultsAndAStopAreToldApart) {
  struct Case {
    const char* what;
    DWORD createError, status;
    bool fromHost, signal;
    ProbeVerdict verdict;
  };
  const Case cases[] = {
      {"another address replied", 0, 0, false, true, ProbeVerdict::Silent},
      {"timed out", 0, 11010, true, true, ProbeVerdict::Silent},
      {"unreachable on the way", 0, 11003, true, true, ProbeVerdict::Silent},
      {"no echo handle (Wine: 120)", 120, 0, true, true, ProbeVerdict::LocalFault},
      {"no route from here", 0, 11050, true, true, ProbeVerdict::LocalFault},
      {"never signalled", 0, 0, true, false, ProbeVerdict::Silent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Play = Echo6Play{};
    Play.CreateError = c.createError;
    Play.Status = c.status;
    Play.Signal = c.signal;
    if (c.fromHost) memcpy(Play.From, kDb85, 16);
    WatchedHost slot = Slot("2001:db8::5");
    ProbeOutcome outcome = PingHost(slot, 100, nullptr);
    EXPECT_EQ(outcome.Verdict, c.verdict);
    EXPECT_FALSE(slot.Address.Valid());
  }
  // A stop ends a request the system has not answered at once.
  Play = Echo6Play{};
  Play.Signal = false;
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stopper = CreateThread(
      nullptr, 0, [](LPVOID s) -> DWORD { Sleep(300); SetEvent(static_cast<HANDLE>(s)); return 0; },
      stop, 0, nullptr);
  WatchedHost slot = Slot("[2001:db8::5]");
  DWORD began = GetTickCount();
  ProbeOutcome outcome = PingHost(slot, 20000, stop);
  EXPECT_EQ(outcome.Verdict, ProbeVerdict::Silent);
  EXPECT_LT(GetTickCount() - began, 2000u);
  WaitForSingleObject(stopper, INFINITE);
  CloseHandle(stopper);
  CloseHandle(stop);
}
