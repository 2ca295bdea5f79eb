// The tray window created for real in this process: the icon's
// notifications, the popup's grayed item, the menu commands and the end.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace

TEST_F(TrayWindowTest, NotificationsMenuCommandsAndTheEnd) {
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

  SendMessageA(window, WM_COMMAND, IDM_EXIT, 0);
  EXPECT_EQ(tray->Run(), 0) << "終了 ends the loop with exit code 0";
  EXPECT_FALSE(MonitorIsRunning()) << "the end stops the monitor";
  EXPECT_FALSE(IsWindow(window));
  delete tray;
}
