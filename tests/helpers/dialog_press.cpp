// dialog_press CAPTION TIMEOUT_MS [ID=TEXT ...] BUTTON: waits for a
// top-level dialog of another program with the given caption (code page
// 932), types each TEXT into its control ID, then presses the button with
// id BUTTON (1 = OK, 2 = Cancel) and exits with 0; exits with 1 when no
// such dialog appeared in time, 3 when a control is missing. Used by the
// scenarios to fill and save a settings dialog as a person would.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Search {
  const char* caption;
  HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM param) {
  Search* search = reinterpret_cast<Search*>(param);
  char className[64], title[256];
  GetClassNameA(window, className, sizeof className);
  GetWindowTextA(window, title, sizeof title);
  // Enabled as well: a box of the dialog disables it until answered.
  if (std::strcmp(className, "#32770") == 0 && std::strcmp(title, search->caption) == 0 &&
      IsWindowVisible(window) && IsWindowEnabled(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dialog_press CAPTION TIMEOUT_MS [ID=TEXT ...] BUTTON\n");
    return 2;
  }
  DWORD deadline = GetTickCount() + static_cast<DWORD>(std::atoi(argv[2]));
  Search search{argv[1], nullptr};
  while (search.found == nullptr) {
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    if (search.found) break;
    if (static_cast<LONG>(GetTickCount() - deadline) > 0) return 1;
    Sleep(100);
  }
  for (int i = 3; i < argc - 1; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr) return 2;
    HWND control = GetDlgItem(search.found, std::atoi(argv[i]));
    if (control == nullptr) return 3;
    SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(equals + 1));
  }
  HWND button = GetDlgItem(search.found, std::atoi(argv[argc - 1]));
  if (button == nullptr) return 3;
  // Posted: the press may open a box, which would hold a sent message.
  PostMessageA(button, BM_CLICK, 0, 0);
  return 0;
}
