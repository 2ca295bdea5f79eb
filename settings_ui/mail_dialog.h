// The mail settings dialog (template 102), opened from the main dialog on
// its working copy: sender, recipients, subject and body, the SMTP and POP
// servers and, in the service build, the service mail options.
#pragma once

#include <windows.h>

#include "core/settings.h"
#include "core/seams.h"  // TestMailSender

namespace kestrelon {

// Runs the dialog modally on work; 1 after a save, 2 after a cancel.
int ShowMailSettingsDialog(HWND owner, MonitorSettings& work);

INT_PTR CALLBACK MailSettingsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog's keys and the body file, with the dialog's defaults.
void LoadMailSettings(MonitorSettings& work);

// Writes the dialog's keys in their fixed order, MailPass protected, then
// the body file. Returns 0, writing nothing, when the password cannot be
// protected.
int WriteMailSettings(const MonitorSettings& work);

}  // namespace kestrelon
