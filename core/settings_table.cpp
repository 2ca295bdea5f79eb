/*
 * Describes each stored setting as one table row: its INI key, type, two defaults, range,
 * service-only mark and the place of its field in MonitorSettings as a byte offset and size. Code
 * that holds a key name gets the row from FindSetting and the field from SettingField, so loading
 * and saving need no code per setting. The dialog lists name the keys one dialog handles and refer
 * to rows by name alone. The last functions deal with mail numbers: ParseStrictNumber turns bad
 * text into kNotANumber, FindMailSettingFault picks the first value out of range, and
 * DescribeSettingFault words it for the user. The tables are constant and the functions keep no
 * state between calls.
 */
#include "core/settings_table.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace kestrelon {

namespace {

// Expands to two initializers, the offset and then the size, so it must stand where a row expects
// that pair. HostName has no field and gives 0, 0 instead. A true after the pair sets
// WrittenWhenSet: SettingsSave::Keys then leaves the key out while none is stored and the field
// still equals the store default.
#define KESTRELON_FIELD(member) offsetof(MonitorSettings, member), sizeof(MonitorSettings::member)
// One element of MailSend, which KESTRELON_FIELD would describe as all three together. Index 2
// gives the array's offset plus 2 * kTextCap, with the size of a single address.
#define KESTRELON_RECIPIENT(index) \
  offsetof(MonitorSettings, MailSend) + (index) * kTextCap, kTextCap

}  // namespace

// clang-format off
const SettingRow kSettingRows[] = {
  // key            type                  store              dialog            min  max     service
  {"HostName",     SettingType::Text,   kUnsetHostName,    "",               0, 0,        false, 0, 0},
  {"CheckCount",   SettingType::Number, "9999",            "60",             1, 3600,     false, KESTRELON_FIELD(CheckCount)},
  {"TimeOut",      SettingType::Number, "1000",            "1000",           100, 99999,  false, KESTRELON_FIELD(TimeOut)},
  {"Retry",        SettingType::Number, "4",               "4",              0, 99,       false, KESTRELON_FIELD(Retry)},
  {"SetTime",      SettingType::Number, "0",               "0",              0, 2,        false, KESTRELON_FIELD(SetTime)},
  {"Time-H1",      SettingType::Number, "0",               "0",              0, 23,       false, KESTRELON_FIELD(TimeH1)},
  {"Time-M1",      SettingType::Number, "0",               "0",              0, 59,       false, KESTRELON_FIELD(TimeM1)},
  {"Time-H2",      SettingType::Number, "0",               "0",              0, 23,       false, KESTRELON_FIELD(TimeH2)},
  {"Time-M2",      SettingType::Number, "0",               "0",              0, 59,       false, KESTRELON_FIELD(TimeM2)},
  {"SendMail",     SettingType::Flag,   "0",               "0",              0, 1,        false, KESTRELON_FIELD(SendMail)},
  {"MsgBox",       SettingType::Flag,   "1",               "0",              0, 1,        false, KESTRELON_FIELD(MsgBox)},
  {"ErrMsg",       SettingType::Flag,   "0",               "0",              0, 1,        false, KESTRELON_FIELD(ErrMsg)},
  {"MsgSrv",       SettingType::Flag,   "0",               "0",              0, 1,        false, KESTRELON_FIELD(MsgSrv)},
  {"Exec",         SettingType::Flag,   "0",               "0",              0, 1,        true,  KESTRELON_FIELD(Exec)},
  {"ExecFile",     SettingType::Path,   "",                "",               0, 0,        true,  KESTRELON_FIELD(ExecFile)},
  {"Log",          SettingType::Flag,   "0",               "0",              0, 1,        false, KESTRELON_FIELD(Log)},
  {"ErrLog",       SettingType::Flag,   "0",               "0",              0, 1,        false, KESTRELON_FIELD(ErrLog)},
  {"LogFileName",  SettingType::Path,   "Kestrelon.log",   "",               0, 0,        false, KESTRELON_FIELD(LogFileName)},
  {"SmtpSrv",      SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_FIELD(SmtpSrv)},
  {"SmtpPort",     SettingType::Number, "25",              "25",             0, 65535,    false, KESTRELON_FIELD(SmtpPort)},
  // Absent, the security keys mean what every older file meant: no TLS, no AUTH.
  {"SmtpSecurity", SettingType::Number, "0",               "0",              0, 2,        false, KESTRELON_FIELD(SmtpSecurity), true},
  {"SmtpAuth",     SettingType::Flag,   "0",               "0",              0, 1,        false, KESTRELON_FIELD(SmtpAuth), true},
  {"SmtpUser",     SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_FIELD(SmtpUser), true},
  {"SmtpPass",     SettingType::Secret, "",                "",               0, 0,        false, KESTRELON_FIELD(SmtpPass), true},
  {"PopSecurity",  SettingType::Number, "0",               "0",              0, 2,        false, KESTRELON_FIELD(PopSecurity), true},
  {"MailType",     SettingType::Number, "0",               "0",              0, 1,        false, KESTRELON_FIELD(MailType)},
  {"PopSrv",       SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_FIELD(PopSrv)},
  {"PopPort",      SettingType::Number, "110",             "110",            0, 65535,    false, KESTRELON_FIELD(PopPort)},
  {"MailUser",     SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_FIELD(MailUser)},
  {"MailPass",     SettingType::Secret, "",                "",               0, 0,        false, KESTRELON_FIELD(MailPass)},
  {"MailFrom",     SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_FIELD(MailFrom)},
  {"MailSend1",    SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_RECIPIENT(0)},
  {"MailSend2",    SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_RECIPIENT(1)},
  {"MailSend3",    SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_RECIPIENT(2)},
  {"MailTitle",    SettingType::Text,   "サーバ停止",      "サーバ応答無し", 0, 0,        false, KESTRELON_FIELD(MailTitle)},
  {"SysErrMail",   SettingType::Flag,   "0",               "0",              0, 1,        true,  KESTRELON_FIELD(SysErrMail)},
  {"StartMail",    SettingType::Flag,   "0",               "0",              0, 1,        true,  KESTRELON_FIELD(StartMail)},
  {"TimeMail",     SettingType::Flag,   "0",               "0",              0, 1,        true,  KESTRELON_FIELD(TimeMail)},
  {"MsgHost",      SettingType::Text,   "",                "",               0, 0,        false, KESTRELON_FIELD(MsgHost)},
  // Absent, there is no recovery mail, as with every older file; the mail
  // dialog offers it on for mail settings it makes anew.
  {"RecoverMail",  SettingType::Flag,   "0",               "0",              0, 1,        false, KESTRELON_FIELD(RecoverMail), true},
  {"RecoverTitle", SettingType::Text,   kDefaultRecoverTitle, kDefaultRecoverTitle, 0, 0, false, KESTRELON_FIELD(RecoverTitle), true},
  // The webhook's URL is sealed like the passwords: its path and query
  // hold the chat service's token.
  {"Webhook",      SettingType::Flag,   "0",               "0",              0, 1,        false, KESTRELON_FIELD(Webhook), true},
  {"WebhookUrl",   SettingType::Secret, "",                "",               0, 0,        false, KESTRELON_FIELD(WebhookUrl), true},
};
// clang-format on

const size_t kSettingRowCount = sizeof kSettingRows / sizeof kSettingRows[0];

// The names must match the table exactly: SettingsSave::Keys skips a name that FindSetting does
// not know and reports no failure. It also writes keys in list order. Service-only keys such as
// Exec may stand here for both editions, since the tray edition skips them when saving.
const char* const kMainDialogKeys[] = {
    "HostName", "CheckCount", "TimeOut", "Retry",   "SendMail",   "MsgBox", "MsgSrv",
    "Log",      "LogFileName", "SetTime", "Time-H1", "Time-H2",   "Time-M1", "Time-M2",
    "SysErrMail", "ErrMsg",   "ErrLog",  "Exec",    "ExecFile", "Webhook", "WebhookUrl"};
const size_t kMainDialogKeyCount = sizeof kMainDialogKeys / sizeof kMainDialogKeys[0];

// SysErrMail is in the main dialog's list too, so whichever of the two saves last decides its
// value. HostName is absent, so a save of these keys never uses its hostName argument.
const char* const kMailDialogKeys[] = {
    "SmtpSrv",   "SmtpPort",  "MailType",  "MailUser", "MailPass",   "MailSend1", "MailSend2",
    "MailSend3", "MailFrom",  "MailTitle", "PopSrv",   "PopPort",    "SysErrMail", "StartMail",
    "TimeMail",  "SmtpSecurity", "SmtpAuth", "SmtpUser", "SmtpPass", "PopSecurity",
    "RecoverMail", "RecoverTitle"};
const size_t kMailDialogKeyCount = sizeof kMailDialogKeys / sizeof kMailDialogKeys[0];

const char* const kMessageDialogKeys[] = {"MsgHost"};
// A literal, unlike the two counts above, so it has to change together with the list.
const size_t kMessageDialogKeyCount = 1;

#undef KESTRELON_FIELD
#undef KESTRELON_RECIPIENT

// The comparison is case-sensitive, although the Windows profile functions ignore case in key
// names. The result points into the constant table, so it stays valid and is not freed; key must
// not be null.
const SettingRow* FindSetting(const char* key) {
  for (const SettingRow& row : kSettingRows)
    if (std::strcmp(row.Key, key) == 0) return &row;
  return nullptr;
}

void* SettingField(MonitorSettings& settings, const SettingRow& row) {
  // Size 0 marks HostName, whose value lives outside the record. Callers must expect null here;
  // SettingsSave::Keys then writes its hostName argument.
  if (row.Size == 0) return nullptr;
  // Offset counts bytes, hence the cast before the addition. The caller casts the result by
  // row.Type: uint32_t for Number and Flag, a char array for the others.
  return reinterpret_cast<unsigned char*>(&settings) + row.Offset;
}

// The same lookup for a save, which gets its settings as const. Both overloads must compute the
// same address.
const void* SettingField(const MonitorSettings& settings, const SettingRow& row) {
  if (row.Size == 0) return nullptr;
  return reinterpret_cast<const unsigned char*>(&settings) + row.Offset;
}

bool StrictNumberKey(const char* key) {
  // These are the four keys FindMailSettingFault checks; keep the two lists in step.
  for (const char* strict : {"SmtpSecurity", "PopSecurity", "SmtpPort", "PopPort"})
    if (std::strcmp(key, strict) == 0) return true;
  return false;
}

// Accepts decimal digits with blanks or tabs around them: " 25 " gives 25, while "", "-1", "25a"
// and "2 5" give kNotANumber.
uint32_t ParseStrictNumber(const char* text) {
  if (text == nullptr) return kNotANumber;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const char* end = p + std::strlen(p);
  while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (p == end) return kNotANumber;
  uint64_t value = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return kNotANumber;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    // Testing after each digit keeps value small enough that the 64-bit product cannot wrap, so an
    // overlong number is refused instead of turning into a valid-looking one.
    if (value >= kNotANumber) return kNotANumber;
  }
  return static_cast<uint32_t>(value);
}

// Reports only the first fault, SMTP before POP, and leaves fault untouched when it returns false.
// The POP values count only when usesPop is set, so a bad PopPort does not matter otherwise. The
// limits repeat the table's max column and must change with it.
bool FindMailSettingFault(const MonitorSettings& settings, bool usesPop, SettingFault& fault) {
  const struct {
    const char* key;
    uint32_t value, max;
    bool used;
  } checks[] = {
      {"SmtpSecurity", settings.SmtpSecurity, 2, true},
      {"SmtpPort", settings.SmtpPort, 65535, true},
      {"PopSecurity", settings.PopSecurity, 2, usesPop},
      {"PopPort", settings.PopPort, 65535, usesPop},
  };
  for (const auto& c : checks) {
    // Zero passes for all four, being no encryption or the standard port. SmtpPort 70000 exceeds
    // 65535 and is reported with that value.
    if (!c.used || c.value <= c.max) continue;
    // Points to a string literal, so the key outlives this call.
    fault.Key = c.key;
    fault.Value = c.value;
    return true;
  }
  return false;
}

std::string DescribeSettingFault(const SettingFault& fault, const std::string& storedText) {
  std::string key = fault.Key ? fault.Key : "";
  // kNotANumber no longer tells what the file held, so the caller's storedText is quoted; for any
  // other value storedText is ignored.
  std::string value = fault.Value == kNotANumber ? storedText : std::to_string(fault.Value);
  // The key's name picks the hint: SmtpSecurity and PopSecurity get the list of modes, any other
  // key the port range. A further checked key that is neither would need a hint of its own.
  bool security = key.find("Security") != std::string::npos;
  return "設定 " + key + " の値 \"" + value + "\" は使えません (" +
         (security ? "0: なし, 1: STARTTLS/STLS, 2: SSL/TLS のいずれか。暗号化なしでは送りません"
                   : "1-65535、0 は標準のポート") +
         ")";
}

}  // namespace kestrelon
