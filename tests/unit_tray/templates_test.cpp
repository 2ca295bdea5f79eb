#include <windows.h>

#include <gtest/gtest.h>

#include "core/watched_host.h"
#include "core/monitor.h"
#include "core/seams.h"
#include "core/templates.h"

using namespace kestrelon;

// The tray edition has one host slot: that host is the one the texts name.
TEST(TrayTemplates, TheOneConfiguredHost) {
  ASSERT_EQ(kHostSlots, 1u);
  Monitor monitor;
  CopyText(monitor.Hosts[0].Entry, kTextCap, "10.0.0.7");
  monitor.CurrentHost = 0;
  char text[kTextCap] = "%host% / %HOST%";
  ExpandTemplates(text, sizeof text, monitor.CurrentHostName());
  EXPECT_STREQ(text, "10.0.0.7 / %HOST%");
}
