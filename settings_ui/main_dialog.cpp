#include "settings_ui/main_dialog.h"

#include <commctrl.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/seams.h"
#include "core/settings_table.h"
#include "notify/text_util.h"
#include "core/variant.h"
#include "resources/resource.h"
#include "settings_ui/choosers.h"
#include "settings_ui/dialog_util.h"
#include "settings_ui/mail_dialog.h"
#include "settings_ui/main_form.h"
#include "settings_ui/message_dialog.h"
#include "settings_ui/save_flow.h"
#include "settings_ui/time_slider.h"
#include "settings_ui/webhook_ui.h"

namespace kestrelon {

namespace {

constexpr char kCaption[] = "Kestrelon の設定";

// The working copy the three dialogs share, and the host list, which the
// settings record does not hold.
struct MainDialogState {
  MonitorSettings Work;
  char HostName[kTextCap];
  // Tray edition: the HostName value as stored and the one host the field
  // shows of it. A list stays stored as it is unless the field is edited.
  char StoredHosts[kTextCap];
  char ShownHost[kTextCap];
  HWND* Opened;  // told the dialog's window while it is open
  bool Saved;    // a dialog of the three wrote the settings
  // A webhook URL is stored that this program cannot unseal: an empty
  // field keeps it.
  bool UrlUnreadable;
  // A webhook test is under way: the dialog's messages are handled while
  // it waits, but no command starts anything.
  bool Testing;
};

// The webhook group's controls that follow its check box.
constexpr int kWebhookControls[] = {IDC_MAIN_WEBHOOK_URL, IDC_MAIN_WEBHOOK_BODY,
                                    IDC_MAIN_WEBHOOK_TEST};

// The fields that follow the slider, and the slider itself.
constexpr int kTimeControls[] = {IDC_MAIN_START_HOUR,  IDC_MAIN_START_MINUTE, IDC_MAIN_END_HOUR,
                                 IDC_MAIN_END_MINUTE,  IDC_MAIN_THUMB_HOUR,   IDC_MAIN_THUMB_MINUTE,
                                 IDC_MAIN_SLIDER};

MainDialogState* StateOf(HWND dialog) {
  return reinterpret_cast<MainDialogState*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// Puts the held window on the slider (or the whole day when the mode is
// "all times") and enables the time controls accordingly.
void ShowTimeWindow(HWND dialog, const MonitorSettings& work) {
  HWND slider = GetDlgItem(dialog, IDC_MAIN_SLIDER);
  bool windowed = work.SetTime != 0;
  if (windowed) {
    int rangeMin = static_cast<int>(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0));
    int start = TimeToSliderPosition(work.TimeH1, work.TimeM1, rangeMin);
    int end = TimeToSliderPosition(work.TimeH2, work.TimeM2, rangeMin);
    SendMessageA(slider, TBM_SETPOS, TRUE, start);
    SendMessageA(slider, TBM_SETSELSTART, TRUE, start);
    SendMessageA(slider, TBM_SETSELEND, TRUE, end);
  } else {
    SendMessageA(slider, TBM_SETPOS, TRUE, 0);
    SendMessageA(slider, TBM_SETSEL, TRUE, MAKELPARAM(0, kSliderScale.Max));
  }
  for (int id : kTimeControls) EnableControl(dialog, id, windowed);
}

// The mode of the checked radio button; the held mode when none is.
void TakeTimeMode(HWND dialog, MonitorSettings& work) {
  if (IsChecked(dialog, IDC_MAIN_ALL_TIMES))
    work.SetTime = 0;
  else if (IsChecked(dialog, IDC_MAIN_FORBIDDEN_TIMES))
    work.SetTime = 1;
  else if (IsChecked(dialog, IDC_MAIN_CHECK_TIMES))
    work.SetTime = 2;
}

void InitMainDialog(HWND dialog, MainDialogState& state) {
  MonitorSettings& work = state.Work;
  HWND tooltip = CreateDialogTooltips(dialog);
  InstallTimeRangeSlider(GetDlgItem(dialog, IDC_MAIN_SLIDER));

  AttachTooltip(tooltip, dialog, IDC_MAIN_INTERVAL, IDS_TIP_INTERVAL);
  AttachTooltip(tooltip, dialog, IDC_MAIN_HOSTS, IDS_TIP_HOSTS);
  AttachTooltip(tooltip, dialog, IDC_MAIN_TIMEOUT, IDS_TIP_TIMEOUT);
  AttachTooltip(tooltip, dialog, IDC_MAIN_RETRY, IDS_TIP_RETRY);
  AttachTooltip(tooltip, dialog, IDC_MAIN_SEND_MAIL, IDS_TIP_SEND_MAIL);
  AttachTooltip(tooltip, dialog, IDC_MAIN_MSG_BOX, IDS_TIP_MSG_BOX);
  AttachTooltip(tooltip, dialog, IDC_MAIN_MSG_SRV, IDS_TIP_MSG_SRV);
  AttachTooltip(tooltip, dialog, IDC_MAIN_LOG, IDS_TIP_LOG);
  AttachTooltip(tooltip, dialog, IDC_MAIN_WEBHOOK, IDS_TIP_WEBHOOK);
  AttachTooltip(tooltip, dialog, IDC_MAIN_WEBHOOK_URL, IDS_TIP_WEBHOOK_URL);
  AttachTooltip(tooltip, dialog, IDC_MAIN_WEBHOOK_BODY, IDS_TIP_WEBHOOK_BODY);
  AttachTooltip(tooltip, dialog, IDC_MAIN_WEBHOOK_TEST, IDS_TIP_WEBHOOK_TEST);

  std::string unreadable;
  LoadMainSettings(work, state.HostName, &unreadable);
  state.UrlUnreadable = !unreadable.empty();
  if (state.UrlUnreadable) {
    // Said at once, as the mail dialog says it of its passwords: an empty
    // field here is not the stored URL.
    ShowBox(dialog,
            "保存されている Webhook の URL (WebhookUrl) を読み出せません。\n"
            "別のコンピュータや別のユーザーで保存された設定か、値が壊れています。\n"
            "URL を入力し直して保存してください"
            " (空のまま保存すると、保存されている値はそのまま残ります)。",
            kCaption, MB_OK | MB_ICONWARNING);
  }
  // The fields take no more than their keys hold, so nothing is cut
  // without a word when the dialog saves.
  SendDlgItemMessageA(dialog, IDC_MAIN_HOSTS, EM_LIMITTEXT, kTextCap - 1, 0);
  SendDlgItemMessageA(dialog, IDC_MAIN_LOG_FILE, EM_LIMITTEXT, kPathCap - 1, 0);
  if (!kTrayBuild) SendDlgItemMessageA(dialog, IDC_MAIN_EXEC_FILE, EM_LIMITTEXT, kPathCap - 1, 0);
  SendDlgItemMessageA(dialog, IDC_MAIN_WEBHOOK_URL, EM_LIMITTEXT, kTextCap - 1, 0);
  ShowTimeWindow(dialog, work);

  EnableControl(dialog, IDC_MAIN_MESSAGE_SETUP, work.MsgSrv != 0);
  EnableControl(dialog, IDC_MAIN_LOG_BROWSE, work.Log != 0);
  EnableControl(dialog, IDC_MAIN_LOG_FILE, work.Log != 0);
  EnableControl(dialog, IDC_MAIN_ERR_LOG, work.Log != 0);
  EnableControl(dialog, IDC_MAIN_ERR_MSG, work.MsgBox != 0);
  if (!kTrayBuild && work.Exec) {
    EnableControl(dialog, IDC_MAIN_EXEC_BROWSE, true);
    EnableControl(dialog, IDC_MAIN_EXEC_FILE, true);
  }

  SetSpinRange(dialog, IDC_MAIN_INTERVAL_SPIN, SettingMin("CheckCount"), SettingMax("CheckCount"));
  SetSpinRange(dialog, IDC_MAIN_TIMEOUT_SPIN, SettingMin("TimeOut"), SettingMax("TimeOut"));
  SetSpinRange(dialog, IDC_MAIN_RETRY_SPIN, SettingMin("Retry"), SettingMax("Retry"));

  SetDlgItemInt(dialog, IDC_MAIN_INTERVAL, work.CheckCount, FALSE);
  SetDlgItemInt(dialog, IDC_MAIN_TIMEOUT, work.TimeOut, FALSE);
  SetDlgItemInt(dialog, IDC_MAIN_RETRY, work.Retry, FALSE);
  SetDlgItemInt(dialog, IDC_MAIN_START_HOUR, work.TimeH1, FALSE);
  SetDlgItemInt(dialog, IDC_MAIN_START_MINUTE, work.TimeM1, FALSE);
  SetDlgItemInt(dialog, IDC_MAIN_END_HOUR, work.TimeH2, FALSE);
  SetDlgItemInt(dialog, IDC_MAIN_END_MINUTE, work.TimeM2, FALSE);
  if (kTrayBuild) {
    CopyText(state.StoredHosts, kTextCap, state.HostName);
    FirstHostOf(state.HostName, state.ShownHost, kTextCap);
    SetDlgItemTextA(dialog, IDC_MAIN_HOSTS, state.ShownHost);
  } else {
    SetDlgItemTextA(dialog, IDC_MAIN_HOSTS, state.HostName);
  }
  SetDlgItemTextA(dialog, IDC_MAIN_LOG_FILE, work.LogFileName);
  if (!kTrayBuild) SetDlgItemTextA(dialog, IDC_MAIN_EXEC_FILE, work.ExecFile);
  SetDlgItemTextA(dialog, IDC_MAIN_WEBHOOK_URL, work.WebhookUrl);
  CheckDlgButton(dialog, IDC_MAIN_WEBHOOK, work.Webhook ? BST_CHECKED : BST_UNCHECKED);
  for (int id : kWebhookControls) EnableControl(dialog, id, work.Webhook != 0);

  CheckDlgButton(dialog, IDC_MAIN_SEND_MAIL, work.SendMail ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_MAIN_MSG_BOX, work.MsgBox ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_MAIN_MSG_SRV, work.MsgSrv ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_MAIN_LOG, work.Log ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_MAIN_ERR_MSG, work.ErrMsg ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_MAIN_ERR_LOG, work.ErrLog ? BST_CHECKED : BST_UNCHECKED);
  if (!kTrayBuild) CheckDlgButton(dialog, IDC_MAIN_EXEC, work.Exec ? BST_CHECKED : BST_UNCHECKED);

  // A mode the dialog does not know checks no radio button.
  if (work.SetTime <= 2)
    CheckDlgButton(dialog, IDC_MAIN_ALL_TIMES + static_cast<int>(work.SetTime), BST_CHECKED);

  if (work.SendMail) EnableControl(dialog, IDC_MAIN_MAIL_SETUP, true);
}

MainForm ReadMainForm(HWND dialog) {
  MainForm form;
  form.Hosts = ReadDlgText(dialog, IDC_MAIN_HOSTS, kTextCap);
  form.CheckCount = ReadDlgNumber(dialog, IDC_MAIN_INTERVAL);
  form.TimeOut = ReadDlgNumber(dialog, IDC_MAIN_TIMEOUT);
  form.Retry = ReadDlgNumber(dialog, IDC_MAIN_RETRY);
  form.SendMail = IsChecked(dialog, IDC_MAIN_SEND_MAIL);
  form.MsgBox = IsChecked(dialog, IDC_MAIN_MSG_BOX);
  form.MsgSrv = IsChecked(dialog, IDC_MAIN_MSG_SRV);
  form.Log = IsChecked(dialog, IDC_MAIN_LOG);
  form.ErrMsg = IsChecked(dialog, IDC_MAIN_ERR_MSG);
  form.ErrLog = IsChecked(dialog, IDC_MAIN_ERR_LOG);
  if (!kTrayBuild) {
    form.Exec = IsChecked(dialog, IDC_MAIN_EXEC);
    form.ExecFile = ReadDlgText(dialog, IDC_MAIN_EXEC_FILE, kPathCap);
  }
  form.LogFileName = ReadDlgText(dialog, IDC_MAIN_LOG_FILE, kPathCap);
  if (IsChecked(dialog, IDC_MAIN_ALL_TIMES))
    form.TimeMode = 0;
  else if (IsChecked(dialog, IDC_MAIN_FORBIDDEN_TIMES))
    form.TimeMode = 1;
  else if (IsChecked(dialog, IDC_MAIN_CHECK_TIMES))
    form.TimeMode = 2;
  form.TimeH1 = ReadDlgNumber(dialog, IDC_MAIN_START_HOUR);
  form.TimeH2 = ReadDlgNumber(dialog, IDC_MAIN_END_HOUR);
  form.TimeM1 = ReadDlgNumber(dialog, IDC_MAIN_START_MINUTE);
  form.TimeM2 = ReadDlgNumber(dialog, IDC_MAIN_END_MINUTE);
  form.Webhook = IsChecked(dialog, IDC_MAIN_WEBHOOK) != 0;
  form.WebhookUrl = ReadDlgText(dialog, IDC_MAIN_WEBHOOK_URL, kTextCap);
  return form;
}

void SaveMainDialog(HWND dialog, MainDialogState& state) {
  MainForm form = ReadMainForm(dialog);
  uint32_t storedPopPort = ReadIniUnsigned("PopPort", "99999");  // the never-saved sentinel
  form.StoredUrlUnreadable = state.UrlUnreadable;
  FieldError error;
  int ok = ValidateMainForm(form, storedPopPort, state.Work, state.HostName, error);
  if (!form.WebhookUrl.empty()) SecureZeroMemory(&form.WebhookUrl[0], form.WebhookUrl.size());
  if (!ok) {
    ShowFieldError(dialog, kCaption, error);
    return;
  }
  // The field still shows the first host of a stored list: keep the list.
  if (kTrayBuild && std::strcmp(state.HostName, state.ShownHost) == 0)
    CopyText(state.HostName, kTextCap, state.StoredHosts);
  // A refusal has been shown; the dialog stays open and nothing counts as
  // saved, so no restart is offered for it.
  const MonitorSettings& work = state.Work;
  const char* hosts = state.HostName;
  if (!SaveSettings(dialog, kCaption, [&work, hosts](SettingsSave& save) {
        return save.Keys(kMainDialogKeys, kMainDialogKeyCount, work, hosts);
      }))
    return;
  state.Saved = true;
  EndDialog(dialog, 2);
}

// "テスト送信": the URL in the field, checked as "設定" checks it, and the
// log settings the dialog shows now.
void TestWebhook(HWND dialog) {
  WebhookTest test;
  test.Url = ReadDlgText(dialog, IDC_MAIN_WEBHOOK_URL, kTextCap);
  FieldError error;
  if (!CheckWebhookUrl(test.Url, error)) {
    ShowFieldError(dialog, kCaption, error);
  } else {
    // The body names the first host of the field, marked as a test.
    std::vector<std::string> hosts =
        SplitHostNames(ReadDlgText(dialog, IDC_MAIN_HOSTS, kTextCap).c_str());
    test.Host = "【テスト】" + (hosts.empty() ? std::string("Kestrelon") : hosts.front());
    test.ErrLog = IsChecked(dialog, IDC_MAIN_ERR_LOG) != 0;
    test.LogFile = ReadDlgText(dialog, IDC_MAIN_LOG_FILE, kPathCap);
    SendTestWebhook(test, dialog);
  }
  if (!test.Url.empty()) SecureZeroMemory(&test.Url[0], test.Url.size());
}

void CompleteLogFileField(HWND dialog) {
  std::string name = ReadDlgText(dialog, IDC_MAIN_LOG_FILE, kTextCap);
  if (CompleteLogFileName(name)) SetDlgItemTextA(dialog, IDC_MAIN_LOG_FILE, name.c_str());
}

void OnMainCommand(HWND dialog, MainDialogState& state, int id, int code) {
  MonitorSettings& work = state.Work;
  if (state.Testing) return;
  switch (id) {
    case IDOK:
      SaveMainDialog(dialog, state);
      break;
    case IDCANCEL:
      EndDialog(dialog, 2);
      break;
    case IDC_MAIN_LOG_FILE:
      if (code == EN_KILLFOCUS) CompleteLogFileField(dialog);
      break;
    case IDC_MAIN_MAIL_SETUP:
      if (ShowMailSettingsDialog(dialog, work) == 1) state.Saved = true;
      break;
    case IDC_MAIN_LOG_BROWSE:
      BrowseLogFolder(dialog);
      break;
    case IDC_MAIN_MESSAGE_SETUP:
      if (ShowMessageSettingsDialog(dialog, work) == 1) state.Saved = true;
      break;
    case IDC_MAIN_EXEC_BROWSE:
      if (!kTrayBuild) BrowseProgramFile(dialog);
      break;
    case IDC_MAIN_SEND_MAIL:
      work.SendMail = IsChecked(dialog, id);
      EnableControl(dialog, IDC_MAIN_MAIL_SETUP, work.SendMail != 0);
      break;
    case IDC_MAIN_MSG_BOX:
      work.MsgBox = IsChecked(dialog, id);
      EnableControl(dialog, IDC_MAIN_ERR_MSG, work.MsgBox != 0);
      break;
    case IDC_MAIN_MSG_SRV:
      work.MsgSrv = IsChecked(dialog, id);
      EnableControl(dialog, IDC_MAIN_MESSAGE_SETUP, work.MsgSrv != 0);
      break;
    case IDC_MAIN_LOG:
      work.Log = IsChecked(dialog, id);
      EnableControl(dialog, IDC_MAIN_LOG_BROWSE, work.Log != 0);
      EnableControl(dialog, IDC_MAIN_LOG_FILE, work.Log != 0);
      EnableControl(dialog, IDC_MAIN_ERR_LOG, work.Log != 0);
      break;
    case IDC_MAIN_ALL_TIMES:
    case IDC_MAIN_FORBIDDEN_TIMES:
    case IDC_MAIN_CHECK_TIMES:
      TakeTimeMode(dialog, work);
      ShowTimeWindow(dialog, work);
      break;
    case IDC_MAIN_WEBHOOK: {
      bool on = IsChecked(dialog, id) != 0;
      for (int control : kWebhookControls) EnableControl(dialog, control, on);
      break;
    }
    case IDC_MAIN_WEBHOOK_BODY:
      ShowWebhookBodyDialog(dialog);
      break;
    case IDC_MAIN_WEBHOOK_TEST:
      state.Testing = true;
      TestWebhook(dialog);
      state.Testing = false;
      break;
    case IDC_MAIN_EXEC:
      if (!kTrayBuild) {
        bool on = IsChecked(dialog, id) != 0;
        EnableControl(dialog, IDC_MAIN_EXEC_BROWSE, on);
        EnableControl(dialog, IDC_MAIN_EXEC_FILE, on);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void LoadMainSettings(MonitorSettings& work, char* hostName, std::string* unreadable) {
  ReadSettingKeys(kMainDialogKeys, kMainDialogKeyCount, SettingDefaults::Dialog, work, hostName,
                  unreadable);
}

int WriteMainSettings(const MonitorSettings& work, const char* hostName) {
  return WriteSettingKeys(kMainDialogKeys, kMainDialogKeyCount, work, hostName);
}

INT_PTR CALLBACK MainSettingsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      if (MainDialogState* state = StateOf(dialog)) {
        if (state->Opened != nullptr) *state->Opened = dialog;
        InitMainDialog(dialog, *state);
      }
      return 0;
    case WM_COMMAND:
      if (MainDialogState* state = StateOf(dialog))
        OnMainCommand(dialog, *state, LOWORD(wParam), HIWORD(wParam));
      return 0;
    default:
      return 0;
  }
}

int ShowMainSettingsDialog(HWND owner, HWND* opened, bool* saved) {
  InitDialogControls();
  // The working copy holds the mail body (256 KiB): too big for the stack.
  std::unique_ptr<MainDialogState> state(new (std::nothrow) MainDialogState());
  if (!state) return 0;
  state->Opened = opened;
  INT_PTR result = DialogBoxParamA(DialogInstance(), MAKEINTRESOURCEA(IDD_MAIN_SETTINGS), owner,
                                   MainSettingsDialog, reinterpret_cast<LPARAM>(state.get()));
  // The mail dialog may have left the passwords in the working copy, and
  // this one the webhook URL, whose path holds the chat service's token.
  SecureZeroMemory(state->Work.MailPass, sizeof state->Work.MailPass);
  SecureZeroMemory(state->Work.SmtpPass, sizeof state->Work.SmtpPass);
  SecureZeroMemory(state->Work.WebhookUrl, sizeof state->Work.WebhookUrl);
  if (opened != nullptr) *opened = nullptr;
  if (saved != nullptr) *saved = state->Saved;
  return static_cast<int>(result);
}

}  // namespace kestrelon
