// The mail settings dialog of the service program, opened for real (on its
// own or from the main dialog) and driven as a user would.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/mail_dialog.h"
#include "settings_ui/main_dialog.h"
#include "support/dialog_driver.h"
#include "support/seams.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

// The driver finds the dialog by this title, so it must match the dialog template's caption to the
// byte, in this source file's own encoding.
constexpr char kCaption[] = "メール設定";
constexpr char kSendBoxCaption[] = "メールの送信";

// Uses "<absent>" as the default, so a missing key can be told from a key with an empty value.
// Several tests rely on that difference to prove that nothing was written.
std::string Key(const char* name) {
  char value[kTextCap];
  ReadIniText(name, "<absent>", value, sizeof value);
  return value;
}

// A password as the service edition stores it: in the secret file.
std::string Secret(const char* name) {
  // The text comes back in its stored, protected form; callers pass it through UnprotectMailPass
  // before comparing. A missing file or key also gives "<absent>".
  char value[kTextCap];
  GetPrivateProfileStringA(kIniSection, name, "<absent>", value, sizeof value,
                           WindowsPath(kSecretFile).c_str());
  return value;
}

// Raw bytes rather than parsed keys, so key order, line ends and unexpected extra lines all count
// in a comparison.
std::string IniBytes() { return ReadFileBytes(WindowsPath(kIniFile)); }
std::string BodyBytes() { return ReadFileBytes(WindowsPath(kMailBodyFile)); }

// What "テスト送信" handed over, when the test replaces the sender.
struct SentTest {
  int calls = 0;
  HWND owner = nullptr;
  // Holds a copy, so the fields can still be compared after the sender has returned and the dialog
  // has moved on or closed.
  std::unique_ptr<MonitorSettings> settings{new MonitorSettings()};
} sent;

// Has the signature of TestMailSender and is put in its place through the seams, so a test send
// reaches no mail server and the test can look at the settings the dialog built from its fields.
int RecordTestMail(const MonitorSettings& settings, HWND owner) {
  ++sent.calls;
  sent.owner = owner;
  *sent.settings = settings;
  return 1;
}

class MailSettingsDialogTest : public ::testing::Test {
 protected:
  // Clears the files and the call count but leaves the recorded owner and settings from an earlier
  // test. Those two mean something only once calls has become nonzero in the current test.
  void SetUp() override {
    ResetConfiguration();
    sent.calls = 0;
  }
  void TearDown() override {
    seams.RestoreAll();
    ResetConfiguration();
  }

  // The dialog on a working copy of its own, without the main dialog.
  void Open() {
    // The new run is constructed before reset() deletes the old one, so a test that opens twice
    // must have closed the first dialog, or the search by caption could find the wrong window. The
    // same work_ object serves every opening in a test; fresh values on a later opening therefore
    // come from the files.
    run_.reset(new ModalRun([this] { return ShowMailSettingsDialog(nullptr, *work_); }));
    dlg = run_->WaitWindow(kCaption);
    ASSERT_NE(dlg, nullptr);
  }

  // Sets just the fields that start out empty and are required with mail type 0. Subject and body
  // already hold default words. With mail type 1 the POP user and the POP server are needed as
  // well.
  void FillRequired() {
    SetText(dlg, IDC_MAIL_TO1, "admin@example.jp");
    SetText(dlg, IDC_MAIL_FROM, "kestrelon@example.jp");
    SetText(dlg, IDC_MAIL_SMTP_SERVER, "127.0.0.1");
  }

  // CB_SETCURSEL changes the selection without telling the parent, so the CBN_SELCHANGE a user's
  // choice would cause is sent by hand; without it the dialog would not unlock or lock the POP
  // fields. SendMessage returns after the dialog has handled it, so the enabled states can be
  // checked at once.
  void SelectMailType(int index) {
    HWND list = Item(dlg, IDC_MAIL_TYPE);
    SendMessageA(list, CB_SETCURSEL, index, 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_MAIL_TYPE, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
  }

  // Declared before run_, so it is destroyed after it: the running dialog holds a reference to
  // this object.
  std::unique_ptr<MonitorSettings> work_{new MonitorSettings()};
  std::unique_ptr<ModalRun> run_;
  HWND dlg = nullptr;
  Seams seams;
};

}  // namespace

// SetUp has removed the configuration, so everything shown here is the program's own default, not
// a stored value.
TEST_F(MailSettingsDialogTest, OpensWithItsDefaults) {
  Open();
  EXPECT_EQ(Text(dlg, IDC_MAIL_SMTP_PORT), "25");
  EXPECT_EQ(Text(dlg, IDC_MAIL_POP_PORT), "110");
  EXPECT_EQ(Text(dlg, IDC_MAIL_TITLE), "サーバ応答無し");
  EXPECT_EQ(Text(dlg, IDC_MAIL_BODY), kDefaultBodyText);
  HWND list = Item(dlg, IDC_MAIL_TYPE);
  ASSERT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 2);
  // CB_GETLBTEXT takes no buffer size, so the array has to be large enough for the longest entry;
  // "POP before SMTP" needs 16 bytes with its NUL.
  char item[64];
  SendMessageA(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, "通常");
  SendMessageA(list, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, "POP before SMTP");
  EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
  // Two separate reasons lock these: mail type 0 has no use for the POP fields, and the second and
  // third recipients wait for the one before them to be filled.
  for (int id : {IDC_MAIL_USER, IDC_MAIL_PASSWORD, IDC_MAIL_POP_SERVER, IDC_MAIL_POP_PORT,
                 IDC_MAIL_TO2, IDC_MAIL_TO3})
    EXPECT_FALSE(Enabled(dlg, id)) << id;
  // The spin control is not switched together with the port field beside it, which is disabled at
  // this point.
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_POP_PORT_SPIN));
  for (int spin : {IDC_MAIL_SMTP_PORT_SPIN, IDC_MAIL_POP_PORT_SPIN}) {
    // Both start at -1, a value outside the expected range, so a message that filled in nothing
    // fails the checks. The expected 0 to 65535 is the full range of a 16-bit port.
    int low = -1, high = -1;
    SendMessageA(Item(dlg, spin), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                 reinterpret_cast<LPARAM>(&high));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 65535);
  }
  EXPECT_EQ(StyleOf(dlg, IDC_MAIL_PASSWORD) & ES_PASSWORD, ES_PASSWORD);
  // Comparing the masked style with the whole mask demands every one of the bits; a plain nonzero
  // test would pass with just one of them set.
  EXPECT_EQ(StyleOf(dlg, IDC_MAIL_BODY) & (ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL | WS_HSCROLL),
            ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL | WS_HSCROLL);
  // The combo box type is a two-bit number, not a set of flags: CBS_DROPDOWNLIST is 3, while
  // CBS_DROPDOWN is 2 and would pass a simple bit test.
  EXPECT_EQ(StyleOf(dlg, IDC_MAIL_TYPE) & 3, CBS_DROPDOWNLIST);
  std::vector<std::pair<int, int>> tips;
  for (int id : {1001, 1002, 1003, 1004, 1005, 1006, 1051, 1052, 1053, 1054, 1055, 1057, 1101,
                 2000, 2010, 2011, 2002, 2014, 1007, 1008, 2003, 2015, 1058, 1059})
    tips.emplace_back(id, id);
  ExpectTooltips(*run_, dlg, tips);
  // No encryption, no AUTH: its fields wait for the check box.
  EXPECT_EQ(SendDlgItemMessageA(dlg, IDC_MAIL_SMTP_SECURITY, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendDlgItemMessageA(dlg, IDC_MAIL_POP_SECURITY, CB_GETCURSEL, 0, 0), 0);
  EXPECT_FALSE(IsWindowEnabled(Item(dlg, IDC_MAIL_SMTP_USER)));
  EXPECT_FALSE(IsWindowEnabled(Item(dlg, IDC_MAIL_SMTP_PASSWORD)));
  EXPECT_FALSE(IsWindowEnabled(Item(dlg, IDC_MAIL_POP_SECURITY)));
  // New mail settings: the recovery mail is offered on, in its default words.
  EXPECT_TRUE(Checked(dlg, IDC_MAIL_RECOVER));
  EXPECT_EQ(Text(dlg, IDC_MAIL_RECOVER_TITLE), "【復旧】%host% 応答あり");
  EXPECT_EQ(Text(dlg, IDC_MAIL_RECOVER_BODY), kDefaultRecoverBody);
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_RECOVER_TITLE));
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_RECOVER_BODY));
  EXPECT_EQ(StyleOf(dlg, IDC_MAIL_RECOVER_BODY) & (ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL),
            ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL);

  // Sender and server are empty too, so the message about the recipient also shows which check
  // comes first.
  Outcome outcome = Press(*run_, dlg, IDOK, kSendBoxCaption);
  EXPECT_EQ(outcome.box.text, "宛先が未指定です");
  EXPECT_EQ(run_->Focus(), Item(dlg, IDC_MAIL_TO1));
  PostClick(dlg, IDCANCEL);
  // The dialog's result is the id of the button that ended it: 2 is IDCANCEL here, and 1, IDOK,
  // follows a save.
  EXPECT_EQ(run_->WaitResult(), 2);
  // Neither opening the dialog nor a refused save may create the files.
  EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
  EXPECT_FALSE(FileExists(WindowsPath(kMailBodyFile)));
}

TEST_F(MailSettingsDialogTest, TemplateOrder) {
  Open();
  // Static texts and frames carry the id -1, which reads back as 0xFFFF from a 16-bit field. They
  // can't be told apart by id, but their places between the other controls are still checked.
  const int S = 0xFFFF;
  std::vector<int> order = {S,    1054, S,    1051, S,    1055, S,    1057, S,    1052, S,
                            1053, S,    S,    1001, S,    1002, 1301, S,    2000, S,    1003,
                            S,    1004, S,    1005, S,    1006, 1302, 2010, 2011, 2013, 1101,
                            1,    2,    S,    S,    2002, 2014, S,    1007, S,    1008, S,
                            2003, S,    2015, S,    1058, S,    1059};
  EXPECT_EQ(ChildIds(dlg), order);
  // Grown to the right for the encryption and AUTH column, and down for
  // the recovery mail.
  RECT units{0, 0, 499, 262}, client{};
  MapDialogRect(dlg, &units);
  GetClientRect(dlg, &client);
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
}

TEST_F(MailSettingsDialogTest, RefusesEmptyRequiredFieldsInOrder) {
  // Each case fills the whole form, empties the listed fields and names the message and the focus
  // that must follow. The second case empties two fields at once to pin down the order: the
  // subject is complained about before the sender.
  struct Case {
    const char* what;
    std::vector<int> emptied;
    bool pop;
    const char* refusal;
    int focus;
  } cases[] = {
      {"recipient", {IDC_MAIL_TO1}, false, "宛先が未指定です", IDC_MAIL_TO1},
      {"subject before sender", {IDC_MAIL_TITLE, IDC_MAIL_FROM}, false, "タイトルが未指定です",
       IDC_MAIL_TITLE},
      {"body", {IDC_MAIL_BODY}, false, "本文が入力されていません", IDC_MAIL_BODY},
      {"sender", {IDC_MAIL_FROM}, false, "送信者が未指定です", IDC_MAIL_FROM},
      {"server", {IDC_MAIL_SMTP_SERVER}, false, "SMTP サーバが未指定です", IDC_MAIL_SMTP_SERVER},
      {"POP user", {IDC_MAIL_USER}, true, "ユーザ名が未指定です", IDC_MAIL_USER},
      {"POP server", {IDC_MAIL_POP_SERVER}, true, "POP サーバが未指定です", IDC_MAIL_POP_SERVER},
  };
  seams.Install(TestMailSender, RecordTestMail);
  for (const Case& c : cases) {
    // Saving and test sending must apply the same checks, so the seven cases run with both
    // buttons, fourteen openings in all.
    for (int button : {IDOK, IDC_MAIL_TEST_SEND}) {
      SCOPED_TRACE(std::string(c.what) + (button == IDOK ? " on save" : " on test send"));
      // All passes share one fixture object, so SetUp does not run between them and the files have
      // to be reset here.
      ResetConfiguration();
      Open();
      FillRequired();
      // The POP fields are filled in every case, even where they are locked, so that in the two
      // POP cases the emptied field is the one thing missing.
      SetText(dlg, IDC_MAIL_USER, "user");
      SetText(dlg, IDC_MAIL_POP_SERVER, "127.0.0.1");
      if (c.pop) SelectMailType(1);
      for (int id : c.emptied) SetText(dlg, id, "");
      Outcome outcome = Press(*run_, dlg, button, kSendBoxCaption);
      EXPECT_EQ(outcome.box.text, c.refusal);
      EXPECT_EQ(run_->Focus(), Item(dlg, c.focus));
      // The count is not reset between passes, so 0 here means that no refusal so far let a mail
      // through to the sender.
      EXPECT_EQ(sent.calls, 0);
      PostClick(dlg, IDCANCEL);
      EXPECT_EQ(run_->WaitResult(), 2);
      EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
    }
  }
}

TEST_F(MailSettingsDialogTest, SavesKeysInOrderWithTheBodyAndAProtectedPassword) {
  Open();
  SetText(dlg, IDC_MAIL_FROM, "kestrelon@example.jp");
  SetText(dlg, IDC_MAIL_TO1, "admin@example.jp");
  SetText(dlg, IDC_MAIL_TO2, "oncall@example.jp");
  // The third recipient opens as soon as the second has text, without a save or a reopening in
  // between.
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_TO3));
  SetText(dlg, IDC_MAIL_TO3, "boss@example.jp");
  SetText(dlg, IDC_MAIL_TITLE, "停止しました");
  // Placeholders, a blank line and a last line without a line end: the file must hold exactly
  // these bytes, with the placeholders still unexpanded.
  const char body[] = "%host% が止まりました\r\n時刻 %date% %time%\r\n\r\n以上";
  SetText(dlg, IDC_MAIL_BODY, body);
  SetText(dlg, IDC_MAIL_SMTP_SERVER, "mail.example.jp");
  SetText(dlg, IDC_MAIL_SMTP_PORT, "587");
  SelectMailType(1);
  for (int id : {IDC_MAIL_USER, IDC_MAIL_PASSWORD, IDC_MAIL_POP_SERVER, IDC_MAIL_POP_PORT})
    EXPECT_TRUE(Enabled(dlg, id)) << id;
  SetText(dlg, IDC_MAIL_USER, "admin");
  SetText(dlg, IDC_MAIL_PASSWORD, "s3cret-パス");
  SetText(dlg, IDC_MAIL_POP_SERVER, "pop.example.jp");
  // Port 0 lies in the allowed range and is saved as "PopPort=0"; it is neither treated as missing
  // nor replaced by the default 110.
  SetText(dlg, IDC_MAIL_POP_PORT, "0");
  // Two of the three switches are turned on and StartMail is left alone, so the expected 1, 0, 1
  // would expose keys that were mixed up.
  Click(dlg, IDC_MAIL_SYS_ERR_MAIL);
  Click(dlg, IDC_MAIL_TIME_MAIL);
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  EXPECT_EQ(run_->WaitResult(), 1);

  // The password goes to the secret file, not among the other keys.
  std::string stored = Secret("MailPass");
  // New keys are appended to their section, so the order in the file is the order in which the
  // dialog writes them. There is no RecoverTitle line, since the title still has its default
  // words, and no encryption or AUTH key, since those were not touched.
  std::string expected = std::string("[Kestrelon]\r\n") +
                         "SmtpSrv=mail.example.jp\r\n"
                         "SmtpPort=587\r\n"
                         "MailType=1\r\n"
                         "MailUser=admin\r\n"
                         "MailSend1=admin@example.jp\r\n"
                         "MailSend2=oncall@example.jp\r\n"
                         "MailSend3=boss@example.jp\r\n"
                         "MailFrom=kestrelon@example.jp\r\n"
                         "MailTitle=停止しました\r\n"
                         "PopSrv=pop.example.jp\r\n"
                         "PopPort=0\r\n"
                         "SysErrMail=1\r\n"
                         "StartMail=0\r\n"
                         "TimeMail=1\r\n"
                         "RecoverMail=1\r\n";
  EXPECT_EQ(IniBytes(), expected);
  EXPECT_EQ(BodyBytes(), std::string(body));
  EXPECT_EQ(ReadFileBytes(WindowsPath(kRecoverBodyFile)), kDefaultRecoverBody);
  // The password is in the files only in its protected form.
  EXPECT_EQ(IniBytes().find("s3cret"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(WindowsPath(kSecretFile)).find("s3cret"), std::string::npos);
  // The protected text is checked by turning it back rather than against fixed bytes. The Japanese
  // part of the password shows that bytes beyond ASCII survive the round trip.
  char plain[kTextCap];
  ASSERT_EQ(UnprotectMailPass(stored.c_str(), plain, sizeof plain), 1);
  EXPECT_STREQ(plain, "s3cret-パス");
}

// Encryption and AUTH: saved after the older keys, the AUTH password
// protected like MailPass, shown again on the next opening, handed to the
// test send; AUTH asks for its user; a file saved without touching them
// gets none of the new keys.
TEST_F(MailSettingsDialogTest, EncryptionAndAuthAreSavedShownAndSent) {
  // Does for any list what SelectMailType does for the mail type. It captures by reference, so it
  // follows dlg to the window of each later opening.
  auto select = [&](int id, int index) {
    HWND list = Item(dlg, id);
    SendMessageA(list, CB_SETCURSEL, index, 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  };
  Open();
  FillRequired();
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  for (const char* key : {"SmtpSecurity", "SmtpAuth", "SmtpUser", "SmtpPass", "PopSecurity"})
    EXPECT_EQ(Key(key), "<absent>") << key;

  seams.Install(TestMailSender, RecordTestMail);
  // Recipient, sender and server are not filled in again: they come from the save just made. That
  // leaves the AUTH user as the field the test send has to complain about.
  Open();
  select(IDC_MAIL_SMTP_SECURITY, 1);
  Click(dlg, IDC_MAIL_SMTP_AUTH);
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_SMTP_USER));
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_SMTP_PASSWORD));
  Outcome refused = Press(*run_, dlg, IDC_MAIL_TEST_SEND, kSendBoxCaption);
  EXPECT_EQ(refused.box.text, "SMTP 認証のユーザ名が未指定です");
  EXPECT_EQ(run_->Focus(), Item(dlg, IDC_MAIL_SMTP_USER));
  SetText(dlg, IDC_MAIL_SMTP_USER, "kestrel@example.jp");
  SetText(dlg, IDC_MAIL_SMTP_PASSWORD, "auth-パス");
  SelectMailType(1);
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_POP_SECURITY));
  select(IDC_MAIL_POP_SECURITY, 2);
  SetText(dlg, IDC_MAIL_USER, "user");
  SetText(dlg, IDC_MAIL_POP_SERVER, "127.0.0.1");
  PostClick(dlg, IDC_MAIL_TEST_SEND);
  // The click is only posted, so the sender runs some time later. The loop gives it 500 waits of
  // 10 ms, about five seconds, and stops as soon as the call is recorded.
  for (int i = 0; i < 500 && sent.calls == 0; ++i) Sleep(10);
  ASSERT_EQ(sent.calls, 1);
  // The sender gets what the fields hold now, before any save, with the password in its plain
  // form.
  EXPECT_EQ(sent.settings->SmtpSecurity, 1u);
  EXPECT_EQ(sent.settings->SmtpAuth, 1u);
  EXPECT_STREQ(sent.settings->SmtpUser, "kestrel@example.jp");
  EXPECT_STREQ(sent.settings->SmtpPass, "auth-パス");
  EXPECT_EQ(sent.settings->PopSecurity, 2u);
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);

  std::string ini = IniBytes();
  // One unbroken run of lines proves the order and more: PopSecurity directly after SmtpUser
  // leaves no room for an SmtpPass line between them.
  EXPECT_NE(ini.find("RecoverMail=1\r\nSmtpSecurity=1\r\nSmtpAuth=1\r\nSmtpUser=kestrel@example.jp\r\n"
                     "PopSecurity=2\r\n"),
            std::string::npos) << ini;
  EXPECT_NE(ini.find("\r\nPopSecurity=2\r\n"), std::string::npos);
  EXPECT_EQ(ini.find("auth-"), std::string::npos) << "the AUTH password in clear";
  char plain[kTextCap];
  ASSERT_EQ(UnprotectMailPass(Secret("SmtpPass").c_str(), plain, sizeof plain), 1);
  EXPECT_STREQ(plain, "auth-パス");

  Open();
  EXPECT_EQ(SendDlgItemMessageA(dlg, IDC_MAIL_SMTP_SECURITY, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendDlgItemMessageA(dlg, IDC_MAIL_POP_SECURITY, CB_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(Checked(dlg, IDC_MAIL_SMTP_AUTH));
  EXPECT_EQ(Text(dlg, IDC_MAIL_SMTP_PASSWORD), "auth-パス");
  // Back to no encryption and no AUTH: the keys now say so.
  select(IDC_MAIL_SMTP_SECURITY, 0);
  // The box was shown checked, so this click clears it.
  Click(dlg, IDC_MAIL_SMTP_AUTH);
  EXPECT_FALSE(Enabled(dlg, IDC_MAIL_SMTP_USER));
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  // After the first save in this test these keys were absent at the same values. Once they are in
  // the file they must be written as "0", or the old "1" would stay in force.
  EXPECT_EQ(Key("SmtpSecurity"), "0");
  EXPECT_EQ(Key("SmtpAuth"), "0");
}

TEST_F(MailSettingsDialogTest, UnchangedDefaultBodyIsWrittenWithCrLfAndNoNul) {
  Open();
  FillRequired();
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  std::string written = BodyBytes();
  EXPECT_EQ(written, kDefaultBodyText);
  // sizeof counts the NUL that closes the literal, which must not reach the file.
  EXPECT_EQ(written.size(), sizeof kDefaultBodyText - 1);
  EXPECT_EQ(written.find('\0'), std::string::npos);
  EXPECT_EQ(Key("MailTitle"), "サーバ応答無し");
  EXPECT_EQ(Key("SmtpPort"), "25");
  // The POP port is saved even with mail type 0, where its field is locked.
  EXPECT_EQ(Key("PopPort"), "110");
  EXPECT_EQ(Key("MailType"), "0");
}

TEST_F(MailSettingsDialogTest, StoredValuesAreShownAndSavedBack) {
  SetIni("MailType", "1");
  SetIni("MailUser", "olduser");
  SetIni("MailPass", "plain-from-an-old-file");
  SetIni("PopSrv", "pop.example.jp");
  SetIni("PopPort", "1100");
  SetIni("SmtpPort", "2525");
  SetIni("StartMail", "1");
  // The length is passed because the text has a NUL inside: 5 + 2 + 6 + 1 + 6 = 20 bytes. Without
  // it the string would end after "second". The dialog shows the body up to the NUL, and the later
  // save writes just those 13 bytes.
  WriteFileBytes(WindowsPath(kMailBodyFile), std::string("first\r\nsecond\0hidden", 20));
  Open();
  EXPECT_EQ(Text(dlg, IDC_MAIL_PASSWORD), "plain-from-an-old-file");
  EXPECT_EQ(Text(dlg, IDC_MAIL_SMTP_PORT), "2525");
  EXPECT_EQ(Text(dlg, IDC_MAIL_BODY), "first\r\nsecond");
  EXPECT_TRUE(Checked(dlg, IDC_MAIL_START_MAIL));
  EXPECT_EQ(SendMessageA(Item(dlg, IDC_MAIL_TYPE), CB_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_USER));

  // Plain SMTP: the POP fields are locked but keep and save their values.
  FillRequired();
  SelectMailType(0);
  for (int id : {IDC_MAIL_USER, IDC_MAIL_PASSWORD, IDC_MAIL_POP_SERVER, IDC_MAIL_POP_PORT})
    EXPECT_FALSE(Enabled(dlg, id)) << id;
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  EXPECT_EQ(Key("MailType"), "0");
  EXPECT_EQ(Key("MailUser"), "olduser");
  EXPECT_EQ(Key("PopSrv"), "pop.example.jp");
  EXPECT_EQ(Key("PopPort"), "1100");
  EXPECT_EQ(Key("SmtpPort"), "2525");
  EXPECT_EQ(Key("StartMail"), "1");
  EXPECT_EQ(BodyBytes(), "first\r\nsecond");
  // The old plain password has moved out of the INI file, which every
  // user may read, into the secret file, protected.
  EXPECT_EQ(IniBytes().find("plain-from-an-old-file"), std::string::npos);
  EXPECT_EQ(Key("MailPass"), "<absent>");
  // The password was not retyped, so what is unprotected here is the old plain text, carried over
  // by the save alone.
  char plain[kTextCap];
  ASSERT_EQ(UnprotectMailPass(Secret("MailPass").c_str(), plain, sizeof plain), 1);
  EXPECT_STREQ(plain, "plain-from-an-old-file");
}

TEST_F(MailSettingsDialogTest, RecipientsTwoAndThreeFollowTheOnesBefore) {
  // On opening, each recipient field looks just at the one directly before it. The last case shows
  // this: with the first empty and the second filled, the second is locked and the third is open.
  struct Case {
    const char *to1, *to2;
    bool second, third;
  } cases[] = {{"", "", false, false},
               {"a@example.jp", "", true, false},
               {"a@example.jp", "b@example.jp", true, true},
               {"", "b@example.jp", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to1) + "," + c.to2);
    ResetConfiguration();
    SetIni("MailSend1", c.to1);
    SetIni("MailSend2", c.to2);
    Open();
    EXPECT_EQ(Enabled(dlg, IDC_MAIL_TO2), c.second);
    EXPECT_EQ(Enabled(dlg, IDC_MAIL_TO3), c.third);
    PostClick(dlg, IDCANCEL);
    EXPECT_EQ(run_->WaitResult(), 2);
  }
}

TEST_F(MailSettingsDialogTest, DisabledRecipientsAreStillSavedAndSent) {
  SetIni("MailSend1", "a@example.jp");
  SetIni("MailSend2", "b@example.jp");
  SetIni("MailSend3", "c@example.jp");
  seams.Install(TestMailSender, RecordTestMail);
  Open();
  SetText(dlg, IDC_MAIL_TO1, "");
  EXPECT_FALSE(Enabled(dlg, IDC_MAIL_TO2));
  EXPECT_FALSE(Enabled(dlg, IDC_MAIL_TO3));
  SetText(dlg, IDC_MAIL_TO1, "x@example.jp");
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_TO2));
  EXPECT_FALSE(Enabled(dlg, IDC_MAIL_TO3));
  // Set one by one because FillRequired would overwrite the first recipient.
  SetText(dlg, IDC_MAIL_FROM, "kestrelon@example.jp");
  SetText(dlg, IDC_MAIL_SMTP_SERVER, "127.0.0.1");
  PostClick(dlg, IDC_MAIL_TEST_SEND);
  for (int i = 0; i < 500 && sent.calls == 0; ++i) Sleep(10);
  ASSERT_EQ(sent.calls, 1);
  EXPECT_EQ(sent.owner, dlg);
  // The array counts from 0 and the control ids from 1: MailSend[2] is the third recipient, sent
  // although its field is locked.
  EXPECT_STREQ(sent.settings->MailSend[0], "x@example.jp");
  EXPECT_STREQ(sent.settings->MailSend[2], "c@example.jp");
  EXPECT_EQ(Key("MailFrom"), "<absent>");  // a test send saves nothing
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  EXPECT_EQ(Key("MailSend2"), "b@example.jp");
  EXPECT_EQ(Key("MailSend3"), "c@example.jp");
}

TEST_F(MailSettingsDialogTest, CancelWritesNothing) {
  SetIni("SmtpSrv", "old.example.jp");
  WriteFileBytes(WindowsPath(kMailBodyFile), "old body");
  // The file is compared as a whole, so even a rewrite with the same values in another order would
  // be noticed.
  std::string before = IniBytes();
  Open();
  FillRequired();
  SetText(dlg, IDC_MAIL_BODY, "new body");
  seams.Install(TestMailSender, RecordTestMail);
  PostClick(dlg, IDC_MAIL_TEST_SEND);
  for (int i = 0; i < 500 && sent.calls == 0; ++i) Sleep(10);
  EXPECT_EQ(sent.calls, 1);
  PostClick(dlg, IDCANCEL);
  EXPECT_EQ(run_->WaitResult(), 2);
  EXPECT_EQ(IniBytes(), before);
  EXPECT_EQ(BodyBytes(), "old body");
}

// Until the mail client is part of the program, the button must say so
// rather than pretend that a mail went out.
TEST_F(MailSettingsDialogTest, AMailTypeTheListDoesNotOfferIsKept) {
  SetIni("MailType", "5");
  Open();
  EXPECT_EQ(SendMessageA(Item(dlg, IDC_MAIL_TYPE), CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_USER));  // counts as not plain SMTP
  FillRequired();
  Outcome refused = Press(*run_, dlg, IDOK, kSendBoxCaption);
  // Because type 5 counts as not plain SMTP, it brings in the same required POP fields as type 1.
  EXPECT_EQ(refused.box.text, "ユーザ名が未指定です");
  SetText(dlg, IDC_MAIL_USER, "user");
  SetText(dlg, IDC_MAIL_POP_SERVER, "pop.example.jp");
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  EXPECT_EQ(Key("MailType"), "5");
}

// ---- Opened from the main dialog: the shared working copy -------------------

TEST_F(MailSettingsDialogTest, TestSendSeesTheMainDialogsCurrentSwitches) {
  SetIni("ErrMsg", "1");
  SetIni("ErrLog", "1");
  SetIni("LogFileName", "C:\\logs\\k.log");
  SetIni("MailPass", "");
  seams.Install(TestMailSender, RecordTestMail);
  ModalRun main([] { return ShowMainSettingsDialog(nullptr); });
  HWND mainDlg = main.WaitWindow("Kestrelon の設定");
  ASSERT_NE(mainDlg, nullptr);
  Click(mainDlg, IDC_MAIN_MSG_BOX);  // on at once in the working copy
  Click(mainDlg, IDC_MAIN_SEND_MAIL);
  // Posted, because the handler opens a modal dialog: a sent message would not return until that
  // dialog had closed, and the test could not go on to drive it.
  PostClick(mainDlg, IDC_MAIN_MAIL_SETUP);
  HWND mail = main.WaitWindow(kCaption, mainDlg);
  ASSERT_NE(mail, nullptr);
  SetText(mail, IDC_MAIL_TO1, "admin@example.jp");
  SetText(mail, IDC_MAIL_FROM, "kestrelon@example.jp");
  SetText(mail, IDC_MAIL_SMTP_SERVER, "127.0.0.1");
  // SelectMailType works on dlg, which is not set here since Open was not used, so its steps are
  // repeated for this window.
  HWND list = Item(mail, IDC_MAIL_TYPE);
  SendMessageA(list, CB_SETCURSEL, 1, 0);
  SendMessageA(mail, WM_COMMAND, MAKEWPARAM(IDC_MAIL_TYPE, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
  SetText(mail, IDC_MAIL_USER, "admin");
  SetText(mail, IDC_MAIL_PASSWORD, "typed");
  SetText(mail, IDC_MAIL_POP_SERVER, "127.0.0.2");
  PostClick(mail, IDC_MAIL_TEST_SEND);
  for (int i = 0; i < 500 && sent.calls == 0; ++i) Sleep(10);
  ASSERT_EQ(sent.calls, 1);
  const MonitorSettings& s = *sent.settings;
  EXPECT_EQ(s.MsgBox, 1u);
  EXPECT_EQ(s.ErrMsg, 1u);
  EXPECT_EQ(s.ErrLog, 1u);
  EXPECT_STREQ(s.LogFileName, "C:\\logs\\k.log");
  EXPECT_EQ(s.MailType, 1u);
  EXPECT_STREQ(s.MailPass, "typed");
  EXPECT_STREQ(s.PopSrv, "127.0.0.2");
  // The ports were not touched, so the fields' defaults must arrive as numbers, 110 and 25.
  EXPECT_EQ(s.PopPort, 110u);
  EXPECT_EQ(s.SmtpPort, 25u);
  EXPECT_STREQ(s.MailBody, kDefaultBodyText);
  PostClick(mail, IDCANCEL);
  // The main dialog stays disabled while the mail dialog is up, so the test waits for that window
  // to go before it cancels the main one.
  for (int i = 0; i < 500 && IsWindow(mail); ++i) Sleep(10);
  PostClick(mainDlg, IDCANCEL);
  EXPECT_EQ(main.WaitResult(), 2);
  EXPECT_EQ(Key("MailUser"), "<absent>");  // a test send saves nothing
}

// ---- The recovery mail ------------------------------------------------------

// Settings saved before the recovery mail existed: it shows off, its
// fields wait for the check box, and a save that leaves it alone writes
// the INI file and the body file byte for byte as they were, with no
// recovery key and no recovery body file.
TEST_F(MailSettingsDialogTest, OlderSettingsSavedUnchangedStayByteForByte) {
  // The keys stand in the order the dialog writes them. StartMail is 1 so that a save of mere
  // defaults would show. The empty MailPass line must stay where it is, unlike a filled one, which
  // moves to the secret file.
  const char* older[][2] = {
      {"SmtpSrv", "mail.example.jp"}, {"SmtpPort", "25"},   {"MailType", "0"},
      {"MailUser", ""},               {"MailPass", ""},     {"MailSend1", "admin@example.jp"},
      {"MailSend2", ""},              {"MailSend3", ""},    {"MailFrom", "kestrelon@example.jp"},
      {"MailTitle", "サーバ応答無し"}, {"PopSrv", ""},       {"PopPort", "110"},
      {"SysErrMail", "0"},            {"StartMail", "1"},   {"TimeMail", "0"}};
  for (const auto& kv : older) SetIni(kv[0], kv[1]);
  WriteFileBytes(WindowsPath(kMailBodyFile), kDefaultBodyText);
  const std::string ini = IniBytes();
  Open();
  // An INI file without a RecoverMail key means off, whereas no configuration at all offers the
  // recovery mail switched on.
  EXPECT_FALSE(Checked(dlg, IDC_MAIL_RECOVER));
  EXPECT_FALSE(Enabled(dlg, IDC_MAIL_RECOVER_TITLE));
  EXPECT_FALSE(Enabled(dlg, IDC_MAIL_RECOVER_BODY));
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  EXPECT_EQ(run_->WaitResult(), 1);
  EXPECT_EQ(IniBytes(), ini);
  EXPECT_EQ(BodyBytes(), kDefaultBodyText);
  EXPECT_FALSE(FileExists(WindowsPath(kRecoverBodyFile)));
}

// Switched on in older settings, with words of its own: saved after the
// older keys, shown again on the next opening; switched off again, the
// key says so and the words are kept. With it on, an empty subject or
// body is refused like the failure mail's; off, they are not asked for.
TEST_F(MailSettingsDialogTest, RecoveryMailIsSavedShownAndChecked) {
  // This one older key is enough for the settings to count as existing ones, so the recovery mail
  // starts off and the click below turns it on.
  SetIni("PopPort", "110");
  Open();
  FillRequired();
  Click(dlg, IDC_MAIL_RECOVER);
  EXPECT_TRUE(Enabled(dlg, IDC_MAIL_RECOVER_TITLE));
  struct Refusal {
    int emptied;
    const char* text;
  } refusals[] = {{IDC_MAIL_RECOVER_TITLE, "復旧メールのタイトルが未指定です"},
                  {IDC_MAIL_RECOVER_BODY, "復旧メールの本文が入力されていません"}};
  // Both fields are filled afresh in each pass and then one is emptied, so the refusal can be due
  // to that field alone.
  for (const Refusal& r : refusals) {
    SetText(dlg, IDC_MAIL_RECOVER_TITLE, "復旧 %host%");
    SetText(dlg, IDC_MAIL_RECOVER_BODY, "%host% 戻り %date% %time%");
    SetText(dlg, r.emptied, "");
    EXPECT_EQ(Press(*run_, dlg, IDOK, kSendBoxCaption).box.text, r.text);
    EXPECT_EQ(run_->Focus(), Item(dlg, r.emptied));
  }
  // The last pass left the body empty but the subject filled, so just the body has to be restored
  // before saving.
  SetText(dlg, IDC_MAIL_RECOVER_BODY, "%host% 戻り %date% %time%");
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  // A key that is already in the file keeps its place and new ones go to the end, so PopPort comes
  // before SmtpSrv here, the reverse of the order in a new file.
  EXPECT_NE(IniBytes().find("PopPort=110\r\nSmtpSrv=127.0.0.1\r\n"), std::string::npos);
  EXPECT_NE(IniBytes().find("TimeMail=0\r\nRecoverMail=1\r\nRecoverTitle=復旧 %host%\r\n"),
            std::string::npos)
      << IniBytes();
  EXPECT_EQ(ReadFileBytes(WindowsPath(kRecoverBodyFile)), "%host% 戻り %date% %time%");

  Open();
  EXPECT_TRUE(Checked(dlg, IDC_MAIL_RECOVER));
  EXPECT_EQ(Text(dlg, IDC_MAIL_RECOVER_TITLE), "復旧 %host%");
  EXPECT_EQ(Text(dlg, IDC_MAIL_RECOVER_BODY), "%host% 戻り %date% %time%");
  Click(dlg, IDC_MAIL_RECOVER);
  EXPECT_FALSE(Enabled(dlg, IDC_MAIL_RECOVER_BODY));
  // With the recovery mail off, the empty subject must not stop the save.
  SetText(dlg, IDC_MAIL_RECOVER_TITLE, "");
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
  EXPECT_EQ(Key("RecoverMail"), "0");
  EXPECT_EQ(ReadFileBytes(WindowsPath(kRecoverBodyFile)), "%host% 戻り %date% %time%");
}

namespace {

// Shared by all passes, so it is cleared before each opening; otherwise the check for exactly one
// box would count earlier ones.
std::vector<std::string> openBoxes;
// Answers at once in place of the real message box, so the box that comes up during opening needs
// nobody to close it before the dialog can be found.
int RecordOpenBox(HWND, const char* text, const char*, UINT) {
  openBoxes.push_back(text);
  return IDOK;
}

}  // namespace

// A stored security that no send may use (a number the list does not
// offer, a text) is named in a box when the dialog opens; its list stays
// blank, and neither "設定" nor "テスト送信" goes on until it is chosen
// anew: the value is never written back.
TEST_F(MailSettingsDialogTest, AStoredSecurityNoSendMayUseIsShownAndNeverSavedBack) {
  // The first value is a number beyond the list; the second is a text, which a plain numeric read
  // would turn into 0, the entry for no encryption. Both must be refused rather than taken for a
  // valid choice.
  for (const char* stored : {"3", "STARTTLS"}) {
    SCOPED_TRACE(stored);
    // Both passes run inside one test, so SetUp and TearDown are called by hand to give each its
    // own clean files. The framework's own calls around the test merely repeat the reset.
    SetUp();
    SetIni("SmtpSecurity", stored);
    openBoxes.clear();
    seams.Install(ShowBox, RecordOpenBox);
    Open();
    seams.RestoreAll();
    ASSERT_EQ(openBoxes.size(), 1u);
    EXPECT_NE(openBoxes[0].find(std::string("SmtpSecurity の値 \"") + stored + "\""),
              std::string::npos)
        << openBoxes[0];
    EXPECT_EQ(SendMessageA(Item(dlg, IDC_MAIL_SMTP_SECURITY), CB_GETCURSEL, 0, 0), CB_ERR);
    FillRequired();
    for (int button : {IDOK, IDC_MAIL_TEST_SEND}) {
      Outcome refused = Press(*run_, dlg, button, kSendBoxCaption);
      EXPECT_FALSE(refused.closed) << button;
      EXPECT_NE(refused.box.text.find("SmtpSecurity"), std::string::npos) << refused.box.text;
      EXPECT_EQ(run_->Focus(), Item(dlg, IDC_MAIL_SMTP_SECURITY)) << button;
    }
    // Two refused attempts later the file still holds the original text, neither replaced nor
    // removed.
    EXPECT_EQ(Key("SmtpSecurity"), stored);
    // No CBN_SELCHANGE is sent this time, so the save has to take the choice from the list itself.
    SendMessageA(Item(dlg, IDC_MAIL_SMTP_SECURITY), CB_SETCURSEL, 1, 0);
    ASSERT_TRUE(Press(*run_, dlg, IDOK, kSendBoxCaption).closed);
    // Waits for the dialog function to return before the key is read and TearDown clears the files
    // for the next pass.
    run_->WaitResult();
    EXPECT_EQ(Key("SmtpSecurity"), "1");
    TearDown();
  }
}
