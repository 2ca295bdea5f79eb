// The bounded lookup: literal addresses and the loopback name through the
// real resolver (nothing leaves the machine), and a resolver that hangs or
// fails put in through its seam.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/name_lookup.h"
#include "notify/seams.h"
#include "support/seams.h"

using namespace kestrelon;

namespace {

// Each test calls LookupName directly and checks its code, addresses and error text. The first
// uses the resolver as it stands; the others install a substitute through seams before their first
// lookup. Winsock is started once for the suite, since name resolution needs it.
class NameLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  testing_support::Seams seams;
};

// Both waiting resolver threads share this event. It is manual-reset, so a single SetEvent frees
// them together.
HANDLE Release = nullptr;  // lets a hanging resolver return
// Counts the hanging calls that have come back. They return on different threads, hence the
// interlocked increment.
LONG Returned = 0;

int WSAAPI HangingResolver(PCWSTR, PCWSTR, const ADDRINFOW*, PADDRINFOW* result) {
  // The 10 second cap lets the thread end even if a test gives up before setting Release.
  WaitForSingleObject(Release, 10000);
  *result = nullptr;
  InterlockedIncrement(&Returned);
  return WSAHOST_NOT_FOUND;
}

int WSAAPI FailingResolver(PCWSTR, PCWSTR, const ADDRINFOW*, PADDRINFOW* result) {
  *result = nullptr;
  return WSAHOST_NOT_FOUND;
}

}  // namespace

TEST_F(NameLookup, LiteralsAndTheLoopbackNameResolveIpv4First) {
  struct Case {
    const char* name;
    LookupFamily family;
    int first;  // the first address's family; 0: none
  };
  const Case cases[] = {
      {"127.0.0.1", LookupFamily::Any, 4},
      {"::1", LookupFamily::Any, 6},
      {"::1", LookupFamily::Ipv6, 6},
      {"localhost", LookupFamily::Any, 4},
      {"localhost", LookupFamily::Ipv4, 4},
      {"127.0.0.1", LookupFamily::Ipv6, 0},
      {"::1", LookupFamily::Ipv4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LookupAddress> found;
    std::string error;
    DWORD code = LookupName(c.name, c.family, 2000, nullptr, &found, &error);
    if (c.first == 0) {
      EXPECT_NE(code, 0u);
      EXPECT_TRUE(found.empty());
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_EQ(code, 0u) << error;
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].Family, c.first);
    // Every address once, IPv4 before IPv6.
    for (size_t i = 1; i < found.size(); ++i) EXPECT_LE(found[i - 1].Family, found[i].Family);
    if (c.first == 4) {
      EXPECT_EQ(found[0].Bytes[0], 127);
      EXPECT_EQ(found[0].Bytes[3], 1);
    }
  }
}

TEST_F(NameLookup, AResolverThatFailsIsItsErrorInWords) {
  seams.Install(ResolveName, FailingResolver);
  std::vector<LookupAddress> found;
  std::string error;
  EXPECT_EQ(LookupName("files.example.lan", LookupFamily::Any, 1000, nullptr, &found, &error),
            static_cast<DWORD>(WSAHOST_NOT_FOUND));
  // 11001 is the decimal value of WSAHOST_NOT_FOUND.
  EXPECT_NE(error.find("11001"), std::string::npos);
}

TEST_F(NameLookup, AHangingResolverIsBoundedByTheTimeOutAndEndedByAStop) {
  Release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Returned = 0;
  seams.Install(ResolveName, HangingResolver);
  std::vector<LookupAddress> found;
  std::string error;

  DWORD began = GetTickCount();
  EXPECT_EQ(LookupName("slow.example.lan", LookupFamily::Any, 300, nullptr, &found, &error),
            kLookupTimedOut);
  DWORD took = GetTickCount() - began;
  // The tick count moves in steps of some 10 to 16 ms, so a full 300 ms wait can measure slightly
  // less.
  EXPECT_GE(took, 280u);
  EXPECT_LT(took, 1000u);

  // Manual-reset, so the stop is still set for the third lookup below.
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stopper = CreateThread(
      nullptr, 0, [](LPVOID s) -> DWORD { Sleep(200); SetEvent(static_cast<HANDLE>(s)); return 0; },
      stop, 0, nullptr);
  began = GetTickCount();
  EXPECT_EQ(LookupName("slow.example.lan", LookupFamily::Any, 60000, stop, &found, &error),
            kLookupStopped);
  EXPECT_LT(GetTickCount() - began, 1500u);
  WaitForSingleObject(stopper, INFINITE);
  CloseHandle(stopper);
  // Once stopped, no lookup starts at all.
  EXPECT_EQ(LookupName("slow.example.lan", LookupFamily::Any, 60000, stop, &found, &error),
            kLookupStopped);
  CloseHandle(stop);

  // The abandoned lookups end on their own once the resolver returns.
  SetEvent(Release);
  // Waits up to 100 x 20 ms for the timed-out and the stopped lookup; the third adds no call.
  for (int i = 0; i < 100 && Returned < 2; ++i) Sleep(20);
  EXPECT_EQ(Returned, 2);
  // The count rises before the resolver returns, so its caller still has work to do.
  Sleep(50);  // their threads free what they held
  CloseHandle(Release);
}
