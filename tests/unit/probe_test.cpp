// The echo probe of the service build against the loopback interface,
// through the system's echo API. Silent hosts, a user without the right to
// ICMP and a machine without a route need a network of their own: see the
// scenario tests.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "core/host_table.h"
#include "core/probe.h"
#include "core/settings.h"
#include "notify/text_util.h"

using namespace kestrelon;

namespace {

uint32_t Ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
  unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                            static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  uint32_t address;
  memcpy(&address, bytes, 4);
  return address;
}

HostSlot Slot(const char* name, int valid = 0, uint32_t address = 0) {
  HostSlot slot{};
  CopyText(slot.Name, kTextCap, name);
  slot.Valid = valid;
  slot.Address = address;
  return slot;
}

struct Timed {
  int result;  // 1 for an answer
  DWORD ms;
};

Timed Probe(HostSlot& slot) {
  DWORD began = GetTickCount();
  int result = PingHost(slot).Answered() ? 1 : 0;
  return {result, GetTickCount() - began};
}

}  // namespace

TEST(ServiceProbe, LoopbackAnswersAfterTheWaitOfOneTimeOut) {
  Settings.TimeOut = 300;
  HostSlot slot = Slot("127.0.0.1");
  Timed t = Probe(slot);
  EXPECT_EQ(t.result, 1);
  EXPECT_EQ(slot.Valid, 1);
  EXPECT_EQ(slot.Address, Ipv4(127, 0, 0, 1));
  // The service waits one time-out before it sends; the answer is at once.
  EXPECT_GE(t.ms, 280u);
  EXPECT_LT(t.ms, 1000u);
}

TEST(ServiceProbe, TimeOutsBelowTheDialogsFloorAreRaisedToIt) {
  for (uint32_t setting : {0u, 1u, 99u}) {
    SCOPED_TRACE(setting);
    Settings.TimeOut = setting;
    HostSlot slot = Slot("127.0.0.1");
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
  HostSlot slot = Slot("127.0.0.2", 1, Ipv4(127, 0, 0, 1));
  EXPECT_TRUE(PingHost(slot).Answered());
  EXPECT_EQ(slot.Valid, 1);
  EXPECT_EQ(slot.Address, Ipv4(127, 0, 0, 1));
}

TEST(ServiceProbe, AnotherLoopbackAddressAnswersFromItself) {
  Settings.TimeOut = 100;
  // Linux answers 127.0.0.2 from 127.0.0.2: the reply's address is the
  // host's.
  HostSlot slot = Slot("127.0.0.2");
  EXPECT_TRUE(PingHost(slot).Answered());
  EXPECT_EQ(slot.Valid, 1);
  EXPECT_EQ(slot.Address, Ipv4(127, 0, 0, 2));
}

TEST(ServiceProbe, AStopDuringTheWaitBeforeSendingEndsTheProbeAtOnce) {
  HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HostSlot slot = Slot("127.0.0.1");
  DWORD began = GetTickCount();
  ProbeOutcome outcome = PingHost(slot, 60000, stop);
  EXPECT_LT(GetTickCount() - began, 1000u);
  EXPECT_FALSE(outcome.Answered());
  CloseHandle(stop);
}

TEST(ServiceProbe, ANameThatIsNoAddressIsLookedUp) {
  Settings.TimeOut = 100;
  HostSlot slot = Slot("localhost");
  EXPECT_TRUE(PingHost(slot).Answered());
  EXPECT_EQ(slot.Address, Ipv4(127, 0, 0, 1));
}
