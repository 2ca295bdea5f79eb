/*
 * Lets the user edit the message host and text held in a caller's MonitorSettings. Opening the
 * dialog passes the record's address through DialogBoxParamA into DWLP_USER, where each later
 * command finds it. Initialisation reloads both values from storage into the record and then fills
 * the controls; OK copies the controls back and saves through SaveSettings.
 */
#include "settings_ui/message_dialog.h"

#include "core/settings_table.h"
#include "notify/text_util.h"
#include "resources/resource.h"
#include "settings_ui/dialog_util.h"
#include "settings_ui/save_flow.h"

namespace kestrelon {

namespace {

// Typing limits; a longer text from the file is still shown and saved.
constexpr WPARAM kHostTypingLimit = 64;
constexpr WPARAM kTextTypingLimit = 300;

// Null until WM_INITDIALOG has stored the pointer, so callers must check it.
MonitorSettings* WorkOf(HWND dialog) {
  return reinterpret_cast<MonitorSettings*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

void InitMessageDialog(HWND dialog, MonitorSettings& work) {
  // Loading writes straight into the caller's record, so even a cancelled dialog leaves the loaded
  // values there.
  ReadSettingKeys(kMessageDialogKeys, kMessageDialogKeyCount, SettingDefaults::Dialog, work,
                  nullptr);
  ReadBodyFile(kMessageBodyFile, kDefaultBodyText, work.MessageBody, sizeof work.MessageBody);
  SendDlgItemMessageA(dialog, IDC_MSG_HOST, EM_LIMITTEXT, kHostTypingLimit, 0);
  SendDlgItemMessageA(dialog, IDC_MSG_BODY, EM_LIMITTEXT, kTextTypingLimit, 0);
  SetDlgItemTextA(dialog, IDC_MSG_HOST, work.MsgHost);
  SetDlgItemTextA(dialog, IDC_MSG_BODY, work.MessageBody);
}

// Nothing is checked: an empty machine or text is saved as it is. A
// refused write keeps the dialog open with nothing saved.
void SaveMessageDialog(HWND dialog, MonitorSettings& work) {
  // The record takes the typed text before the save is tried and keeps it if the save is refused.
  ReadDlgText(dialog, IDC_MSG_HOST, work.MsgHost, sizeof work.MsgHost);
  ReadDlgText(dialog, IDC_MSG_BODY, work.MessageBody, sizeof work.MessageBody);
  // SaveSettings may run this twice, the second time for an elevated save, so it must only read
  // work.
  bool saved = SaveSettings(dialog, "メッセージ設定", [&work](SettingsSave& save) {
    return save.Keys(kMessageDialogKeys, kMessageDialogKeyCount, work, nullptr) &&
           save.Body(kMessageBodyFile, work.MessageBody);
  });
  if (saved) EndDialog(dialog, 1);
}

}  // namespace

INT_PTR CALLBACK MessageSettingsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      if (MonitorSettings* work = WorkOf(dialog)) InitMessageDialog(dialog, *work);
      return 0;
    case WM_COMMAND: {
      MonitorSettings* work = WorkOf(dialog);
      if (work == nullptr) return 0;
      if (LOWORD(wParam) == IDOK) SaveMessageDialog(dialog, *work);
      if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
      return 0;
    }
    default:
      return 0;
  }
}

// Blocks until EndDialog, which keeps the reference valid throughout; DialogBoxParamA gives -1 if
// creation fails, so test for 1.
int ShowMessageSettingsDialog(HWND owner, MonitorSettings& work) {
  return static_cast<int>(DialogBoxParamA(DialogInstance(),
                                          MAKEINTRESOURCEA(IDD_MESSAGE_SETTINGS), owner,
                                          MessageSettingsDialog, reinterpret_cast<LPARAM>(&work)));
}

}  // namespace kestrelon
