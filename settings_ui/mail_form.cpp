/*
 * Copies the dialog's entries into the working settings in a fixed order and refuses the first
 * that cannot be saved, naming the control to correct. The checks look at the copy in the
 * settings, so they judge a text as cut to its buffer. On a refusal the entries before the bad one
 * are already copied and the later ones keep their former values; on success error is left
 * untouched.
 */
#include "settings_ui/mail_form.h"

#include "core/settings_table.h"
#include "notify/text_util.h"
#include "resources/resource.h"

namespace kestrelon {

int ValidateMailForm(const MailForm& form, MonitorSettings& work, FieldError& error) {
  CopyText(work.MailSend[0], kTextCap, form.MailSend1.c_str());
  if (work.MailSend[0][0] == '\0') {
    error = {"宛先が未指定です", IDC_MAIL_TO1};
    return 0;
  }
  CopyText(work.MailTitle, kTextCap, form.MailTitle.c_str());
  if (work.MailTitle[0] == '\0') {
    error = {"タイトルが未指定です", IDC_MAIL_TITLE};
    return 0;
  }
  CopyText(work.MailBody, kMailBodyCap, form.Body.c_str());
  if (work.MailBody[0] == '\0') {
    error = {"本文が入力されていません", IDC_MAIL_BODY};
    return 0;
  }
  CopyText(work.MailFrom, kTextCap, form.MailFrom.c_str());
  if (work.MailFrom[0] == '\0') {
    error = {"送信者が未指定です", IDC_MAIL_FROM};
    return 0;
  }
  // Recipients 2 and 3 count as they stand, even while their fields are
  // disabled.
  CopyText(work.MailSend[1], kTextCap, form.MailSend2.c_str());
  CopyText(work.MailSend[2], kTextCap, form.MailSend3.c_str());
  CopyText(work.SmtpSrv, kTextCap, form.SmtpSrv.c_str());
  if (work.SmtpSrv[0] == '\0') {
    error = {"SMTP サーバが未指定です", IDC_MAIL_SMTP_SERVER};
    return 0;
  }
  work.SmtpPort = form.SmtpPort;
  // The value is unsigned and 0 stands for the standard port, so the upper bound is the one test
  // needed.
  if (work.SmtpPort > 65535) {
    error = {"SMTP サーバのポート番号は 1 から 65535 です (0 は標準のポート)", IDC_MAIL_SMTP_PORT};
    return 0;
  }
  // With nothing selected (-1) the held type stays: a stored 5 remains 5, is not 0, and so needs a
  // user name and a POP server.
  if (form.MailTypeIndex >= 0) work.MailType = static_cast<uint32_t>(form.MailTypeIndex);
  CopyText(work.MailUser, kTextCap, form.MailUser.c_str());
  if (work.MailType != 0 && work.MailUser[0] == '\0') {
    error = {"ユーザ名が未指定です", IDC_MAIL_USER};
    return 0;
  }
  CopyText(work.MailPass, kTextCap, form.MailPass.c_str());
  CopyText(work.PopSrv, kTextCap, form.PopSrv.c_str());
  if (work.MailType != 0 && work.PopSrv[0] == '\0') {
    error = {"POP サーバが未指定です", IDC_MAIL_POP_SERVER};
    return 0;
  }
  // An entry of 70000 becomes 110 with MailType 0 and is refused with MailType 1.
  work.PopPort = form.PopPort;
  if (work.PopPort > 65535) {
    // Not used without the POP login: the standard port replaces a value
    // that no send could use.
    if (work.MailType == 0) {
      work.PopPort = 110;
    } else {
      error = {"POP サーバのポート番号は 1 から 65535 です (0 は標準のポート)", IDC_MAIL_POP_PORT};
      return 0;
    }
  }
  // A security the list does not offer (a stored 3, or a text) is never
  // written back: it must be chosen anew.
  if (form.SmtpSecurityIndex >= 0) work.SmtpSecurity = static_cast<uint32_t>(form.SmtpSecurityIndex);
  // A stored 3 with nothing selected is still 3 here and is refused, while choosing the second
  // entry gives 1 and passes. Unlike PopSecurity below, the value is not reset to 0 for plain
  // SMTP, which does use it.
  if (work.SmtpSecurity > 2) {
    error = {"SMTP の暗号化 (SmtpSecurity) に保存されている値は使えません。一覧から選び直してください",
             IDC_MAIL_SMTP_SECURITY};
    return 0;
  }
  work.SmtpAuth = form.SmtpAuth ? 1 : 0;
  CopyText(work.SmtpUser, kTextCap, form.SmtpUser.c_str());
  if (work.SmtpAuth != 0 && work.SmtpUser[0] == '\0') {
    error = {"SMTP 認証のユーザ名が未指定です", IDC_MAIL_SMTP_USER};
    return 0;
  }
  CopyText(work.SmtpPass, kTextCap, form.SmtpPass.c_str());
  if (form.PopSecurityIndex >= 0) work.PopSecurity = static_cast<uint32_t>(form.PopSecurityIndex);
  if (work.PopSecurity > 2) {
    if (work.MailType == 0) {
      work.PopSecurity = 0;  // no POP login: nothing can go out in the clear
    } else {
      error = {"POP の暗号化 (PopSecurity) に保存されている値は使えません。一覧から選び直してください",
               IDC_MAIL_POP_SECURITY};
      return 0;
    }
  }
  work.RecoverMail = form.RecoverMail ? 1 : 0;
  // Title and body are copied even with the recovery mail off, so edits to them are kept; an empty
  // one is refused only while it is on.
  CopyText(work.RecoverTitle, kTextCap, form.RecoverTitle.c_str());
  if (work.RecoverMail != 0 && work.RecoverTitle[0] == '\0') {
    error = {"復旧メールのタイトルが未指定です", IDC_MAIL_RECOVER_TITLE};
    return 0;
  }
  CopyText(work.RecoverBody, kMailBodyCap, form.RecoverBody.c_str());
  if (work.RecoverMail != 0 && work.RecoverBody[0] == '\0') {
    error = {"復旧メールの本文が入力されていません", IDC_MAIL_RECOVER_BODY};
    return 0;
  }
  return 1;
}

}  // namespace kestrelon
