// A small wrapper of one top-level window: creation from a parameter
// record with an optional single-instance guard, the routing window
// procedure, the message loop, positioning and message boxes.
#pragma once

#include <windows.h>

namespace kestrelon {

struct WindowCreateParams {
  HINSTANCE Instance;
  HWND Parent;
  WNDPROC Procedure;  // null: the wrapper's routing procedure
  const char* WindowName;  // title and name of the instance mutex
  const char* ClassName;
  WORD Accelerators;  // 0: none
  WORD LargeIcon;
  WORD SmallIcon;
  WORD Menu;        // 0: no menu bar
  WORD Cursor;      // 0xFFFF: the system arrow
  DWORD Background; // (DWORD)-1: the system window colour
  DWORD ExStyle;
  DWORD Style;
  int X, Y, Width, Height;  // negative: the system's choice
  int ShowCommand;
  DWORD Options;  // bit 0: no single-instance guard; bits 1, 2: centre
};

enum : DWORD {
  kSkipInstanceGuard = 1,
  kCentreHorizontally = 2,
  kCentreVertically = 4,
};

class WindowBase {
 public:
  WindowBase();
  virtual ~WindowBase();
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  // Creates the window; null when another instance runs or a step failed.
  HWND Create(const WindowCreateParams& params);
  // The message loop: the quit message's exit code, 0 without a window,
  // -1 when GetMessageA fails.
  int Run();
  HWND GetWindow() const { return Window_; }
  RECT GetRect(RECT* destination = nullptr);
  // Moves the window (size and z-order kept); mode bits as PositionMode.
  void Position(int x, int y, DWORD mode);
  int ShowMessage(const char* text, const char* caption, int kind, UINT style,
                  HWND owner = nullptr);
  void Cleanup();

  // The routing procedure: finds the object (an AppWindow) in the window's
  // user data and hands the message to its HandleMessage.
  static LRESULT CALLBACK RoutingProcedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam);

 protected:
  // Every field zero or empty, as after construction and clean-up.
  void ClearFields();

  HINSTANCE Instance_;
  HWND Window_;
  HWND Parent_;
  RECT Rect_;
  HACCEL Accelerators_;
  HANDLE InstanceMutex_;
  HBRUSH Background_;
  char WindowName_[1024];
  char ClassName_[256];
};

class AppWindow : public WindowBase {
 public:
  ~AppWindow() override;
  // AppWindow's own version answers 0 to every message.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace kestrelon
