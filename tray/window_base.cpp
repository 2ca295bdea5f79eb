/*
 * Creates one top-level window from a parameter record, pumps its messages and releases what it
 * holds. Create claims the instance mutex, registers the class and passes the object to
 * CreateWindowExA; during WM_CREATE the window procedure stores that pointer in the window's user
 * data, and later messages go through it to HandleMessage. Run then loops until the quit message.
 * Cleanup serves both the failure paths of Create and the destructor.
 */
#include "tray/window_base.h"

#include <cstring>

#include "notify/text_util.h"
#include "tray/window_math.h"

namespace kestrelon {

// Cleanup and Run test the handles against null, so they need defined values even if Create is
// never called.
WindowBase::WindowBase() { ClearFields(); }

WindowBase::~WindowBase() { Cleanup(); }

HWND WindowBase::Create(const WindowCreateParams& p) {
  if (!(p.Options & kSkipInstanceGuard)) {
    // One call that creates the mutex or tells that it existed: an open
    // followed by a create would let two starts at the same instant through.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, p.WindowName);
    // GetLastError must be read directly after CreateMutexA, before another call can replace it.
    // An existing mutex still yields a valid handle, so the error code alone tells the two cases
    // apart.
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
      // Another instance runs: show its window and say so.
      HWND first = FindWindowA(p.ClassName, p.WindowName);
      // Closes only this process's handle; the first instance's own handle keeps the name in
      // existence.
      CloseHandle(mutex);
      if (first != nullptr)
        SetWindowPos(first, nullptr, 0, 0, 0, 0,
                     SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
      ShowMessage("既に起動しています", p.WindowName, '!', MB_OK, first);
      return nullptr;
    }
    InstanceMutex_ = mutex;
  }

  Instance_ = p.Instance;
  Parent_ = p.Parent;
  CopyText(WindowName_, sizeof WindowName_, p.WindowName);
  CopyText(ClassName_, sizeof ClassName_, p.ClassName);
  if (p.Accelerators != 0)
    Accelerators_ = LoadAcceleratorsA(Instance_, MAKEINTRESOURCEA(p.Accelerators));

  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = p.Procedure ? p.Procedure : RoutingProcedure;
  wc.hInstance = Instance_;
  wc.hIcon = LoadIconA(Instance_, MAKEINTRESOURCEA(p.LargeIcon));
  wc.hIconSm = LoadIconA(Instance_, MAKEINTRESOURCEA(p.SmallIcon));
  wc.lpszMenuName = p.Menu ? MAKEINTRESOURCEA(p.Menu) : nullptr;
  wc.hCursor = p.Cursor == 0xFFFF ? LoadCursorA(nullptr, MAKEINTRESOURCEA(32512))  // IDC_ARROW
                                  : LoadCursorA(Instance_, MAKEINTRESOURCEA(p.Cursor));
  if (p.Background == static_cast<DWORD>(-1)) {
    // Windows accepts a system colour index plus one in place of a brush. Nothing is created here,
    // so Background_ stays null and Cleanup has no brush to delete.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  } else {
    Background_ = CreateSolidBrush(p.Background);
    wc.hbrBackground = Background_;
  }
  wc.lpszClassName = ClassName_;
  if (!RegisterClassExA(&wc)) {
    // This also gives up the mutex; otherwise a failed Create would make the next start look like
    // a second instance.
    Cleanup();
    return nullptr;
  }

  int x = p.X < 0 ? CW_USEDEFAULT : p.X;
  int y = p.Y < 0 ? CW_USEDEFAULT : p.Y;
  int width = p.Width < 0 ? CW_USEDEFAULT : p.Width;
  int height = p.Height < 0 ? CW_USEDEFAULT : p.Height;
  // WM_CREATE is handled inside this call. The object travels as a WindowBase pointer in
  // lpCreateParams, so the procedures must cast the void pointer back to WindowBase before going
  // down to the derived class.
  Window_ = CreateWindowExA(p.ExStyle, ClassName_, WindowName_, p.Style, x, y, width, height,
                            Parent_, nullptr, Instance_, this);
  if (Window_ == nullptr) {
    Cleanup();
    return nullptr;
  }
  if (p.Options & kCentreHorizontally) Position(p.X, p.Y, kCentreX);
  if (p.Options & kCentreVertically) Position(p.X, p.Y, kCentreY);
  ShowWindow(Window_, p.ShowCommand);
  UpdateWindow(Window_);
  return Window_;
}

int WindowBase::Run() {
  if (Window_ == nullptr) return 0;
  MSG message;
  for (;;) {
    // The result has three cases: 0 for the quit message, -1 for an error, anything else a
    // message. The null window filter takes messages for all windows of this thread, and the quit
    // message, which belongs to no window.
    BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) break;
    if (got == -1) return -1;
    // A translated accelerator has already been delivered as a command, so dispatching its key as
    // well would handle it twice.
    if (Accelerators_ == nullptr || !TranslateAcceleratorA(Window_, Accelerators_, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // Released as soon as the loop ends, so a new instance can start while this one is still
  // shutting down. The null keeps Cleanup from closing the handle again; after the -1 return
  // above, Cleanup closes it.
  if (InstanceMutex_ != nullptr) {
    CloseHandle(InstanceMutex_);
    InstanceMutex_ = nullptr;
  }
  // For the quit message, wParam is the code given to PostQuitMessage.
  return static_cast<int>(message.wParam);
}

RECT WindowBase::GetRect(RECT* destination) {
  // Without a window the last stored rectangle is returned, which is all zeros after ClearFields.
  if (Window_ != nullptr) GetWindowRect(Window_, &Rect_);
  if (destination != nullptr) *destination = Rect_;
  return Rect_;
}

void WindowBase::Position(int x, int y, DWORD mode) {
  RECT desktop;
  GetWindowRect(GetDesktopWindow(), &desktop);
  RECT own = GetRect();
  Point32 at = PositionWindow(Rect32{desktop.left, desktop.top, desktop.right, desktop.bottom},
                              Rect32{own.left, own.top, own.right, own.bottom}, x, y, mode);
  // SWP_NOSIZE makes the two zero sizes ignored.
  SetWindowPos(Window_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

int WindowBase::ShowMessage(const char* text, const char* caption, int kind, UINT style,
                            HWND owner) {
  // With no owner given and no window yet, as in Create's message about a running instance whose
  // window was not found, the box has no owner.
  return MessageBoxA(owner ? owner : Window_, text, caption, style | IconForKind(kind));
}

void WindowBase::Cleanup() {
  if (InstanceMutex_ != nullptr) CloseHandle(InstanceMutex_);
  if (Background_ != nullptr) DeleteObject(Background_);
  // Nulling the closed handles makes repeated calls harmless, which TrayWindow relies on: its
  // destructor calls Cleanup and the base destructor does so again.
  ClearFields();
}

void WindowBase::ClearFields() {
  Instance_ = nullptr;
  Window_ = nullptr;
  Parent_ = nullptr;
  Rect_ = RECT{0, 0, 0, 0};
  Accelerators_ = nullptr;
  InstanceMutex_ = nullptr;
  Background_ = nullptr;
  WindowName_[0] = '\0';
  ClassName_[0] = '\0';
}

AppWindow::~AppWindow() = default;

LRESULT AppWindow::HandleMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT CALLBACK WindowBase::RoutingProcedure(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  auto* object = reinterpret_cast<AppWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Once the object is attached its answer is final, so an override must call DefWindowProcA
  // itself for messages it does not handle.
  if (object != nullptr) return object->HandleMessage(window, message, wParam, lParam);
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    object = static_cast<AppWindow*>(static_cast<WindowBase*>(create->lpCreateParams));
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
    // Creation goes through HandleMessage too, so an override can refuse it with -1. Window_ is
    // still null at this point, because Create stores it only after CreateWindowExA returns.
    return object->HandleMessage(window, message, wParam, lParam);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace kestrelon
