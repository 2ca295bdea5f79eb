// The mail dialog's test send: one mail with the values on screen, through
// the mail client the monitor uses.
#pragma once

#include <windows.h>

#include "core/settings.h"

namespace kestrelon {

// settings holds the mail dialog's checked values (MailPass as typed) and
// the main dialog's notice and log switches; owner is the mail dialog.
// Tells the user the outcome; returns 1 when the mail went out.
int SendTestMail(const MonitorSettings& settings, HWND owner);

}  // namespace kestrelon
