#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/settings_table.h"
#include "notify/event_log.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace testing_support;

namespace {

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override { ResetConfiguration(); }
  void TearDown() override { ResetConfiguration(); }
  MonitorSettings& s = Settings;
};

}  // namespace

TEST_F(SettingsStore, MonitorDefaultsWhenNothingWasSaved) {
  LoadSettings(s);
  struct Case {
    const char* key;
    uint32_t value;
    uint32_t expected;
  } numbers[] = {
      {"CheckCount", s.CheckCount, 9999}, {"TimeOut", s.TimeOut, 1000},
      {"Retry", s.Retry, 4},              {"SetTime", s.SetTime, 0},
      {"Time-H1", s.TimeH1, 0},           {"Time-M2", s.TimeM2, 0},
      {"SendMail", s.SendMail, 0},        {"MsgBox", s.MsgBox, 1},
      {"ErrMsg", s.ErrMsg, 0},            {"MsgSrv", s.MsgSrv, 0},
      {"Exec", s.Exec, 0},                {"Log", s.Log, 0},
      {"ErrLog", s.ErrLog, 0},            {"SmtpPort", s.SmtpPort, 25},
      {"MailType", s.MailType, 0},        {"PopPort", s.PopPort, 110},
      {"SysErrMail", s.SysErrMail, 0},    {"StartMail", s.StartMail, 0},
      {"TimeMail", s.TimeMail, 0},
  };
  for (const Case& c : numbers) EXPECT_EQ(c.value, c.expected) << c.key;
  EXPECT_STREQ(s.LogFileName, "Kestrelon.log");
  EXPECT_STREQ(s.MailTitle, "サーバ停止");
  EXPECT_STREQ(s.ExecFile, "");
  EXPECT_STREQ(s.SmtpSrv, "");
  EXPECT_STREQ(s.MailPass, "");
  EXPECT_STREQ(s.MsgHost, "");
  EXPECT_STREQ(s.MailSend[2], "");
  // The host operations' reload has no default file name.
  ReadLogSettings(s);
  EXPECT_EQ(s.Log, 0u);
  EXPECT_STREQ(s.LogFileName, "");
}

TEST_F(SettingsStore, SentinelsForNeverSavedSettings) {
  char host[kTextCap];
  ReadIniText("HostName", kUnsetHostName, host, sizeof host);
  EXPECT_STREQ(host, "999.999.999.999");
  EXPECT_EQ(ReadIniUnsigned("CheckCount", "9999"), kUnsetCheckCount);
  EXPECT_EQ(ReadIniUnsigned("PopPort", "99999"), kUnsetPopPort);
  SetIni("PopPort", "0");
  EXPECT_EQ(ReadIniUnsigned("PopPort", "99999"), 0u);
}

TEST_F(SettingsStore, ValuesAreLoadedAsStored) {
  struct Case {
    const char* key;
    const char* text;
    uint32_t MonitorSettings::*field;
    uint32_t expected;
  } cases[] = {
      {"CheckCount", "60", &MonitorSettings::CheckCount, 60},
      {"TimeOut", " 250ms", &MonitorSettings::TimeOut, 250},
      {"Retry", "-1", &MonitorSettings::Retry, 4294967295u},
      {"SetTime", "2", &MonitorSettings::SetTime, 2},
      {"Time-H1", "22", &MonitorSettings::TimeH1, 22},
      {"Time-M1", "5", &MonitorSettings::TimeM1, 5},
      {"Time-H2", "6", &MonitorSettings::TimeH2, 6},
      {"Time-M2", "59", &MonitorSettings::TimeM2, 59},
      {"SmtpPort", "2525", &MonitorSettings::SmtpPort, 2525},
      // The mail connection keys are read strictly: a text never reads as
      // 0 (the standard port, or no encryption).
      {"PopPort", "abc", &MonitorSettings::PopPort, kNotANumber},
      {"SmtpSecurity", "STARTTLS", &MonitorSettings::SmtpSecurity, kNotANumber},
      {"PopSecurity", "3", &MonitorSettings::PopSecurity, 3},
      {"MailType", "1", &MonitorSettings::MailType, 1},
      {"SendMail", "7", &MonitorSettings::SendMail, 1},  // any non-zero number is on
      {"MsgSrv", "1", &MonitorSettings::MsgSrv, 1},
      {"Exec", "1", &MonitorSettings::Exec, 1},
      {"ErrLog", "1", &MonitorSettings::ErrLog, 1},
      {"SysErrMail", "1", &MonitorSettings::SysErrMail, 1},
      {"StartMail", "1", &MonitorSettings::StartMail, 1},
      {"TimeMail", "1", &MonitorSettings::TimeMail, 1},
      {"Log", "1", &MonitorSettings::Log, 1},
  };
  for (const Case& c : cases) SetIni(c.key, c.text);
  SetIni("MailTitle", "件名");
  SetIni("MailSend2", "b@example.test");
  SetIni("LogFileName", "C:\\logs\\k.log");
  SetIni("ExecFile", "C:\\tools\\alert.bat");
  SetIni("MsgHost", "pc01");
  LoadSettings(s);
  for (const Case& c : cases) EXPECT_EQ(s.*c.field, c.expected) << c.key << "=" << c.text;
  EXPECT_STREQ(s.MailTitle, "件名");
  EXPECT_STREQ(s.MailSend[0], "");
  EXPECT_STREQ(s.MailSend[1], "b@example.test");
  EXPECT_STREQ(s.LogFileName, "C:\\logs\\k.log");
  EXPECT_STREQ(s.ExecFile, "C:\\tools\\alert.bat");
  EXPECT_STREQ(s.MsgHost, "pc01");
}

TEST_F(SettingsStore, ErrMsgReadsAsOffWithoutTheFailureBox) {
  struct Case {
    const char* msgBox;
    const char* errMsg;
    uint32_t expected;
  } cases[] = {{"0", "1", 0}, {"1", "1", 1}, {nullptr, "1", 1}, {"1", "0", 0}};
  for (const Case& c : cases) {
    ResetConfiguration();
    if (c.msgBox) SetIni("MsgBox", c.msgBox);
    SetIni("ErrMsg", c.errMsg);
    LoadSettings(s);
    EXPECT_EQ(s.ErrMsg, c.expected) << (c.msgBox ? c.msgBox : "absent") << "/" << c.errMsg;
  }
}

TEST_F(SettingsStore, WritersStoreDecimalTextAndFlagsAsZeroOrOne) {
  ASSERT_EQ(WriteIniUnsigned("CheckCount", 3600), 1);
  ASSERT_EQ(WriteIniFlag("SendMail", 5), 1);
  ASSERT_EQ(WriteIniFlag("MsgBox", 0), 1);
  ASSERT_EQ(WriteIniText("HostName", "a b c"), 1);
  char text[kTextCap];
  ReadIniText("CheckCount", "", text, sizeof text);
  EXPECT_STREQ(text, "3600");
  ReadIniText("SendMail", "", text, sizeof text);
  EXPECT_STREQ(text, "1");
  ReadIniText("MsgBox", "", text, sizeof text);
  EXPECT_STREQ(text, "0");
  std::string file = ReadFileBytes(WindowsPath(kIniFile));
  EXPECT_NE(file.find("[Kestrelon]"), std::string::npos);
  EXPECT_NE(file.find("HostName=a b c"), std::string::npos);
}

TEST_F(SettingsStore, LongTextValueIsCutAtItsBuffer) {
  std::string longName(1500, 'h');
  SetIni("SmtpSrv", longName.c_str());
  SetIni("ExecFile", longName.c_str());
  LoadSettings(s);
  EXPECT_EQ(std::strlen(s.SmtpSrv), 1023u);
  EXPECT_EQ(std::strlen(s.ExecFile), 259u);
}

TEST_F(SettingsStore, MailPassIsStoredProtectedAndReadBack) {
  const std::string longPassword(200, 'p');
  const char* passwords[] = {"secret", "パスワード", "pw01", longPassword.c_str()};
  for (const char* password : passwords) {
    char stored[kTextCap];
    ASSERT_EQ(ProtectMailPass(password, stored, sizeof stored), 1);
    EXPECT_EQ(std::string(stored).find(password), std::string::npos);
    SetIni("MailPass", stored);
    std::string file = ReadFileBytes(WindowsPath(kIniFile));
    EXPECT_EQ(file.find(password), std::string::npos) << "password in clear in the file";
    LoadSettings(s);
    EXPECT_STREQ(s.MailPass, password);
  }
}

TEST_F(SettingsStore, PlainLegacyMailPassIsUsedAsItStands) {
  SetIni("MailPass", "oldpass");
  LoadSettings(s);
  EXPECT_STREQ(s.MailPass, "oldpass");
  char out[kTextCap];
  EXPECT_EQ(UnprotectMailPass("", out, sizeof out), 1);
  EXPECT_STREQ(out, "");
}

TEST_F(SettingsStore, DamagedProtectedMailPassGivesNoPassword) {
  char stored[kTextCap];
  ASSERT_EQ(ProtectMailPass("secret", stored, sizeof stored), 1);
  std::string damaged(stored);
  damaged.resize(damaged.size() / 2);
  char out[kTextCap];
  EXPECT_EQ(UnprotectMailPass(damaged.c_str(), out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(SettingsStore, ProtectRefusesWhatWouldNotFitTheField) {
  std::string huge(900, 'q');
  char stored[kTextCap];
  EXPECT_EQ(ProtectMailPass(huge.c_str(), stored, sizeof stored), 0);
  EXPECT_STREQ(stored, "");
}

TEST_F(SettingsStore, BodyFilesLieInTheWindowsDirectory) {
  char path[MAX_PATH];
  ASSERT_EQ(BodyFilePath(kMailBodyFile, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), WindowsDir() + "\\OxbellMail.dat");
}

TEST_F(SettingsStore, DialogReadOfAMissingBodyGivesTheDefaultText) {
  static char body[kMailBodyCap];
  EXPECT_EQ(ReadBodyFile(kMailBodyFile, kDefaultBodyText, body, sizeof body), 0);
  EXPECT_STREQ(body, "%host% サーバからの応答がありません\r\n検出日時 : %date% %time%\r\n");
  EXPECT_FALSE(FileExists(WindowsPath(kMailBodyFile)));
}

TEST_F(SettingsStore, WriteBodyFileReplacesTheWholeFileWithoutTerminator) {
  WriteFileBytes(WindowsPath(kMessageBodyFile), std::string(5000, 'z'));
  ASSERT_EQ(WriteBodyFile(kMessageBodyFile, "行1\r\n行2\r\n"), 1);
  EXPECT_EQ(ReadFileBytes(WindowsPath(kMessageBodyFile)), "行1\r\n行2\r\n");
  char body[kTextCap];
  EXPECT_EQ(ReadBodyFile(kMessageBodyFile, "unused", body, sizeof body), 1);
  EXPECT_STREQ(body, "行1\r\n行2\r\n");
  ASSERT_EQ(WriteBodyFile(kMessageBodyFile, ""), 1);
  EXPECT_EQ(ReadFileBytes(WindowsPath(kMessageBodyFile)), "");
}

TEST_F(SettingsStore, MonitorCreatesMissingBodyFilesEmpty) {
  SetIni("HostName", "127.0.0.1");
  LoadSettings(s);
  EXPECT_STREQ(s.MailBody, "");
  EXPECT_STREQ(s.MessageBody, "");
  EXPECT_TRUE(FileExists(WindowsPath(kMailBodyFile)));
  EXPECT_TRUE(FileExists(WindowsPath(kMessageBodyFile)));
  EXPECT_EQ(ReadFileBytes(WindowsPath(kMailBodyFile)), "");
}

TEST_F(SettingsStore, MonitorCutsBodyTextAtNulAndAtItsField) {
  WriteFileBytes(WindowsPath(kMessageBodyFile), std::string("前半\0後半", 10));
  std::string big(kMailBodyCap + 100, 'b');
  WriteFileBytes(WindowsPath(kMailBodyFile), big);
  LoadSettings(s);
  EXPECT_STREQ(s.MessageBody, "前半");
  EXPECT_EQ(std::strlen(s.MailBody), kMailBodyCap - 1);

  // A message text longer than 1023 bytes is cut, never overflowing, and a
  // double-byte character at the cut goes whole.
  std::string msg = "ab";
  while (msg.size() < 1100) msg += "あ";
  WriteFileBytes(WindowsPath(kMessageBodyFile), msg);
  LoadSettings(s);
  EXPECT_EQ(std::strlen(s.MessageBody), 1022u);
  EXPECT_EQ(std::string(s.MessageBody), msg.substr(0, 1022));
}

// The recovery mail: off with its keys absent (and its body file neither
// read nor made), the default subject, and once switched on its body from
// the file or, without one, in the default words.
TEST_F(SettingsStore, RecoveryMailKeysAndBody) {
  LoadSettings(s);
  EXPECT_EQ(s.RecoverMail, 0u);
  EXPECT_STREQ(s.RecoverTitle, "【復旧】%host% 応答あり");
  EXPECT_STREQ(s.RecoverBody, "");
  EXPECT_FALSE(FileExists(WindowsPath(kRecoverBodyFile)));

  SetIni("RecoverMail", "1");
  LoadSettings(s);
  EXPECT_EQ(s.RecoverMail, 1u);
  EXPECT_STREQ(s.RecoverBody, kDefaultRecoverBody);
  EXPECT_FALSE(FileExists(WindowsPath(kRecoverBodyFile)));

  SetIni("RecoverTitle", "復旧 %host%");
  const char withNul[] = "戻りました\0残り";
  WriteFileBytes(WindowsPath(kRecoverBodyFile), std::string(withNul, sizeof withNul - 1));
  LoadSettings(s);
  EXPECT_STREQ(s.RecoverTitle, "復旧 %host%");
  EXPECT_STREQ(s.RecoverBody, "戻りました");

  SetIni("RecoverMail", "0");
  LoadSettings(s);
  EXPECT_EQ(s.RecoverMail, 0u);
  EXPECT_STREQ(s.RecoverBody, "");
}

// ---- Passwords: where they live and who may read them -----------------------

namespace {

std::string IniKey(const char* key) {
  char value[kSealedCap];
  ReadIniText(key, "<absent>", value, sizeof value);
  return value;
}

std::string SecretKey(const char* key) {
  char value[kSealedCap];
  GetPrivateProfileStringA(kIniSection, key, "<absent>", value, sizeof value,
                           WindowsPath(kSecretFile).c_str());
  return value;
}

// The form older versions wrote: sealed for the machine, no entropy.
std::string OldMachineSealed(const char* plain) {
  DATA_BLOB in{static_cast<DWORD>(std::strlen(plain)), reinterpret_cast<BYTE*>(const_cast<char*>(plain))};
  DATA_BLOB out{};
  EXPECT_TRUE(CryptProtectData(&in, L"Kestrelon", nullptr, nullptr, nullptr,
                               CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out));
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "{KDP1}";
  for (DWORD i = 0; i < out.cbData; i += 3) {
    uint32_t v = out.pbData[i] << 16;
    if (i + 1 < out.cbData) v |= out.pbData[i + 1] << 8;
    if (i + 2 < out.cbData) v |= out.pbData[i + 2];
    text += table[(v >> 18) & 63];
    text += table[(v >> 12) & 63];
    text += i + 1 < out.cbData ? table[(v >> 6) & 63] : '=';
    text += i + 2 < out.cbData ? table[v & 63] : '=';
  }
  LocalFree(out.pbData);
  return text;
}

// The DACL of a file as SDDL: who may do what with it.
std::string DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return "<unreadable>";
  char* text = nullptr;
  std::string result = "<unconvertible>";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                           DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

bool LeftoverStagedFiles() {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((WindowsDir() + "\\~*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

// The service edition keeps the passwords apart from the INI file, in a
// file only SYSTEM and Administrators may open, sealed for the machine.
TEST_F(SettingsStore, ServicePasswordsLiveInAFileOnlySystemAndAdministratorsMayRead) {
  std::strcpy(s.MailPass, "pop-secret");
  std::strcpy(s.SmtpPass, "smtp-secret");
  s.SmtpAuth = 1;
  ASSERT_EQ(WriteSettingKeys(kMailDialogKeys, kMailDialogKeyCount, s, nullptr), 1);
  EXPECT_EQ(IniKey("MailPass"), "<absent>");
  EXPECT_EQ(IniKey("SmtpPass"), "<absent>");
  EXPECT_EQ(SecretKey("MailPass").rfind("{KDP2}", 0), 0u) << SecretKey("MailPass");
  std::string secretBytes = ReadFileBytes(WindowsPath(kSecretFile));
  EXPECT_EQ(secretBytes.find("secret"), std::string::npos) << "a password in clear";
  // Who may read the file, as the system reports it. On Windows that is
  // exactly "D:P(A;;FA;;;SY)(A;;FA;;;BA)": nothing inherited from the
  // Windows directory, where every user may read. Wine keeps no access
  // list for files, only Unix permissions, and reports SYSTEM and the
  // file's owner (mode 0600) for it. Either way no other user, group or
  // everyone, which the INI file beside it shows Wine would report.
  const std::string dacl = DaclOf(WindowsPath(kSecretFile));
  EXPECT_NE(dacl.find("(A;;FA;;;SY)"), std::string::npos) << dacl;
  for (const char* anyone : {";WD)", ";BU)", ";AU)", ";IU)", ";BG)", ";S-1-1-0)"})
    EXPECT_EQ(dacl.find(anyone), std::string::npos) << anyone << " may read: " << dacl;
  EXPECT_NE(DaclOf(WindowsPath(kIniFile)).find(";WD)"), std::string::npos)
      << "the INI file is everyone's to read: " << DaclOf(WindowsPath(kIniFile));
  std::memset(&s, 0, sizeof s);
  std::string unreadable;
  LoadSettings(s, &unreadable);
  EXPECT_STREQ(s.MailPass, "pop-secret");
  EXPECT_STREQ(s.SmtpPass, "smtp-secret");
  EXPECT_EQ(unreadable, "");
  EXPECT_FALSE(LeftoverStagedFiles());
}

// Values of older files keep working and move at the next save: a plain
// one and one sealed for the machine without entropy.
TEST_F(SettingsStore, OlderPasswordsKeepWorkingAndMoveAtTheNextSave) {
  const std::string oldSealed = OldMachineSealed("old-smtp");
  SetIni("SmtpPass", oldSealed.c_str());
  SetIni("MailPass", "old-plain");
  SetIni("MailUser", "u");
  std::string unreadable;
  LoadSettings(s, &unreadable);
  EXPECT_STREQ(s.SmtpPass, "old-smtp");
  EXPECT_STREQ(s.MailPass, "old-plain");
  EXPECT_EQ(unreadable, "");
  ASSERT_EQ(WriteSettingKeys(kMailDialogKeys, kMailDialogKeyCount, s, nullptr), 1);
  EXPECT_EQ(IniKey("SmtpPass"), "<absent>");
  EXPECT_EQ(IniKey("MailPass"), "<absent>");
  EXPECT_EQ(IniKey("MailUser"), "u");
  std::memset(&s, 0, sizeof s);
  LoadSettings(s);
  EXPECT_STREQ(s.SmtpPass, "old-smtp");
  EXPECT_STREQ(s.MailPass, "old-plain");
}

// A stored value that cannot be unsealed (another machine's, damaged) is
// named, never turned into an empty password without a word; a save that
// leaves its field empty keeps it; one sealed for a tray user is that
// user's and not the service's.
TEST_F(SettingsStore, AnUnreadablePasswordIsReportedAndKept) {
  char sealed[kTextCap];
  ASSERT_EQ(ProtectMailPass("x", sealed, sizeof sealed), 1);
  std::string damaged = std::string(sealed).substr(0, 20);
  SetIni("MailPass", damaged.c_str());
  SetIni("SmtpPass", "{KDU1}AAAA");
  std::string unreadable;
  LoadSettings(s, &unreadable);
  EXPECT_EQ(unreadable, "MailPass");
  EXPECT_STREQ(s.MailPass, "");
  EXPECT_STREQ(s.SmtpPass, "");

  s.MailPass[0] = '\0';
  ASSERT_EQ(WriteSettingKeys(kMailDialogKeys, kMailDialogKeyCount, s, nullptr), 1);
  EXPECT_EQ(IniKey("MailPass"), damaged) << "kept for whoever can read it";
  EXPECT_EQ(IniKey("SmtpPass"), "{KDU1}AAAA") << "the tray user's stays";
  std::strcpy(s.MailPass, "typed-anew");
  ASSERT_EQ(WriteSettingKeys(kMailDialogKeys, kMailDialogKeyCount, s, nullptr), 1);
  EXPECT_EQ(IniKey("MailPass"), "<absent>");
  unreadable.clear();
  LoadSettings(s, &unreadable);
  EXPECT_STREQ(s.MailPass, "typed-anew");
  EXPECT_EQ(unreadable, "");
}

// The webhook URL is kept as the passwords are: its path and query hold
// the chat service's token. A long one (services put long tokens in the
// path) round-trips; none of it is in the INI file; one that cannot be
// unsealed is named and kept by a save that leaves the field empty.
TEST_F(SettingsStore, WebhookUrlIsSealedInTheSecretFileAndRoundTrips) {
  std::string url = "https://hooks.example.com/services/T0001/B0002/";
  while (url.size() < 600) url += "Tok3nPart";
  s.Webhook = 1;
  std::strcpy(s.WebhookUrl, url.c_str());
  char hostName[kTextCap] = "a";
  ASSERT_EQ(WriteSettingKeys(kMainDialogKeys, kMainDialogKeyCount, s, hostName), 1);
  const std::string ini = ReadFileBytes(WindowsPath(kIniFile));
  EXPECT_EQ(ini.find("Tok3n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("hooks.example.com"), std::string::npos) << ini;
  EXPECT_EQ(IniKey("WebhookUrl"), "<absent>");
  EXPECT_EQ(IniKey("Webhook"), "1");
  EXPECT_EQ(SecretKey("WebhookUrl").rfind("{KDP2}", 0), 0u) << SecretKey("WebhookUrl");
  EXPECT_EQ(ReadFileBytes(WindowsPath(kSecretFile)).find("Tok3n"), std::string::npos);
  std::memset(&s, 0, sizeof s);
  std::string unreadable;
  LoadSettings(s, &unreadable);
  EXPECT_EQ(unreadable, "");
  EXPECT_EQ(s.Webhook, 1u);
  EXPECT_EQ(std::string(s.WebhookUrl), url);

  // Damaged: named, read as empty, and kept by a save of an empty field.
  const std::string damaged = SecretKey("WebhookUrl").substr(0, 40);
  WritePrivateProfileStringA(kIniSection, "WebhookUrl", damaged.c_str(),
                             WindowsPath(kSecretFile).c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, WindowsPath(kSecretFile).c_str());
  unreadable.clear();
  LoadSettings(s, &unreadable);
  EXPECT_EQ(unreadable, "WebhookUrl");
  EXPECT_STREQ(s.WebhookUrl, "");
  ASSERT_EQ(WriteSettingKeys(kMainDialogKeys, kMainDialogKeyCount, s, hostName), 1);
  EXPECT_EQ(SecretKey("WebhookUrl"), damaged);
}

// ---- Refused writes ------------------------------------------------------------

// A save that may not replace one of its files changes none of them, says
// which file and why, and leaves no staged file behind.
TEST_F(SettingsStore, ARefusedSaveLeavesEveryFileWhole) {
  SetIni("SmtpSrv", "old.example.jp");
  WriteFileBytes(WindowsPath(kMailBodyFile), "old body");
  const std::string ini = ReadFileBytes(WindowsPath(kIniFile));
  struct Case {
    const char* readOnly;
  } cases[] = {{kIniFile}, {kMailBodyFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readOnly);
    const std::string locked = WindowsPath(c.readOnly);
    ASSERT_TRUE(SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    std::strcpy(s.SmtpSrv, "new.example.jp");
    std::strcpy(s.MailBody, "new body");
    SettingsSave save;
    EXPECT_TRUE(save.Keys(kMailDialogKeys, kMailDialogKeyCount, s, nullptr));
    EXPECT_TRUE(save.Body(kMailBodyFile, s.MailBody));
    EXPECT_FALSE(save.Commit());
    EXPECT_EQ(std::string(save.Failure().File), locked);
    EXPECT_EQ(save.Failure().Error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(save.Failure().Partial);
    SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFileBytes(WindowsPath(kIniFile)), ini);
    EXPECT_EQ(ReadFileBytes(WindowsPath(kMailBodyFile)), "old body");
  }
  EXPECT_FALSE(LeftoverStagedFiles());
  // The one-step forms report the same.
  ASSERT_TRUE(SetFileAttributesA(WindowsPath(kIniFile).c_str(), FILE_ATTRIBUTE_READONLY));
  WriteFailure failure{};
  EXPECT_EQ(WriteSettingKeys(kMessageDialogKeys, kMessageDialogKeyCount, s, nullptr, &failure), 0);
  EXPECT_EQ(std::string(failure.File), WindowsPath(kIniFile));
  SetFileAttributesA(WindowsPath(kIniFile).c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(SetFileAttributesA(WindowsPath(kMailBodyFile).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(WriteBodyFile(kMailBodyFile, "x", &failure), 0);
  EXPECT_EQ(failure.Error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  SetFileAttributesA(WindowsPath(kMailBodyFile).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(WindowsPath(kMailBodyFile)), "old body");
}

// ---- Body files as Notepad saves them --------------------------------------------

TEST_F(SettingsStore, BodyFilesInUtf8OrUtf16AreReadAsCodePage932) {
  const std::string utf8 = u8"%host% サーバからの応答がありません\r\n検出日時 : %date% %time%\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("%host% ok\r\n")) utf16 += std::string{c, '\0'};
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"UTF-8", utf8, kDefaultBodyText},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8, kDefaultBodyText},
      {"code page 932 as before", kDefaultBodyText, kDefaultBodyText},
      {"UTF-16", utf16, "%host% ok\r\n"},
      {"a character code page 932 lacks", u8"ok \uD55C ok", "ok ? ok"},
      {"a NUL in UTF-8", std::string(u8"前\0後", 7), "前"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(WindowsPath(kMailBodyFile), c.bytes);
    WriteFileBytes(WindowsPath(kMessageBodyFile), c.bytes);
    char body[kTextCap];
    EXPECT_EQ(ReadBodyFile(kMailBodyFile, "unused", body, sizeof body), 1);
    EXPECT_STREQ(body, c.expected);
    LoadSettings(s);
    EXPECT_STREQ(s.MailBody, c.expected);
    EXPECT_STREQ(s.MessageBody, c.expected);
  }
  // A UTF-8 text longer than the field is cut on a character, as a code
  // page 932 one is.
  std::string many;
  while (many.size() < 3 * 1100) many += u8"あ";
  WriteFileBytes(WindowsPath(kMessageBodyFile), many);
  LoadSettings(s);
  EXPECT_EQ(std::strlen(s.MessageBody), 1022u);
  std::string expected;
  while (expected.size() < 1022) expected += "あ";
  EXPECT_EQ(std::string(s.MessageBody), expected);
}

// ---- The webhook body template ----------------------------------------------------

// OxbellHook.json is read as UTF-8 whatever Notepad saved it as; a cut at
// the buffer never leaves half a character, and a missing file stays
// missing.
TEST_F(SettingsStore, WebhookTemplateIsReadAsUtf8WhateverItWasSavedAs) {
  const std::string utf8 = u8"{\"text\": \"%host% が応答しません ① 髙\"}";
  // The same text in code page 932 (this file's plain literals are) and in
  // UTF-16 LE with its byte-order mark.
  const std::string cp932 = "{\"text\": \"%host% が応答しません ① 髙\"}";
  std::wstring wide = L"{\"text\": \"%host% \u304C\u5FDC\u7B54\u3057\u307E\u305B\u3093 \u2460 \u9AD9\"}";
  std::string utf16 = "\xFF\xFE";
  for (wchar_t c : wide) utf16 += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8", utf8},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
      {"UTF-16 LE with BOM", utf16},
      {"code page 932", cp932},
  };
  // "{"text": "%host% " is 17 bytes, then each Japanese character 3: a
  // buffer of 22 (21 bytes) would end inside the second one, a buffer of
  // 20 (19 bytes) inside the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(WindowsPath(kWebhookBodyFile), c.bytes);
    char out[kTextCap];
    EXPECT_EQ(LoadWebhookTemplate(out, sizeof out), 1);
    EXPECT_EQ(std::string(out), utf8);
    char small[22];
    EXPECT_EQ(LoadWebhookTemplate(small, sizeof small), 1);
    EXPECT_EQ(std::string(small), utf8.substr(0, 20)) << "never half a character";
    char tight[20];
    EXPECT_EQ(LoadWebhookTemplate(tight, sizeof tight), 1);
    EXPECT_EQ(std::string(tight), utf8.substr(0, 17)) << "never half a character";
  }
  RemoveFile(WindowsPath(kWebhookBodyFile));
  char out[64] = "left over";
  EXPECT_EQ(LoadWebhookTemplate(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(FileExists(WindowsPath(kWebhookBodyFile)));
  // The monitor's load reads it only while the webhook is on, and never
  // creates it.
  s.Webhook = 1;
  SetIni("Webhook", "1");
  LoadSettings(s);
  EXPECT_STREQ(s.WebhookBody, "");
  EXPECT_FALSE(FileExists(WindowsPath(kWebhookBodyFile)));
}
