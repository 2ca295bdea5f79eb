// How the dialogs save: every file through one SettingsSave, a refusal
// shown with the file and the system's reason, and, in the tray edition
// run without administrator rights, the offer to save with them.
#pragma once

#include <windows.h>

#include <functional>

#include "core/settings.h"

namespace kestrelon {

// Stages a dialog's files into the save it is given; false after a
// failure (the save tells which).
using StageFn = std::function<bool(SettingsSave& save)>;

// Saves what stage stages. Returns true when every file was replaced. A
// refusal is shown in a box owned by owner with caption: the file, the
// system's reason, and that nothing was saved. In the tray edition, when
// the refusal is a denied access and the process has no administrator
// rights, the box asks whether to save with them; on Yes the files are
// staged into a folder of their own and an elevated copy of the program
// puts them in place (InstallStagedSettings), so the passwords are still
// sealed for the user who runs the tray.
bool SaveSettings(HWND owner, const char* caption, const StageFn& stage);

// The box of a refused save.
void ShowSaveFailure(HWND owner, const char* caption, const WriteFailure& failure);

// The switch of the tray program that puts staged settings in place, and
// its work: copies the settings files found in directory (only the known
// names) into the Windows directory as one save. Returns 1 on success; a
// refusal is shown in a box.
constexpr char kInstallSettingsSwitch[] = "/install-settings";
int InstallStagedSettings(const char* directory);

// The real calls behind ElevationSeams.
bool ProcessIsElevated();
BOOL RunThisProgramElevated(const char* parameters, DWORD* exitCode);

}  // namespace kestrelon
