// The body of the show_settings helpers (one per program variant): opens a
// settings dialog for real so that a script can look at it, and closes it
// again when told.
//
//   show_settings WHICH READY_FILE
//
// WHICH is main, mail, message, hook (the webhook body's editor),
// main-refused (the main dialog with its host field emptied and "設定"
// pressed, so that the refusal box shows) or main-hook-test (テスト送信
// to a loopback port where nobody listens, so that its box shows).
// Once the dialog (and box) is painted, READY_FILE receives the window
// rectangle "left top right bottom" of the dialog and of the box, if any;
// the helper then waits for READY_FILE.done to appear (at most a minute)
// and closes everything.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/mail_dialog.h"
#include "settings_ui/main_dialog.h"
#include "settings_ui/message_dialog.h"
#include "settings_ui/webhook_ui.h"

namespace show_dialog {

struct Found {
  const char* caption;
  HWND window;
};

inline BOOL CALLBACK MatchCaption(HWND window, LPARAM param) {
  Found* found = reinterpret_cast<Found*>(param);
  char text[256];
  GetWindowTextA(window, text, sizeof text);
  if (IsWindowVisible(window) && IsWindowEnabled(window) && std::strcmp(text, found->caption) == 0) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

// The enabled, visible window of the thread with this caption: a modal box
// disables the dialog that has the same caption.
inline HWND WaitWindow(DWORD thread, const char* caption) {
  for (int i = 0; i < 200; ++i) {
    Found found{caption, nullptr};
    EnumThreadWindows(thread, MatchCaption, reinterpret_cast<LPARAM>(&found));
    if (found.window) return found.window;
    Sleep(50);
  }
  return nullptr;
}

inline void AppendRect(std::string& out, HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  char line[64];
  std::snprintf(line, sizeof line, "%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
  out += line;
}

inline int Run(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string which = argv[1];
  std::string ready = argv[2];
  const char* caption = which == "mail"      ? "メール設定"
                        : which == "message" ? "メッセージ設定"
                        : which == "hook"    ? "Webhook の本文"
                                             : "Kestrelon の設定";
  // Keep the mouse off the dialogs, so that no tooltip covers them.
  SetCursorPos(0, 0);
  DWORD thread = GetCurrentThreadId();
  std::thread watcher([=] {
    HWND dialog = WaitWindow(thread, caption);
    if (dialog == nullptr) return;
    HWND box = nullptr;
    if (which == "main-refused") {
      SendDlgItemMessageA(dialog, IDC_MAIN_HOSTS, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
      PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
      box = WaitWindow(thread, caption);
      if (box == dialog) box = nullptr;
    } else if (which == "main-hook-test") {
      SendDlgItemMessageA(dialog, IDC_MAIN_WEBHOOK_URL, WM_SETTEXT, 0,
                          reinterpret_cast<LPARAM>("http://127.0.0.1:9/hooks/T0000/XXXXXXXX"));
      PostMessageA(GetDlgItem(dialog, IDC_MAIN_WEBHOOK_TEST), BM_CLICK, 0, 0);
      box = WaitWindow(thread, "Webhook のテスト送信");
    }
    Sleep(700);  // let both finish painting
    std::string rects;
    AppendRect(rects, dialog);
    if (box) AppendRect(rects, box);
    std::string temp = ready + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
      std::fwrite(rects.data(), 1, rects.size(), f);
      std::fclose(f);
      MoveFileA(temp.c_str(), ready.c_str());
    }
    std::string done = ready + ".done";
    for (int i = 0; i < 1200 && GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
      Sleep(50);
    if (box) {
      PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
    }
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  std::unique_ptr<kestrelon::MonitorSettings> work(new kestrelon::MonitorSettings());
  if (which == "mail")
    kestrelon::ShowMailSettingsDialog(nullptr, *work);
  else if (which == "message")
    kestrelon::ShowMessageSettingsDialog(nullptr, *work);
  else if (which == "hook")
    kestrelon::ShowWebhookBodyDialog(nullptr);
  else
    kestrelon::ShowMainSettingsDialog(nullptr);
  watcher.join();
  return 0;
}

}  // namespace show_dialog
