// The mail settings dialog (template 102), opened from the main dialog on
// its working copy: sender, recipients, subject and body, the SMTP and POP
// servers and, in the service build, the service mail options.
#pragma once

#include <windows.h>

#include <string>

#include "core/settings.h"
#include "core/seams.h"  // TestMailSender

namespace kestrelon {

// Runs the dialog modally on work; 1 after a save, 2 after a cancel.
int ShowMailSettingsDialog(HWND owner, MonitorSettings& work);

INT_PTR CALLBACK MailSettingsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog's keys and the body file, with the dialog's defaults. The
// names of stored passwords that cannot be unsealed go to unreadable.
void LoadMailSettings(MonitorSettings& work, std::string* unreadable = nullptr);

// Stages the dialog's keys in their fixed order, the passwords sealed,
// then the body files.
bool StageMailSettings(SettingsSave& save, const MonitorSettings& work);

// The same as one save of its own. Returns 1 when the files were
// replaced; nothing is written when a password cannot be sealed.
int WriteMailSettings(const MonitorSettings& work);

}  // namespace kestrelon
