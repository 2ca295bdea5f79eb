// The rules of the main settings dialog that need no window: host list
// splitting, validation of the entered values in the dialog's order, the
// completion of the log file name. No Windows calls, so they build
// natively and tests call them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/variant.h"

namespace kestrelon {

// A refused entry: the text of the box and the control that gets the focus.
struct FieldError {
  std::string Text;
  int Control = 0;
};

// What the main dialog's controls hold when "設定" is pressed.
struct MainForm {
  std::string Hosts;  // field 1002, at most 1023 bytes
  uint32_t CheckCount = 0, TimeOut = 0, Retry = 0;
  uint32_t SendMail = 0, MsgBox = 0, MsgSrv = 0, Log = 0, ErrMsg = 0, ErrLog = 0, Exec = 0;
  std::string ExecFile;     // field 1006, at most 259 bytes
  std::string LogFileName;  // field 1005, at most 259 bytes
  int TimeMode = -1;        // 0, 1 or 2 by the checked radio button, -1 when none is
  uint32_t TimeH1 = 0, TimeH2 = 0, TimeM1 = 0, TimeM2 = 0;
  // The webhook group: its switch and the URL as typed (a secret: cleared
  // by the caller once checked). StoredUrlUnreadable: a URL is stored that
  // this program cannot unseal; an empty field then keeps it, as the
  // password fields keep theirs.
  bool Webhook = false;
  std::string WebhookUrl;
  bool StoredUrlUnreadable = false;
};

constexpr size_t kMaxHostNames = 10;

// Host names of a field: split at every run of ",", ";" and " "; leading
// and trailing separators give no name.
std::vector<std::string> SplitHostNames(const char* field);

// Checks the form in the dialog's order, moving each value into the working
// copy (and the host list into hostName, kTextCap bytes) as it goes, and
// stops at the first check that fails (returns 0 and fills error).
// storedPopPort is PopPort as the settings file holds it, read with the
// default kUnsetPopPort. Returns 1 when everything may be saved.
int ValidateServiceMainForm(const MainForm& form, uint32_t storedPopPort, MonitorSettings& work,
                            char* hostName, FieldError& error);
int ValidateTrayMainForm(const MainForm& form, uint32_t storedPopPort, MonitorSettings& work,
                         char* hostName, FieldError& error);

inline int ValidateMainForm(const MainForm& form, uint32_t storedPopPort, MonitorSettings& work,
                            char* hostName, FieldError& error) {
  return kTrayBuild ? ValidateTrayMainForm(form, storedPopPort, work, hostName, error)
                    : ValidateServiceMainForm(form, storedPopPort, work, hostName, error);
}

// The webhook URL as "設定" and "テスト送信" check it: empty, or refused
// by ParseWebhookUrl (http other than to loopback, a user or password, a
// space...). The text never quotes the URL. False with error filled.
bool CheckWebhookUrl(const std::string& url, FieldError& error);

// The log file field when it loses the focus: empty becomes
// "Kestrelon.Log", a name without any "." gets ".Log" (the result stays
// within 1023 bytes). Returns true when the text changed.
bool CompleteLogFileName(std::string& name);

// The log file in a folder chosen by the user: "Kestrelon.log" appended to
// a drive root ("C:\"), "\Kestrelon.log" to any other folder.
std::string LogFileInFolder(const char* folder);

}  // namespace kestrelon
