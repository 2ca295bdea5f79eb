// The main settings dialog (template 101): hosts, interval, time-out,
// retries, the notices, the log file and the daily check-time window. It
// opens the mail and message dialogs on the same working copy.
#pragma once

#include <windows.h>

#include <string>

#include "core/settings.h"

namespace kestrelon {

// Runs the dialog modally (owner may be none) and returns when it closes;
// the result is 2 after a save and after a cancel alike. opened, when
// given, holds the dialog's window while it is open and nullptr after.
// saved, when given, tells whether anything was written: the main dialog
// saved, or the mail or message dialog did before a cancel.
int ShowMainSettingsDialog(HWND owner, HWND* opened = nullptr, bool* saved = nullptr);

INT_PTR CALLBACK MainSettingsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The keys the dialog shows, read with the defaults it shows for missing
// keys; hostName has kTextCap bytes. unreadable, when given, names a
// stored webhook URL that cannot be unsealed (see ReadSettingKeys).
void LoadMainSettings(MonitorSettings& work, char* hostName, std::string* unreadable = nullptr);

// Writes the dialog's keys in their fixed order; 1 when the file was
// replaced.
int WriteMainSettings(const MonitorSettings& work, const char* hostName);

}  // namespace kestrelon
