// The message settings dialog (template 104), opened from the main dialog
// on its working copy: the machine that receives the LAN messenger notice
// and the notice's text.
#pragma once

#include <windows.h>

#include "core/settings.h"

namespace kestrelon {

// Runs the dialog modally on work; 1 after a save, 0 after a cancel.
int ShowMessageSettingsDialog(HWND owner, MonitorSettings& work);

INT_PTR CALLBACK MessageSettingsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kestrelon
