/*
 * Checks that ExpandTemplates replaces %host%, %date% and %time% in place within the caller's
 * buffer. The host comes from the monitor's current slot, the time from a counting fake clock
 * installed over ReadLocalTime. Each test fills a slot and sets CurrentHost before asking for the
 * name.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/watched_host.h"
#include "core/monitor.h"
#include "core/seams.h"
#include "core/templates.h"
#include "support/seams.h"

using namespace kestrelon;

namespace {

SYSTEMTIME clockValue;
int clockReads = 0;
void TestClock(SYSTEMTIME* now) {
  ++clockReads;
  *now = clockValue;
}

class TemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third field is the weekday, so this is 5 March 2007, 9:05:03.
    clockValue = SYSTEMTIME{2007, 3, 1, 5, 9, 5, 3, 0};
    clockReads = 0;
    seams.Install(ReadLocalTime, TestClock);
  }
  void TearDown() override { seams.RestoreAll(); }
  testing_support::Seams seams;
  // The texts name the current host of a monitor.
  Monitor monitor;
  WatchedHost (&HostTable)[kHostSlots] = monitor.Hosts;
  unsigned& CurrentHost = monitor.CurrentHost;
};

}  // namespace

TEST_F(TemplatesTest, TheCurrentHostAndTheLocalClockReadOnce) {
  HostTable[3].Watch("192.168.0.1");
  CurrentHost = 3;
  char text[kTextCap] = "%host% サーバからの応答がありません\r\n検出日時 : %date% %time%\r\n";
  ExpandTemplates(text, sizeof text, monitor.CurrentHostName());
  EXPECT_STREQ(text, "192.168.0.1 サーバからの応答がありません\r\n検出日時 : 2007/3/5 9:05:03\r\n");
  // Date and time share one reading, so they cannot straddle midnight.
  EXPECT_EQ(clockReads, 1);
}

TEST_F(TemplatesTest, BetweenPassesTheHostIsEmpty) {
  HostTable[0].Watch("gw");
  // One past the last slot index, so no host is current.
  CurrentHost = kHostSlots;
  char text[kTextCap] = "[%host%]";
  ExpandTemplates(text, sizeof text, monitor.CurrentHostName());
  EXPECT_STREQ(text, "[]");
}

TEST_F(TemplatesTest, AMailBodyBufferIsFilledToItsCapacityAndNoFurther) {
  HostTable[0].Watch("host-with-a-rather-long-name.example.test");
  CurrentHost = 0;
  // The 16 extra '#' bytes reveal any write past the capacity.
  std::string body(kMailBodyCap + 16, '#');
  std::string text;
  while (text.size() + 6 < kMailBodyCap) text += "%host%";
  // The extra character copies the terminator.
  body.replace(0, text.size() + 1, text.c_str(), text.size() + 1);
  ExpandTemplates(&body[0], kMailBodyCap, monitor.CurrentHostName());
  EXPECT_EQ(std::string(body.c_str()).size(), kMailBodyCap - 1);
  EXPECT_EQ(body.substr(kMailBodyCap), std::string(16, '#'));
}
