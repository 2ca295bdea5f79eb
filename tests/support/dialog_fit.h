// The body of the dialog_fit helpers (one per program variant): opens each
// settings dialog for real and measures, in the font the dialog gave each
// control, whether the control's text fits the room the control has:
// static texts, check boxes, radio buttons, push buttons and group boxes
// their caption; numeric fields the largest value they can hold; drop-down
// lists each of their entries. Every control of every dialog is visited,
// so controls added to a template later fall under the same check.
//
//   dialog_fit
//
// Prints one line per measured control ("ok" or "FAIL", the dialog, the
// control id, its class, the text, the pixels it needs and the pixels it
// has) in code page 932, and exits with the number of failures.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "settings_ui/mail_dialog.h"
#include "settings_ui/main_dialog.h"
#include "settings_ui/message_dialog.h"
#include "settings_ui/webhook_ui.h"

namespace dialog_fit {

struct Found {
  const char* caption;
  HWND window;
};

inline BOOL CALLBACK MatchCaption(HWND window, LPARAM param) {
  Found* found = reinterpret_cast<Found*>(param);
  char text[256];
  GetWindowTextA(window, text, sizeof text);
  if (IsWindowVisible(window) && std::strcmp(text, found->caption) == 0) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

inline HWND WaitWindow(DWORD thread, const char* caption) {
  for (int i = 0; i < 200; ++i) {
    Found found{caption, nullptr};
    EnumThreadWindows(thread, MatchCaption, reinterpret_cast<LPARAM>(&found));
    if (found.window) return found.window;
    Sleep(50);
  }
  return nullptr;
}

inline std::string TextOf(HWND window) {
  char text[1024] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

inline std::string ClassOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Width in pixels of text drawn in the control's own font; tabs expand to
// the default stops, as a static control expands them.
inline int TextWidth(HWND control, const std::string& text) {
  HDC dc = GetDC(control);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
  int width = 0;
  if (text.find('\t') != std::string::npos) {
    width = LOWORD(GetTabbedTextExtentA(dc, text.data(), static_cast<int>(text.size()), 0, nullptr));
  } else {
    SIZE size{};
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
    width = size.cx;
  }
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return width;
}

inline int CharWidth(HWND control, char c) {
  HDC dc = GetDC(control);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
  SIZE size{};
  GetTextExtentPoint32A(dc, &c, 1, &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx;
}

inline int ClientWidth(HWND control) {
  RECT r{};
  GetClientRect(control, &r);
  return r.right - r.left;
}

// The up-down control whose buddy is this edit, if any.
inline HWND SpinOf(HWND dialog, HWND edit) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) == UPDOWN_CLASSA &&
        reinterpret_cast<HWND>(SendMessageA(child, UDM_GETBUDDY, 0, 0)) == edit)
      return child;
  }
  return nullptr;
}

struct Report {
  std::string lines;
  int failures = 0;

  void Add(const char* dialog, HWND control, const std::string& text, int need, int have) {
    bool fits = need <= have;
    if (!fits) ++failures;
    char line[1400];
    std::snprintf(line, sizeof line, "%s %s %d %s \"%s\" needs %d px, has %d px\n",
                  fits ? "ok  " : "FAIL", dialog, GetDlgCtrlID(control), ClassOf(control).c_str(),
                  text.c_str(), need, have);
    lines += line;
  }
};

// The font the dialog's font came out as (after any replacement), so that
// a report shows what was measured.
inline std::string FontFace(HWND dialog) {
  HDC dc = GetDC(dialog);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font);
  std::string face = "?";
  UINT size = GetOutlineTextMetricsA(dc, 0, nullptr);
  if (size > 0) {
    std::vector<char> buffer(size);
    auto* metrics = reinterpret_cast<OUTLINETEXTMETRICA*>(buffer.data());
    if (GetOutlineTextMetricsA(dc, size, metrics) > 0) {
      face = buffer.data() + reinterpret_cast<uintptr_t>(metrics->otmpFaceName);
      face += ", " + std::to_string(metrics->otmTextMetrics.tmHeight) + " px high";
    }
  }
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return face;
}

// Measures every control of one open dialog.
inline void MeasureDialog(const char* name, HWND dialog, Report& report) {
  report.lines += std::string("# ") + name + " dialog font: " + FontFace(dialog) + "\n";
  for (HWND control = GetWindow(dialog, GW_CHILD); control;
       control = GetWindow(control, GW_HWNDNEXT)) {
    std::string kind = ClassOf(control);
    LONG style = GetWindowLongA(control, GWL_STYLE);
    std::string text = TextOf(control);
    int width = ClientWidth(control);
    if (kind == "Static") {
      LONG type = style & SS_TYPEMASK;
      if (text.empty() || (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT)) continue;
      report.Add(name, control, text, TextWidth(control, text), width);
    } else if (kind == "Button") {
      if (text.empty()) continue;
      LONG type = style & BS_TYPEMASK;
      int room = width;
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
          type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
        // The box, then a gap of half a digit's width before the text.
        room -= GetSystemMetrics(SM_CXMENUCHECK) + CharWidth(control, '0') / 2;
      } else if (type == BS_GROUPBOX) {
        // The caption is set into the frame by about a character each side.
        room -= 2 * CharWidth(control, '0');
      } else {
        // Inside the raised edge on both sides.
        room -= 2 * GetSystemMetrics(SM_CXEDGE);
      }
      report.Add(name, control, text, TextWidth(control, text), room);
    } else if (kind == "Edit" && (style & ES_NUMBER)) {
      RECT format{};
      SendMessageA(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
      int room = format.right - format.left;
      std::string largest;
      if (HWND spin = SpinOf(dialog, control)) {
        int low = 0, high = 0;
        SendMessageA(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                     reinterpret_cast<LPARAM>(&high));
        largest = std::to_string(high > low ? high : low);
      } else {
        // A field without a spin holds an hour or a minute: two digits,
        // of which the widest pair is measured.
        int widest = 0;
        for (char a = '0'; a <= '9'; ++a) {
          for (char b = '0'; b <= '9'; ++b) {
            std::string pair{a, b};
            int w = TextWidth(control, pair);
            if (w > widest) {
              widest = w;
              largest = pair;
            }
          }
        }
      }
      report.Add(name, control, largest, TextWidth(control, largest), room);
    } else if (kind == "ComboBox") {
      // The entries show beside the drop-down arrow, inside the frame.
      int room = width - GetSystemMetrics(SM_CXVSCROLL) - 2 * GetSystemMetrics(SM_CXEDGE) - 2;
      int count = static_cast<int>(SendMessageA(control, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        char entry[512] = "";
        if (SendMessageA(control, CB_GETLBTEXTLEN, i, 0) >= static_cast<LRESULT>(sizeof entry))
          continue;
        SendMessageA(control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
        report.Add(name, control, entry, TextWidth(control, entry), room);
      }
    }
  }
}

struct Dialog {
  const char* name;
  const char* caption;
  int (*show)();
};

inline int ShowMain() { return kestrelon::ShowMainSettingsDialog(nullptr); }
inline int ShowMail() {
  std::unique_ptr<kestrelon::MonitorSettings> work(new kestrelon::MonitorSettings());
  return kestrelon::ShowMailSettingsDialog(nullptr, *work);
}
inline int ShowMessage() {
  std::unique_ptr<kestrelon::MonitorSettings> work(new kestrelon::MonitorSettings());
  return kestrelon::ShowMessageSettingsDialog(nullptr, *work);
}

inline int ShowHookBody() { return kestrelon::ShowWebhookBodyDialog(nullptr); }

inline int Run() {
  SetCursorPos(0, 0);  // no tooltip over the dialogs
  const Dialog dialogs[] = {
      {"main", "Kestrelon の設定", ShowMain},
      {"mail", "メール設定", ShowMail},
      {"message", "メッセージ設定", ShowMessage},
      {"hook", "Webhook の本文", ShowHookBody},
  };
  Report report;
  DWORD thread = GetCurrentThreadId();
  for (const Dialog& d : dialogs) {
    std::thread watcher([&] {
      HWND dialog = WaitWindow(thread, d.caption);
      if (dialog == nullptr) {
        report.lines += std::string("FAIL ") + d.name + " did not open\n";
        ++report.failures;
        return;
      }
      // The dialog procedure has run WM_INITDIALOG (ranges, list entries)
      // once the window shows; a sent message waits for its thread.
      SendMessageA(dialog, WM_NULL, 0, 0);
      MeasureDialog(d.name, dialog, report);
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    d.show();
    watcher.join();
  }
  std::fwrite(report.lines.data(), 1, report.lines.size(), stdout);
  std::fflush(stdout);
  return report.failures;
}

}  // namespace dialog_fit
