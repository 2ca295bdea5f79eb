// Small facilities the settings dialogs share: tooltips from the string
// table, numeric fields with spin buddies, reading a field's text, and the
// box that refuses an entry.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings_ui/main_form.h"

namespace kestrelon {

// The module the dialogs and their texts are loaded from: the program's.
HINSTANCE DialogInstance();

// Registers the common control classes the templates use (tooltips,
// up-down, trackbar); done before a dialog is created.
void InitDialogControls();

// One tooltip window owned by the dialog, for multi-line texts.
HWND CreateDialogTooltips(HWND dialog);

// Shows string textId of the program as the tip of control controlId.
void AttachTooltip(HWND tooltip, HWND dialog, int controlId, int textId);

// The range a spin steps its numeric field through; typed values are not
// clamped.
void SetSpinRange(HWND dialog, int spinId, int low, int high);

// The text of a control, at most cap - 1 bytes, never ending in half a
// double-byte character.
std::string ReadDlgText(HWND dialog, int id, size_t cap);
void ReadDlgText(HWND dialog, int id, char* out, size_t cap);

// A numeric field as the dialogs read it: unsigned, 0 when it holds no
// number.
uint32_t ReadDlgNumber(HWND dialog, int id);

uint32_t IsChecked(HWND dialog, int id);
void EnableControl(HWND dialog, int id, bool on);

// Tells the user why an entry is refused (OK box owned by the dialog) and
// puts the focus on the control concerned.
void ShowFieldError(HWND dialog, const char* caption, const FieldError& error);

}  // namespace kestrelon
