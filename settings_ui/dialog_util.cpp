#include "settings_ui/dialog_util.h"

#include <commctrl.h>

#include <vector>

#include "core/seams.h"
#include "notify/text_util.h"

namespace kestrelon {

HINSTANCE DialogInstance() { return GetModuleHandleA(nullptr); }

void InitDialogControls() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&controls);
}

HWND CreateDialogTooltips(HWND dialog) {
  HWND tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                                 DialogInstance(), nullptr);
  // With a maximum width set, a text with line feeds shows as several lines.
  if (tooltip) SendMessageA(tooltip, TTM_SETMAXTIPWIDTH, 0, 1024);
  return tooltip;
}

void AttachTooltip(HWND tooltip, HWND dialog, int controlId, int textId) {
  TOOLINFOA tool{};
  // The record as far as lParam: the layout every version of the common
  // controls accepts.
  tool.cbSize = TTTOOLINFOA_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = dialog;
  tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog, controlId));
  tool.hinst = DialogInstance();
  tool.lpszText = MAKEINTRESOURCEA(textId);
  tool.lParam = 0;
  SendMessageA(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

void SetSpinRange(HWND dialog, int spinId, int low, int high) {
  SendDlgItemMessageA(dialog, spinId, UDM_SETRANGE32, static_cast<WPARAM>(low),
                      static_cast<LPARAM>(high));
}

std::string ReadDlgText(HWND dialog, int id, size_t cap) {
  if (cap == 0) return std::string();
  // The length is an upper bound of the text in the program's code page.
  int length = GetWindowTextLengthA(GetDlgItem(dialog, id));
  std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  GetDlgItemTextA(dialog, id, text.data(), static_cast<int>(text.size()));
  text.back() = '\0';
  size_t used = std::char_traits<char>::length(text.data());
  std::string result(text.data(), Cp932Prefix(text.data(), used, cap - 1));
  // The field may be the mail password.
  SecureZeroMemory(text.data(), text.size());
  return result;
}

void ReadDlgText(HWND dialog, int id, char* out, size_t cap) {
  if (cap == 0) return;
  CopyText(out, cap, ReadDlgText(dialog, id, cap).c_str());
}

uint32_t ReadDlgNumber(HWND dialog, int id) {
  return static_cast<uint32_t>(GetDlgItemInt(dialog, id, nullptr, FALSE));
}

uint32_t IsChecked(HWND dialog, int id) {
  return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
}

void EnableControl(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on); }

void ShowFieldError(HWND dialog, const char* caption, const FieldError& error) {
  ShowBox(dialog, error.Text.c_str(), caption, MB_OK);
  SetFocus(GetDlgItem(dialog, error.Control));
}

}  // namespace kestrelon
