/*
 * Shows the monitor's state as a notification-area icon and turns menu choices into starts and
 * stops. A status change arrives on the monitor's thread, StatusChanged posts it to the window,
 * and OnStatus then redraws from a fresh snapshot. A click on the icon runs the other way:
 * OnTrayNotify opens the popup, and the chosen item comes back as WM_COMMAND to OnCommand.
 * OnCreate must run first, because it fills the Icon_ record that OnStatus and OnDestroy hand to
 * the shell again.
 */
#include "tray/tray_window.h"

#include <cstdio>
#include <cstring>

#include "core/monitor.h"
#include "notify/text_util.h"
#include "resources/resource.h"
#include "settings_ui/main_dialog.h"

namespace kestrelon {

HINSTANCE ProgramInstance;

namespace {

// Without TPM_RETURNCMD the chosen item is not returned to the caller but reaches the owner window
// as WM_COMMAND.
BOOL RealTrackMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
  return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
}

// Called on the monitor's thread: the window's own thread updates the icon.
void StatusChanged(void* context) {
  HWND window = static_cast<TrayWindow*>(context)->GetWindow();
  // Posting returns at once; a send would hold the monitor's thread until OnStatus had run.
  if (window != nullptr) PostMessageA(window, WM_STATUSCHANGED, 0, 0);
}

ClockTime LocalClock(int64_t unixSeconds) {
  // FILETIME counts 100 ns steps from 1601, and 11644473600 seconds lie between 1601 and 1970:
  // unixSeconds 0 becomes 116444736000000000 ticks.
  uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FILETIME local;
  SYSTEMTIME at{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &at))
    return ClockTime{0, 0};
  return ClockTime{at.wHour, at.wMinute};
}

// OnCreate loads these by position and the look's number then indexes Icons_, so a changed order
// here shows the wrong picture for a state.
constexpr WORD kLookIcons[] = {IDI_TRAY_UP, IDI_TRAY_SILENT, IDI_TRAY_IDLE, IDI_TRAY_FAULT};

}  // namespace

// OnTrayNotify opens its menu through this pointer, so a replacement can stand in for the modal
// loop of TrackPopupMenu.
TrackMenuFn TrackMenuSeam = RealTrackMenu;

TrayWindow::TrayWindow()
    : Icon_{}, Icons_{}, Look_(TrayLook::NotWatching), StateLabel_(nullptr), SettingsDialog_(nullptr),
      SettingsOpen_(false) {
  WSADATA data;
  WSAStartup(MAKEWORD(1, 1), &data);
}

TrayWindow::~TrayWindow() {
  // Detached before anything is torn down, because StatusChanged receives this object as its
  // context.
  Monitors_.WatchStatus(nullptr, nullptr);
  Monitors_.End(2000);
  // Sockets are released only after End has waited for the monitor threads.
  WSACleanup();
  for (HICON& icon : Icons_) {
    if (icon != nullptr) DestroyIcon(icon);
    icon = nullptr;
  }
  Cleanup();
}

int TrayWindow::OnCreate(HWND window) {
  // The small-icon size of the display (16 at 100%, 24 at 150%): each
  // icon carries its own image for every scale.
  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  for (size_t i = 0; i < 4; ++i) {
    if (Icons_[i] != nullptr) continue;
    // Loaded without LR_SHARED, so these icons belong to the object and the destructor must
    // destroy them.
    Icons_[i] = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr),
                                              MAKEINTRESOURCEA(kLookIcons[i]), IMAGE_ICON, cx, cy, 0));
  }
  Icon_ = NOTIFYICONDATAA{};
  Icon_.cbSize = sizeof Icon_;
  // The window handle and uID together identify the icon to the shell; the later NIM_MODIFY and
  // NIM_DELETE find it by the same pair.
  Icon_.hWnd = window;
  Icon_.uID = kTrayIconId;
  Icon_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  Icon_.uCallbackMessage = WM_TRAYNOTIFY;
  Look_ = TrayLook::NotWatching;
  Icon_.hIcon = Icons_[static_cast<size_t>(Look_)];
  CopyText(Icon_.szTip, sizeof Icon_.szTip, TipOf(Monitors_.Status(), LocalClock).c_str());
  Shell_NotifyIconA(NIM_ADD, &Icon_);
  // A zero-sized child without WS_VISIBLE, so nothing is drawn. Its text repeats the tooltip and
  // its user data holds the look's number; OnStatus keeps both current.
  StateLabel_ = CreateWindowExA(0, "STATIC", Icon_.szTip, WS_CHILD, 0, 0, 0, 0, window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TRAY_STATE)),
                                GetModuleHandleA(nullptr), nullptr);
  if (StateLabel_ != nullptr)
    SetWindowLongPtrA(StateLabel_, GWLP_USERDATA, static_cast<LONG_PTR>(Look_));
  // Registered before Start, so that the change caused by the start itself is reported.
  Monitors_.WatchStatus(StatusChanged, this);
  // Monitoring starts with the program.
  Monitors_.Start();
  return 1;
}

void TrayWindow::OnDestroy() {
  Shell_NotifyIconA(NIM_DELETE, &Icon_);
  Monitors_.Stop();
  // Ends the loop in Run with exit code 0; the wait for the monitor threads comes later, in the
  // destructor.
  PostQuitMessage(0);
}

void TrayWindow::OnCommand(UINT id) {
  switch (id) {
    case IDM_EXIT:
      // The default handling of WM_CLOSE destroys the window, which leads to WM_DESTROY and
      // OnDestroy.
      PostMessageA(Window_, WM_CLOSE, 0, 0);
      break;
    case IDM_SETTINGS:
      // One settings dialog at a time: the menu stays open to the user
      // while the dialog runs, and a second one would save over the first.
      if (SettingsOpen_) {
        // SettingsOpen_ can be true while the handle is still null; the command then does nothing.
        if (SettingsDialog_ != nullptr) SetForegroundWindow(SettingsDialog_);
        break;
      }
      {
        // A monitor reads its settings when it starts: after a save, a
        // running one is replaced by one on the saved settings.
        SettingsOpen_ = true;
        bool saved = false;
        ShowMainSettingsDialog(nullptr, &SettingsDialog_, &saved);
        SettingsOpen_ = false;
        // Running is asked after the dialog has closed, because the menu still works meanwhile: a
        // monitor stopped during the dialog stays stopped.
        if (saved && Monitors_.Running()) {
          Monitors_.Stop();
          Monitors_.Start();
        }
      }
      break;
    case IDM_START:
      Monitors_.Start();
      break;
    case IDM_STOP:
      Monitors_.Stop();
      break;
    default:
      break;
  }
}

void TrayWindow::OnTrayNotify(UINT iconId, UINT mouseMessage) {
  if (iconId != kTrayIconId) return;
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDM_TRAY_MENU));
  if (menu == nullptr) return;
  HMENU popup = nullptr;
  // Releasing either button opens the menu; for other mouse messages popup stays null and the
  // loaded menu is just freed.
  if (mouseMessage == WM_LBUTTONUP || mouseMessage == WM_RBUTTONUP) popup = GetSubMenu(menu, 0);
  if (popup != nullptr) {
    // The item that does not apply now is grayed.
    EnableMenuItem(popup, Monitors_.Running() ? IDM_START : IDM_STOP,
                   MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
    // The owner must be in the foreground, or the menu would not close when the user clicks
    // elsewhere.
    SetForegroundWindow(Window_);
    POINT at;
    GetCursorPos(&at);
    TrackMenuSeam(popup, TPM_RIGHTBUTTON | TPM_VERPOSANIMATION, at.x, at.y, Window_);
  }
  // Frees the popup too, since it is a submenu of this menu.
  DestroyMenu(menu);
}

void TrayWindow::OnStatus() {
  // One snapshot feeds both look and tooltip, so the two agree. The message carries no data:
  // several queued notices each show the state current when they are handled.
  StatusSnapshot status = Monitors_.Status();
  Look_ = LookOf(status);
  Icon_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  Icon_.hIcon = Icons_[static_cast<size_t>(Look_)];
  CopyText(Icon_.szTip, sizeof Icon_.szTip, TipOf(status, LocalClock).c_str());
  Shell_NotifyIconA(NIM_MODIFY, &Icon_);
  if (StateLabel_ != nullptr) {
    SetWindowLongPtrA(StateLabel_, GWLP_USERDATA, static_cast<LONG_PTR>(Look_));
    SetWindowTextA(StateLabel_, Icon_.szTip);
  }
}

LRESULT TrayWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // WM_CREATE expects 0 to go on and -1 to give up, while OnCreate reports success as nonzero.
      return OnCreate(window) ? 0 : -1;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam));
      return 0;
    case WM_TRAYNOTIFY:
      OnTrayNotify(static_cast<UINT>(wParam), static_cast<UINT>(lParam));
      return 0;
    case WM_STATUSCHANGED:
      OnStatus();
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK TrayWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* object = reinterpret_cast<TrayWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (object != nullptr) return object->HandleMessage(window, message, wParam, lParam);
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    object = static_cast<TrayWindow*>(static_cast<WindowBase*>(create->lpCreateParams));
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
    // CreateWindowExA has not returned yet, so Create has not stored the handle. It must be set
    // before OnCreate starts the monitor, because StatusChanged drops its notice while GetWindow
    // is null.
    object->Window_ = window;
    object->OnCreate(window);
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

WindowCreateParams TrayWindow::CreateParams(HINSTANCE instance) {
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_CLIENTEDGE;
  const DWORD style = WS_POPUP | WS_SYSMENU;
  RECT size{0, 0, 360, 48};
  // Grows the 360 by 48 client area by its borders, which moves left and top below zero. With 5
  // pixels on each side, 0..360 becomes -5..365, hence the width of 370 from right minus left.
  AdjustWindowRectEx(&size, style, FALSE, exStyle);
  WindowCreateParams p{};
  p.Instance = instance;
  p.Parent = nullptr;
  p.Procedure = Procedure;
  p.WindowName = "Kestrelon9x";
  p.ClassName = "Kestrelon9x";
  p.Accelerators = 0;
  p.LargeIcon = IDI_APP;
  p.SmallIcon = IDI_APP;
  p.Menu = 0;
  p.Cursor = 0xFFFF;
  p.Background = static_cast<DWORD>(-1);
  p.ExStyle = exStyle;
  p.Style = style;
  p.X = -1;
  p.Y = -1;
  p.Width = size.right - size.left;
  p.Height = size.bottom - size.top;
  p.ShowCommand = SW_HIDE;
  // No bit set: the single-instance guard stays on, and the window name serves as its mutex name.
  p.Options = 0;
  return p;
}

int RunTrayProgram(HINSTANCE instance) {
  TrayWindow* tray = new TrayWindow;
  ProgramInstance = instance;
  WindowCreateParams params = TrayWindow::CreateParams(instance);
  HWND window = tray->Create(params);
  if (window != nullptr) SetForegroundWindow(window);
  // When Create returned null, as for a second instance, Run returns 0 at once and the program
  // ends with that code.
  int code = tray->Run();
  delete tray;
  return code;
}

}  // namespace kestrelon
