// box_watch CAPTION BUTTON TIMEOUT_MS: waits for a message box with the
// given caption, prints its text on standard output, presses the button
// with the given id (1 = OK, 2 = Cancel, 4 = Retry, ...; 0 = leave it open)
// and exits with 0;
// exits with 1 when no box appeared in time. Used by the scenario tests to
// answer the boxes a program shows, as a person would.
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
  // A message box is a dialog of class #32770 with a static text 0xFFFF
  // and no edit field: a settings dialog of the same caption has labels of
  // id 0xFFFF too, and its box is the window to find.
  if (std::strcmp(className, "#32770") == 0 && std::strcmp(title, search->caption) == 0 &&
      GetDlgItem(window, 0xFFFF) != nullptr && IsWindowVisible(window) &&
      FindWindowExA(window, nullptr, "Edit", nullptr) == nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: box_watch CAPTION BUTTON TIMEOUT_MS\n");
    return 2;
  }
  int button = std::atoi(argv[2]);
  DWORD deadline = GetTickCount() + static_cast<DWORD>(std::atoi(argv[3]));
  Search search{argv[1], nullptr};
  while (search.found == nullptr) {
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    if (search.found) break;
    if (static_cast<LONG>(GetTickCount() - deadline) > 0) return 1;
    Sleep(100);
  }
  char text[4096] = "";
  GetDlgItemTextA(search.found, 0xFFFF, text, sizeof text);
  std::fwrite(text, 1, std::strlen(text), stdout);
  std::fflush(stdout);
  if (button == 0) return 0;
  HWND control = GetDlgItem(search.found, button);
  if (control == nullptr) return 3;
  SendMessageA(control, BM_CLICK, 0, 0);
  return 0;
}
