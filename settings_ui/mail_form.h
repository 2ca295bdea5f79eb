// The checks of the mail settings dialog, shared by "設定" and
// "テスト送信". No Windows calls, so tests call them directly.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "settings_ui/main_form.h"

namespace kestrelon {

// What the mail dialog's controls hold; texts at most 1023 bytes, the body
// at most 262143.
struct MailForm {
  std::string MailSend1, MailTitle, Body, MailFrom, MailSend2, MailSend3, SmtpSrv;
  uint32_t SmtpPort = 0;
  int MailTypeIndex = -1;  // the list's selection, -1 when nothing is selected
  std::string MailUser, MailPass, PopSrv;
  uint32_t PopPort = 0;
  // Encryption and SMTP AUTH; -1 for a list with nothing selected.
  int SmtpSecurityIndex = -1;
  bool SmtpAuth = false;
  std::string SmtpUser, SmtpPass;
  int PopSecurityIndex = -1;
  // The recovery mail: its switch, subject and body.
  bool RecoverMail = false;
  std::string RecoverTitle, RecoverBody;
};

// Moves the form into the working copy in the dialog's order and stops at
// the first empty required field (returns 0 and fills error). With nothing
// selected in the list, MailType keeps the value it was loaded with (one
// that the list does not offer). The password goes into MailPass as typed.
// Then the encryption and AUTH fields: with AUTH on, a user name is
// required; the AUTH password may be empty, as the POP one may. A list
// with nothing selected keeps its key's loaded value.
int ValidateMailForm(const MailForm& form, MonitorSettings& work, FieldError& error);

}  // namespace kestrelon
