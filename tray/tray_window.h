// The tray edition's one window: hidden, with an icon in the notification
// area whose popup menu starts and stops monitoring, opens the settings and
// ends the program.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include "core/monitor.h"
#include "core/seams.h"  // TrackMenuSeam
#include "tray/window_base.h"

namespace kestrelon {

// What the shell sends for the icon: icon id in wParam, mouse message in
// lParam.
constexpr UINT WM_TRAYNOTIFY = 0x1400;
constexpr UINT kTrayIconId = 100;
// Posted by the monitor when the state at a glance changes: after every
// pass, when its probes' local fault begins or ends, and by a start, stop,
// pause or continue.
constexpr UINT WM_STATUSCHANGED = WM_APP + 1;

class TrayWindow : public AppWindow {
 public:
  TrayWindow();  // starts Windows Sockets 1.1
  // Ends the monitor threads (a short wait: each ends on its stop; a box
  // still up after its monitor stopped ends with the process), then cleans
  // Windows Sockets up.
  ~TrayWindow() override;

  LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Creation, notifications and commands, public so that the tests can
  // reach them on a real window.
  int OnCreate(HWND window);
  void OnDestroy();
  void OnCommand(UINT id);
  void OnTrayNotify(UINT iconId, UINT mouseMessage);
  // Shows the state in the icon and its tooltip: the host, up or silent
  // since when, the last round trip; or that nothing is watched, or that
  // this machine cannot probe.
  void OnStatus();
  // The icon's tooltip and look as last set.
  const char* TipText() const { return Icon_.szTip; }
  TrayLook Look() const { return Look_; }

  // The tray window's own procedure: the routing pattern, except that
  // WM_CREATE before the object is attached calls OnCreate directly.
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // The parameters the program creates its window with.
  static WindowCreateParams CreateParams(HINSTANCE instance);

 private:
  // The window's monitor: started with the window, by 開始 and 停止, and
  // ended with it.
  MonitorHost Monitors_;
  NOTIFYICONDATAA Icon_;
  // One icon per look, in the order of TrayLook.
  HICON Icons_[4];
  TrayLook Look_;
  HWND StateLabel_;  // IDC_TRAY_STATE
  // The settings dialog while it is open: a second "設定" brings it forward.
  HWND SettingsDialog_;
  bool SettingsOpen_;
};

// The program's instance, through which the dialogs load their resources.
extern HINSTANCE ProgramInstance;

// The program: create the window, run the loop, return the exit code.
int RunTrayProgram(HINSTANCE instance);

}  // namespace kestrelon
