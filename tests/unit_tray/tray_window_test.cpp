// The tray window created for real in this process: the icon's
// notifications, the popup's grayed item, the menu commands and the end.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/monitor.h"
#include "core/settings.h"
#include "resources/resource.h"
#include "support/seams.h"
#include "support/windir.h"
#include "tray/tray_window.h"

using namespace kestrelon;
using namespace testing_support;

namespace {

struct Shown {
  int menus = 0;
  UINT start = 0, stop = 0, flags = 0;
  HWND owner = nullptr;
} shown;

BOOL RecordMenu(HMENU menu, UINT flags, int, int, HWND owner) {
  ++shown.menus;
  shown.start = GetMenuState(menu, IDM_START, MF_BYCOMMAND);
  shown.stop = GetMenuState(menu, IDM_STOP, MF_BYCOMMAND);
  shown.flags = flags;
  shown.owner = owner;
  return TRUE;
}

bool Grayed(UINT state) { return (state & MF_GRAYED) != 0; }

class TrayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfiguration();
    SetIni("HostName", "127.0.0.1");
    SetIni("CheckCount", "1");
    SetIni("MsgBox", "0");
    seams.Install(TrackMenuSeam, RecordMenu);
    shown = Shown{};
  }
  void TearDown() override {
    seams.RestoreAll();
    EndMonitors(5000);
    ResetConfiguration();
  }
  Seams seams;
};

// What the probe says, switched by the test while the monitor runs.
// 1 answered in 7 ms, 0 silent, -5 no right to ICMP
std::atomic<int> probeSays{1};
ProbeOutcome SwitchedProbe(WatchedHost&, uint32_t, HANDLE stop) {
  WaitForSingleObject(stop, 10);
  int says = probeSays.load();
  if (says == 0) return SilentOutcome(11010);
  if (says < 0) return NoAnswer(static_cast<uint32_t>(-says));
  ProbeOutcome answered = kAnswered;
  answered.Rtt = 7;
  return answered;
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Runs the window's messages until condition holds, at most ms.
template <typename Condition>
bool PumpUntil(Condition condition, DWORD ms) {
  DWORD began = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - began > ms) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(10);
  }
  return true;
}

}  // namespace

// One window per process (its class stays registered): the icon's steps
// come before the end. The icon and its tooltip follow the state, each
// change within a second of the pass: up with the last round trip, silent
// from the first silent pass (before the retries report it), up again on
// the answer, cannot probe while this machine's fault lasts, and not
// watching once stopped (a monitor that does not run has no fault).
TEST_F(TrayWindowTest, NotificationsMenuCommandsTheTooltipAndTheEnd) {
  SetIni("CheckCount", "0");
  seams.Install(ProbeHost, SwitchedProbe);
  probeSays = 1;
  TrayWindow* tray = new TrayWindow;
  WindowCreateParams params = TrayWindow::CreateParams(GetModuleHandleA(nullptr));
  HWND window = tray->Create(params);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 360);
  EXPECT_EQ(client.bottom, 48);
  EXPECT_TRUE(MonitorIsRunning()) << "monitoring starts with the window";

  SendMessageA(window, WM_TRAYNOTIFY, kTrayIconId, WM_MOUSEMOVE);
  SendMessageA(window, WM_TRAYNOTIFY, kTrayIconId + 1, WM_LBUTTONUP);
  EXPECT_EQ(shown.menus, 0) << "a mouse move or another icon opens nothing";

  for (UINT button : {WM_LBUTTONUP, WM_RBUTTONUP}) {
    shown = Shown{};
    SendMessageA(window, WM_TRAYNOTIFY, kTrayIconId, button);
    ASSERT_EQ(shown.menus, 1) << button;
    EXPECT_TRUE(Grayed(shown.start)) << "開始 while monitoring";
    EXPECT_FALSE(Grayed(shown.stop));
    EXPECT_EQ(shown.flags, static_cast<UINT>(TPM_RIGHTBUTTON | TPM_VERPOSANIMATION));
    EXPECT_EQ(shown.owner, window);
  }

  SendMessageA(window, WM_COMMAND, IDM_STOP, 0);
  EXPECT_FALSE(MonitorIsRunning());
  shown = Shown{};
  SendMessageA(window, WM_TRAYNOTIFY, kTrayIconId, WM_RBUTTONUP);
  EXPECT_FALSE(Grayed(shown.start));
  EXPECT_TRUE(Grayed(shown.stop)) << "停止 while not monitoring";

  SendMessageA(window, WM_COMMAND, IDM_START, 0);
  EXPECT_TRUE(MonitorIsRunning());
  SendMessageA(window, WM_COMMAND, 12345, 0);  // unknown ids do nothing
  EXPECT_TRUE(MonitorIsRunning());

  // A pass every second (CheckCount 1): each change must show within the
  // next pass plus one second.
  const DWORD kShowsWithin = 2500;
  // Before the first pass the host is not known yet (and not silent).
  EXPECT_TRUE(PumpUntil([&] { return Contains(tray->TipText(), "応答あり"); }, kShowsWithin))
      << tray->TipText();
  EXPECT_EQ(tray->Look(), TrayLook::Up);
  EXPECT_TRUE(Contains(tray->TipText(), "Kestrelon9x: 127.0.0.1 応答あり ")) << tray->TipText();
  EXPECT_TRUE(Contains(tray->TipText(), " から 7 ms")) << tray->TipText();
  probeSays = 0;
  EXPECT_TRUE(PumpUntil([&] { return tray->Look() == TrayLook::Silent; }, kShowsWithin))
      << "silent from the first silent pass, not after the retries";
  EXPECT_TRUE(Contains(tray->TipText(), "127.0.0.1 応答なし ")) << tray->TipText();
  EXPECT_FALSE(Contains(tray->TipText(), " ms")) << "no round trip for a silence";
  probeSays = 1;
  EXPECT_TRUE(PumpUntil([&] { return tray->Look() == TrayLook::Up; }, kShowsWithin))
      << "answered: up again";
  EXPECT_TRUE(Contains(tray->TipText(), " から 7 ms")) << tray->TipText();
  const std::string expected =
      "Kestrelon9x: 127.0.0.1 監視できません (ICMP エコー要求を送れません: 権限がありません)";
  probeSays = -5;
  EXPECT_TRUE(PumpUntil([&] { return tray->Look() == TrayLook::CannotProbe; }, kShowsWithin));
  EXPECT_EQ(tray->TipText(), expected);
  probeSays = 1;
  EXPECT_TRUE(PumpUntil([&] { return tray->Look() == TrayLook::Up; }, kShowsWithin))
      << "the fault stays after it ended: " << tray->TipText();
  probeSays = -5;
  EXPECT_TRUE(PumpUntil([&] { return tray->Look() == TrayLook::CannotProbe; }, kShowsWithin));
  SendMessageA(window, WM_COMMAND, IDM_STOP, 0);
  EXPECT_TRUE(PumpUntil([&] { return tray->Look() == TrayLook::NotWatching; }, 1000))
      << "a stopped monitor still shows its fault";
  EXPECT_STREQ(tray->TipText(), "Kestrelon9x: 127.0.0.1 監視停止中");
  probeSays = 1;
  SendMessageA(window, WM_COMMAND, IDM_START, 0);
  EXPECT_TRUE(PumpUntil([&] { return tray->Look() == TrayLook::Up; }, kShowsWithin));

  SendMessageA(window, WM_COMMAND, IDM_EXIT, 0);
  EXPECT_EQ(tray->Run(), 0) << "終了 ends the loop with exit code 0";
  EXPECT_FALSE(MonitorIsRunning()) << "the end stops the monitor";
  EXPECT_FALSE(IsWindow(window));
  delete tray;
}
