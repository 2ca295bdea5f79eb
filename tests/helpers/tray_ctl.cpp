// tray_ctl COMMAND [ARG]: drives the running tray program's window as the
// shell and a user would.
//   visible            prints 1 or 0 (is the window shown), exit 1 if absent
//   rect               prints the client size and the window styles
//   notify MSG         sends the icon notification (id 100) with mouse
//                      message MSG (decimal), as the shell does
//   menu               waits for the popup menu, prints "open" (or "none"
//                      when none appeared) and closes it; the items'
//                      states cannot be read from another process
//   command ID         posts WM_COMMAND ID to the window
//   close              posts WM_CLOSE (as Alt+F4 does)
//   state              prints the icon's look (up, silent, idle, fault), a
//                      tab and its tooltip (in the ANSI code page)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kTrayNotify = 0x1400;

HWND FindMenuWindow(DWORD limitMs) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < limitMs) {
    HWND menu = FindWindowA("#32768", nullptr);
    if (menu != nullptr && IsWindowVisible(menu)) return menu;
    Sleep(50);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HWND tray = FindWindowA("Kestrelon9x", "Kestrelon9x");
  if (tray == nullptr) return 1;
  const char* verb = argv[1];
  if (std::strcmp(verb, "visible") == 0) {
    std::printf("%d\n", IsWindowVisible(tray) ? 1 : 0);
  } else if (std::strcmp(verb, "rect") == 0) {
    RECT client;
    GetClientRect(tray, &client);
    std::printf("client=%ldx%ld style=%08lx exstyle=%08lx\n", client.right, client.bottom,
                static_cast<unsigned long>(GetWindowLongA(tray, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongA(tray, GWL_EXSTYLE)));
  } else if (std::strcmp(verb, "notify") == 0 && argc >= 3) {
    PostMessageA(tray, kTrayNotify, 100, std::strtoul(argv[2], nullptr, 10));
  } else if (std::strcmp(verb, "menu") == 0) {
    DWORD limit = argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 3000;
    HWND menuWindow = FindMenuWindow(limit);
    if (menuWindow == nullptr) {
      std::printf("none\n");
      return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    // Leave the menu as a user would who changed his mind.
    PostMessageA(tray, WM_CANCELMODE, 0, 0);
    EndMenu();
    SendMessageA(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
  } else if (std::strcmp(verb, "command") == 0 && argc >= 3) {
    PostMessageA(tray, WM_COMMAND, std::strtoul(argv[2], nullptr, 10), 0);
  } else if (std::strcmp(verb, "state") == 0) {
    HWND label = GetDlgItem(tray, 1900);  // IDC_TRAY_STATE
    if (label == nullptr) return 1;
    static const char* const kLooks[] = {"up", "silent", "idle", "fault"};
    LONG_PTR look = GetWindowLongPtrA(label, GWLP_USERDATA);
    char tip[256] = "";
    GetWindowTextA(label, tip, sizeof tip);
    std::printf("%s\t%s\n", look >= 0 && look < 4 ? kLooks[look] : "?", tip);
  } else if (std::strcmp(verb, "close") == 0) {
    PostMessageA(tray, WM_CLOSE, 0, 0);
  } else {
    return 2;
  }
  return 0;
}
