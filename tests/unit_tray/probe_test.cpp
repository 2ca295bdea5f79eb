// The tray edition's probe sends at once, without the service's wait.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "core/watched_host.h"
#include "core/probe.h"
#include "core/settings.h"
#include "notify/text_util.h"

using namespace kestrelon;

TEST(TrayProbe, LoopbackAnswersWithoutAWaitBeforeSending) {
  Settings.TimeOut = 3000;
  WatchedHost slot;
  slot.Watch("127.0.0.1");
  DWORD began = GetTickCount();
  EXPECT_TRUE(PingHost(slot).Answered());
  EXPECT_LT(GetTickCount() - began, 1500u);
  EXPECT_EQ(slot.Address.Family, 4);
}
