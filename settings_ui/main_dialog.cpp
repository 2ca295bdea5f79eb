#include "settings_ui/main_dialog.h"

#include <commctrl.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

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
};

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

  LoadMainSettings(work, state.HostName);
  // The fields take no more than their keys hold, so nothing is cut
  // without a word when the dialog saves.
  SendDlgItemMessageA(dialog, IDC_MAIN_HOSTS, EM_LIMITTEXT, kTextCap - 1, 0);
  SendDlgItemMessageA(dialog, IDC_MAIN_LOG_FILE, EM_LIMITTEXT, kPathCap - 1, 0);
  if (!kTrayBuild) SendDlgItemMessageA(dialog, IDC_MAIN_EXEC_FILE, EM_LIMITTEXT, kPathCap - 1, 0);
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
  return form;
}

void SaveMainDialog(HWND dialog, MainDialogState& state) {
  MainForm form = ReadMainForm(dialog);
  uint32_t storedPopPort = ReadIniUnsigned("PopPort", "99999");  // the never-saved sentinel
  FieldError error;
  if (!ValidateMainForm(form, storedPopPort, state.Work, state.HostName, error)) {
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

void CompleteLogFileField(HWND dialog) {
  std::string name = ReadDlgText(dialog, IDC_MAIN_LOG_FILE, kTextCap);
  if (CompleteLogFileName(name)) SetDlgItemTextA(dialog, IDC_MAIN_LOG_FILE, name.c_str());
}

void OnMainCommand(HWND dialog, MainDialogState& state, int id, int code) {
  MonitorSettings& work = state.Work;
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

void LoadMainSettings(MonitorSettings& work, char* hostName) {
  ReadSettingKeys(kMainDialogKeys, kMainDialogKeyCount, SettingDefaults::Dialog, work, hostName);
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
  // The mail dialog may have left the password in the working copy.
  SecureZeroMemory(state->Work.MailPass, sizeof state->Work.MailPass);
  if (opened != nullptr) *opened = nullptr;
  if (saved != nullptr) *saved = state->Saved;
  return static_cast<int>(result);
}

}  // namespace kestrelon
