/*
 * Runs the modal mail settings dialog on the caller's MonitorSettings and stages its keys and body
 * files for saving. ShowMailSettingsDialog passes the address of that object through WM_INITDIALOG
 * into DWLP_USER, and later messages fetch it from there. Initialising loads the stored settings
 * into the object and then fills the controls. Saving and test sending both read the controls into
 * a MailForm, which ValidateMailForm checks and copies into the same object, so it changes while
 * the dialog is open, ahead of any save.
 */
#include "settings_ui/mail_dialog.h"

#include <commctrl.h>

#include <cstring>
#include <string>

#include "core/seams.h"
#include "core/settings_table.h"
#include "notify/text_util.h"
#include "core/variant.h"
#include "resources/resource.h"
#include "settings_ui/dialog_util.h"
#include "settings_ui/mail_form.h"
#include "settings_ui/save_flow.h"
#include "settings_ui/test_mail.h"

namespace kestrelon {

TestMailFn TestMailSender = SendTestMail;

namespace {

constexpr char kCaption[] = "メールの送信";

// The user and password here belong to POP before SMTP; SMTP AUTH has its own pair, which
// OnSmtpAuth switches.
constexpr int kPopControls[] = {IDC_MAIL_USER, IDC_MAIL_PASSWORD, IDC_MAIL_POP_SERVER,
                                IDC_MAIL_POP_PORT};

// Null until WM_INITDIALOG has stored the address, since the window's data starts at zero.
// Controls can send WM_COMMAND before that, which is why MailSettingsDialog checks the result.
MonitorSettings* WorkOf(HWND dialog) {
  return reinterpret_cast<MonitorSettings*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

void EnablePopFields(HWND dialog, bool on) {
  for (int id : kPopControls) EnableControl(dialog, id, on);
  EnableControl(dialog, IDC_MAIL_POP_SECURITY, on);
}

// The AUTH user and password are asked for only while AUTH is on.
void OnSmtpAuth(HWND dialog) {
  bool on = IsChecked(dialog, IDC_MAIL_SMTP_AUTH) != 0;
  EnableControl(dialog, IDC_MAIL_SMTP_USER, on);
  EnableControl(dialog, IDC_MAIL_SMTP_PASSWORD, on);
}

// A stored value the list offers selects it; another selects nothing, and
// the value stays as it was loaded.
void SelectIndex(HWND dialog, int id, uint32_t value, uint32_t count) {
  // With 3 list entries a stored 2 selects the last one, while a stored 3 becomes -1, which clears
  // the selection.
  WPARAM index = value < count ? value : static_cast<WPARAM>(-1);
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, index, 0);
}

// -1 means that nothing is selected; ValidateMailForm then keeps the value held in the settings
// instead of taking one from the list.
int SelectedIndex(HWND dialog, int id) {
  LRESULT index = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? -1 : static_cast<int>(index);
}

// The recovery mail's subject and body are asked for only while it is on.
void OnRecoverMail(HWND dialog) {
  bool on = IsChecked(dialog, IDC_MAIL_RECOVER) != 0;
  EnableControl(dialog, IDC_MAIL_RECOVER_TITLE, on);
  EnableControl(dialog, IDC_MAIL_RECOVER_BODY, on);
}

// Recipient 2 is offered once recipient 1 is given, recipient 3 once
// recipient 2 is.
void OnFirstRecipient(HWND dialog, MonitorSettings& work) {
  // The text goes into work as it is typed, not at saving, so the test below sees the value
  // already cut to kTextCap - 1 bytes.
  ReadDlgText(dialog, IDC_MAIL_TO1, work.MailSend[0], kTextCap);
  bool given = work.MailSend[0][0] != '\0';
  EnableControl(dialog, IDC_MAIL_TO2, given);
  if (!given) EnableControl(dialog, IDC_MAIL_TO3, false);
}

void OnSecondRecipient(HWND dialog, MonitorSettings& work) {
  ReadDlgText(dialog, IDC_MAIL_TO2, work.MailSend[1], kTextCap);
  EnableControl(dialog, IDC_MAIL_TO3, work.MailSend[1][0] != '\0');
}

void OnMailType(HWND dialog, MonitorSettings& work) {
  LRESULT index = SendDlgItemMessageA(dialog, IDC_MAIL_TYPE, CB_GETCURSEL, 0, 0);
  // With nothing selected the held value (one the list does not offer)
  // stays, and counts as not plain SMTP.
  if (index != CB_ERR) work.MailType = static_cast<uint32_t>(index);
  EnablePopFields(dialog, index != 0);
}

void InitMailDialog(HWND dialog, MonitorSettings& work) {
  HWND tooltip = CreateDialogTooltips(dialog);
  static const int kTipped[] = {IDC_MAIL_SMTP_SERVER, IDC_MAIL_SMTP_PORT, IDC_MAIL_USER,
                                IDC_MAIL_PASSWORD,    IDC_MAIL_POP_SERVER, IDC_MAIL_POP_PORT,
                                IDC_MAIL_TO1,         IDC_MAIL_TITLE,     IDC_MAIL_BODY,
                                IDC_MAIL_FROM,        IDC_MAIL_TO2,       IDC_MAIL_TO3,
                                IDC_MAIL_TEST_SEND,   IDC_MAIL_TYPE,      IDC_MAIL_SMTP_SECURITY,
                                IDC_MAIL_SMTP_AUTH,   IDC_MAIL_SMTP_USER, IDC_MAIL_SMTP_PASSWORD,
                                IDC_MAIL_POP_SECURITY, IDC_MAIL_RECOVER,   IDC_MAIL_RECOVER_TITLE,
                                IDC_MAIL_RECOVER_BODY};
  // The control's id is also the id of its tip in the string table, so a control added to this
  // list needs a string with the same number. The two service options below have string ids of
  // their own.
  for (int id : kTipped) AttachTooltip(tooltip, dialog, id, id);
  if (!kTrayBuild) {
    AttachTooltip(tooltip, dialog, IDC_MAIL_SYS_ERR_MAIL, IDS_TIP_SYS_ERR_MAIL);
    AttachTooltip(tooltip, dialog, IDC_MAIL_START_MAIL, IDS_TIP_START_MAIL);
  }

  // The range limits the spin buttons alone; a typed 70000 stays in the field until
  // ValidateMailForm deals with it.
  SetSpinRange(dialog, IDC_MAIL_SMTP_PORT_SPIN, 0, 65535);
  SetSpinRange(dialog, IDC_MAIL_POP_PORT_SPIN, 0, 65535);

  // The position in this list is the stored MailType: 0 plain SMTP, 1 POP before SMTP. Another
  // order would change the meaning of settings already saved.
  SendDlgItemMessageA(dialog, IDC_MAIL_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("通常"));
  SendDlgItemMessageA(dialog, IDC_MAIL_TYPE, CB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>("POP before SMTP"));
  // In the order of the stored values: 0 none, 1 upgraded on the standard
  // port, 2 TLS from the first byte.
  for (const char* item : {"なし", "STARTTLS", "SSL/TLS"})
    SendDlgItemMessageA(dialog, IDC_MAIL_SMTP_SECURITY, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(item));
  for (const char* item : {"なし", "STLS", "SSL/TLS"})
    SendDlgItemMessageA(dialog, IDC_MAIL_POP_SECURITY, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(item));

  std::string unreadable;
  LoadMailSettings(work, &unreadable);
  if (!unreadable.empty()) {
    // Said at once: an empty field here is not the stored password.
    std::string text = "保存されているパスワード (" + unreadable +
                       ") を読み出せません。\n"
                       "別のコンピュータや別のユーザーで保存された設定か、値が壊れています。\n"
                       "パスワードを入力し直して保存してください"
                       " (空のまま保存すると、保存されている値はそのまま残ります)。";
    ShowBox(dialog, text.c_str(), kCaption, MB_OK | MB_ICONWARNING);
  }

  // A stored connection value no send may use is shown at once: its list
  // stays blank (or its port as stored) until it is chosen anew.
  SettingFault fault;
  if (FindMailSettingFault(work, true, fault)) {
    char stored[kTextCap];
    ReadIniText(fault.Key, "", stored, sizeof stored);
    std::string text = DescribeSettingFault(fault, stored) +
                       "。\nこの値ではメールを送りません。正しい値を選び直して保存してください。";
    ShowBox(dialog, text.c_str(), kCaption, MB_OK | MB_ICONWARNING);
  }

  SetDlgItemTextA(dialog, IDC_MAIL_TO1, work.MailSend[0]);
  SetDlgItemTextA(dialog, IDC_MAIL_TITLE, work.MailTitle);
  SetDlgItemTextA(dialog, IDC_MAIL_BODY, work.MailBody);
  SetDlgItemTextA(dialog, IDC_MAIL_FROM, work.MailFrom);
  SetDlgItemTextA(dialog, IDC_MAIL_TO2, work.MailSend[1]);
  SetDlgItemTextA(dialog, IDC_MAIL_TO3, work.MailSend[2]);
  SetDlgItemTextA(dialog, IDC_MAIL_SMTP_SERVER, work.SmtpSrv);
  SetDlgItemInt(dialog, IDC_MAIL_SMTP_PORT, work.SmtpPort, FALSE);
  SetDlgItemTextA(dialog, IDC_MAIL_USER, work.MailUser);
  SetDlgItemTextA(dialog, IDC_MAIL_PASSWORD, work.MailPass);
  // MailType is unsigned, so 0 and 1 select their entry and anything higher clears the selection.
  // CB_SETCURSEL sends the dialog no notification, so EnablePopFields has to be called here as
  // well as in OnMailType.
  WPARAM index = work.MailType <= 1 ? work.MailType : static_cast<WPARAM>(-1);
  SendDlgItemMessageA(dialog, IDC_MAIL_TYPE, CB_SETCURSEL, index, 0);
  EnablePopFields(dialog, work.MailType != 0);
  if (!kTrayBuild) {
    CheckDlgButton(dialog, IDC_MAIL_SYS_ERR_MAIL, work.SysErrMail ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MAIL_START_MAIL, work.StartMail ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MAIL_TIME_MAIL, work.TimeMail ? BST_CHECKED : BST_UNCHECKED);
  }
  SetDlgItemTextA(dialog, IDC_MAIL_POP_SERVER, work.PopSrv);
  SetDlgItemInt(dialog, IDC_MAIL_POP_PORT, work.PopPort, FALSE);
  SelectIndex(dialog, IDC_MAIL_SMTP_SECURITY, work.SmtpSecurity, 3);
  CheckDlgButton(dialog, IDC_MAIL_SMTP_AUTH, work.SmtpAuth ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextA(dialog, IDC_MAIL_SMTP_USER, work.SmtpUser);
  SetDlgItemTextA(dialog, IDC_MAIL_SMTP_PASSWORD, work.SmtpPass);
  SelectIndex(dialog, IDC_MAIL_POP_SECURITY, work.PopSecurity, 3);
  // CheckDlgButton sends no click notification, so the enabling that goes with the box is set by
  // hand; the same holds for OnRecoverMail below.
  OnSmtpAuth(dialog);
  CheckDlgButton(dialog, IDC_MAIL_RECOVER, work.RecoverMail ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextA(dialog, IDC_MAIL_RECOVER_TITLE, work.RecoverTitle);
  SetDlgItemTextA(dialog, IDC_MAIL_RECOVER_BODY, work.RecoverBody);
  OnRecoverMail(dialog);

  // Filling the recipients runs their change actions; run them once more
  // so the enabling holds whatever the edit controls notify.
  OnFirstRecipient(dialog, work);
  if (work.MailSend[1][0] != '\0') OnSecondRecipient(dialog, work);
}

// Reads the controls without judging them, apart from the byte cuts made by ReadDlgText. Disabled
// fields are read as well, so the entries of a switched-off login or recovery mail also reach
// ValidateMailForm.
MailForm ReadMailForm(HWND dialog) {
  MailForm form;
  form.MailSend1 = ReadDlgText(dialog, IDC_MAIL_TO1, kTextCap);
  form.MailTitle = ReadDlgText(dialog, IDC_MAIL_TITLE, kTextCap);
  form.Body = ReadDlgText(dialog, IDC_MAIL_BODY, kMailBodyCap);
  form.MailFrom = ReadDlgText(dialog, IDC_MAIL_FROM, kTextCap);
  form.MailSend2 = ReadDlgText(dialog, IDC_MAIL_TO2, kTextCap);
  form.MailSend3 = ReadDlgText(dialog, IDC_MAIL_TO3, kTextCap);
  form.SmtpSrv = ReadDlgText(dialog, IDC_MAIL_SMTP_SERVER, kTextCap);
  // An empty field, or one without a number, reads as 0, which ValidateMailForm accepts as the
  // standard port.
  form.SmtpPort = ReadDlgNumber(dialog, IDC_MAIL_SMTP_PORT);
  LRESULT index = SendDlgItemMessageA(dialog, IDC_MAIL_TYPE, CB_GETCURSEL, 0, 0);
  form.MailTypeIndex = index == CB_ERR ? -1 : static_cast<int>(index);
  form.MailUser = ReadDlgText(dialog, IDC_MAIL_USER, kTextCap);
  form.MailPass = ReadDlgText(dialog, IDC_MAIL_PASSWORD, kTextCap);
  form.PopSrv = ReadDlgText(dialog, IDC_MAIL_POP_SERVER, kTextCap);
  form.PopPort = ReadDlgNumber(dialog, IDC_MAIL_POP_PORT);
  form.SmtpSecurityIndex = SelectedIndex(dialog, IDC_MAIL_SMTP_SECURITY);
  form.SmtpAuth = IsChecked(dialog, IDC_MAIL_SMTP_AUTH) != 0;
  form.SmtpUser = ReadDlgText(dialog, IDC_MAIL_SMTP_USER, kTextCap);
  form.SmtpPass = ReadDlgText(dialog, IDC_MAIL_SMTP_PASSWORD, kTextCap);
  form.PopSecurityIndex = SelectedIndex(dialog, IDC_MAIL_POP_SECURITY);
  form.RecoverMail = IsChecked(dialog, IDC_MAIL_RECOVER) != 0;
  form.RecoverTitle = ReadDlgText(dialog, IDC_MAIL_RECOVER_TITLE, kTextCap);
  form.RecoverBody = ReadDlgText(dialog, IDC_MAIL_RECOVER_BODY, kMailBodyCap);
  return form;
}

// Shared by saving and test sending. Returns 1 with the checked entries in work, or 0 once the
// user has been told; the entries that passed before the refused one are then already in work.
int CheckMailDialog(HWND dialog, MonitorSettings& work) {
  MailForm form = ReadMailForm(dialog);
  FieldError error;
  int ok = ValidateMailForm(form, work, error);
  // The form's password copies are no longer needed once ValidateMailForm returns. They are wiped
  // before the error box, which would otherwise keep them in memory for as long as it stays open;
  // the copies in work remain.
  SecureZeroMemory(&form.MailPass[0], form.MailPass.size());
  if (!form.SmtpPass.empty()) SecureZeroMemory(&form.SmtpPass[0], form.SmtpPass.size());
  if (!ok) ShowFieldError(dialog, kCaption, error);
  return ok;
}

void SaveMailDialog(HWND dialog, MonitorSettings& work) {
  if (!CheckMailDialog(dialog, work)) return;
  // These boxes are read after the check has passed, so a refused entry leaves the three flags in
  // work as they were.
  if (!kTrayBuild) {
    work.SysErrMail = IsChecked(dialog, IDC_MAIL_SYS_ERR_MAIL);
    work.StartMail = IsChecked(dialog, IDC_MAIL_START_MAIL);
    work.TimeMail = IsChecked(dialog, IDC_MAIL_TIME_MAIL);
  }
  // A refusal (a file, or a password that cannot be sealed) keeps the
  // dialog open with nothing saved.
  if (!SaveSettings(dialog, kCaption,
                    [&work](SettingsSave& save) { return StageMailSettings(save, work); }))
    return;
  EndDialog(dialog, 1);
}

// Gets the control id without the notification code, so a field's action can also run on focus or
// drop-down notices. The actions for fields and check boxes therefore work from the present state
// of the controls, and running one twice gives the same result.
void OnMailCommand(HWND dialog, MonitorSettings& work, int id) {
  switch (id) {
    case IDOK:
      SaveMailDialog(dialog, work);
      break;
    case IDCANCEL:
      EndDialog(dialog, 2);
      break;
    case IDC_MAIL_TO1:
      OnFirstRecipient(dialog, work);
      break;
    case IDC_MAIL_TO2:
      OnSecondRecipient(dialog, work);
      break;
    case IDC_MAIL_TEST_SEND:
      // The test mail uses the entries as they stand in the dialog, checked but not saved.
      if (CheckMailDialog(dialog, work)) TestMailSender(work, dialog);
      break;
    case IDC_MAIL_TYPE:
      OnMailType(dialog, work);
      break;
    case IDC_MAIL_SMTP_AUTH:
      OnSmtpAuth(dialog);
      break;
    case IDC_MAIL_RECOVER:
      OnRecoverMail(dialog);
      break;
    default:
      break;
  }
}

}  // namespace

// ReadSettingKeys runs first, because the PopPort test may then overrule the RecoverMail it
// loaded. The default of 99999 in that test lies above 65535, the highest port ValidateMailForm
// lets through, so a port saved by the dialog is not taken for a missing one.
void LoadMailSettings(MonitorSettings& work, std::string* unreadable) {
  ReadSettingKeys(kMailDialogKeys, kMailDialogKeyCount, SettingDefaults::Dialog, work, nullptr,
                  unreadable);
  // Every save of this dialog writes PopPort: without it the mail settings
  // are made anew, and the recovery mail is offered on. Settings saved
  // before it existed keep it off until the administrator turns it on.
  if (ReadIniUnsigned("PopPort", "99999") == kUnsetPopPort) work.RecoverMail = 1;
  ReadBodyFile(kMailBodyFile, kDefaultBodyText, work.MailBody, kMailBodyCap);
  ReadBodyFile(kRecoverBodyFile, kDefaultRecoverBody, work.RecoverBody, kMailBodyCap);
}

// Stops at the first failure and does not commit; that is left to the caller, as WriteMailSettings
// does after a true result.
bool StageMailSettings(SettingsSave& save, const MonitorSettings& work) {
  if (!save.Keys(kMailDialogKeys, kMailDialogKeyCount, work, nullptr)) return false;
  if (!save.Body(kMailBodyFile, work.MailBody)) return false;
  // The recovery body joins the files only once it is used or edited, so
  // that saving older settings as they are adds no file.
  char path[MAX_PATH];
  // An existing file is staged even with the default text; otherwise a body set back to the
  // default would leave the old one in the file. With no file, RecoverMail 0 and the default body,
  // nothing is staged here and the result is still true.
  bool exists = BodyFilePath(kRecoverBodyFile, path, sizeof path) &&
                GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  if (exists || work.RecoverMail != 0 || std::strcmp(work.RecoverBody, kDefaultRecoverBody) != 0)
    return save.Body(kRecoverBodyFile, work.RecoverBody);
  return true;
}

int WriteMailSettings(const MonitorSettings& work) {
  SettingsSave save;
  return StageMailSettings(save, work) && save.Commit() ? 1 : 0;
}

INT_PTR CALLBACK MailSettingsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      if (MonitorSettings* work = WorkOf(dialog)) InitMailDialog(dialog, *work);
      return 0;
    case WM_COMMAND:
      if (MonitorSettings* work = WorkOf(dialog)) OnMailCommand(dialog, *work, LOWORD(wParam));
      return 0;
    default:
      return 0;
  }
}

int ShowMailSettingsDialog(HWND owner, MonitorSettings& work) {
  InitDialogControls();
  // Passing the address of work is enough, because DialogBoxParamA does not return until the
  // dialog has ended. The result is the number given to EndDialog, or 0 or -1 from DialogBoxParamA
  // itself when the dialog cannot be run.
  return static_cast<int>(DialogBoxParamA(DialogInstance(), MAKEINTRESOURCEA(IDD_MAIL_SETTINGS),
                                          owner, MailSettingsDialog,
                                          reinterpret_cast<LPARAM>(&work)));
}

}  // namespace kestrelon
