// The settings record, its INI store (section "Kestrelon" of Kestrelon.ini
// in the Windows directory) and the two message-body files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "notify/text_util.h"

namespace kestrelon {

constexpr const char kIniFile[] = "Kestrelon.ini";
constexpr const char kIniSection[] = "Kestrelon";
constexpr const char kMessageBodyFile[] = "OxbellMsg.dat";
constexpr const char kMailBodyFile[] = "OxbellMail.dat";
// The recovery mail's body, beside the failure mail's.
constexpr const char kRecoverBodyFile[] = "OxbellRecover.dat";

// Reader defaults that mean "never saved".
constexpr const char kUnsetHostName[] = "999.999.999.999";
constexpr uint32_t kUnsetCheckCount = 9999;
// The main dialog reads PopPort with this default to tell that the mail
// settings were never saved.
constexpr uint32_t kUnsetPopPort = 99999;

// What the dialogs propose when a body file does not exist.
constexpr const char kDefaultBodyText[] =
    "%host% サーバからの応答がありません\r\n検出日時 : %date% %time%\r\n";

// The recovery mail's subject when RecoverTitle is absent, and its body
// when the body file is missing (the monitor and the dialogs alike: a
// recovery mail switched on by hand still says what happened).
constexpr const char kDefaultRecoverTitle[] = "【復旧】%host% 応答あり";
constexpr const char kDefaultRecoverBody[] =
    "%host% サーバが応答するようになりました\r\n復旧日時 : %date% %time%\r\n";

struct MonitorSettings {
  uint32_t CheckCount;
  uint32_t TimeOut;
  uint32_t Retry;
  uint32_t SetTime;
  uint32_t TimeH1, TimeM1, TimeH2, TimeM2;
  uint32_t SendMail;
  uint32_t MsgBox;
  uint32_t ErrMsg;
  uint32_t MsgSrv;
  uint32_t Exec;
  char ExecFile[kPathCap];
  uint32_t Log;
  uint32_t ErrLog;
  char LogFileName[kPathCap];
  char SmtpSrv[kTextCap];
  uint32_t SmtpPort;
  uint32_t SmtpSecurity;  // 0 none, 1 STARTTLS, 2 TLS from the first byte
  uint32_t SmtpAuth;      // 1: AUTH with SmtpUser and SmtpPass
  char SmtpUser[kTextCap];
  char SmtpPass[kTextCap];  // the password itself, in memory only
  uint32_t PopSecurity;   // 0 none, 1 STLS, 2 TLS from the first byte
  uint32_t MailType;
  char PopSrv[kTextCap];
  uint32_t PopPort;
  char MailUser[kTextCap];
  char MailPass[kTextCap];  // the password itself, in memory only
  char MailFrom[kTextCap];
  char MailSend[3][kTextCap];
  char MailTitle[kTextCap];
  uint32_t SysErrMail;
  uint32_t StartMail;
  uint32_t TimeMail;
  char MsgHost[kTextCap];
  uint32_t RecoverMail;  // 1: a mail when a host reported down answers again
  char RecoverTitle[kTextCap];
  char MessageBody[kTextCap];
  char MailBody[kMailBodyCap];
  char RecoverBody[kMailBodyCap];  // read only while RecoverMail is on
};

// The monitor's own instance. The dialogs work on copies of their own.
extern MonitorSettings Settings;

// Key-level access to section "Kestrelon". Readers take the default the
// caller uses for an absent key; a text is cut at cap - 1 bytes.
void ReadIniText(const char* key, const char* def, char* out, size_t cap);
uint32_t ReadIniUnsigned(const char* key, const char* def);
uint32_t ReadIniFlag(const char* key, const char* def);  // 1 for any non-zero number
int WriteIniText(const char* key, const char* value);
int WriteIniUnsigned(const char* key, uint32_t value);
int WriteIniFlag(const char* key, uint32_t on);  // writes "0" or "1"

// Which default an absent key reads as: the monitor's or the dialogs'.
enum class SettingDefaults { Store, Dialog };

// Reads the given keys of the settings table into their fields (skipping
// the service's own keys in the tray edition); the key without a field,
// HostName, goes into hostName (kTextCap bytes, may be null when the list
// does not hold it). A protected MailPass is unprotected.
void ReadSettingKeys(const char* const* keys, size_t count, SettingDefaults defaults,
                     MonitorSettings& settings, char* hostName);

// Writes the given keys in the given order (skipping the service's own in
// the tray edition), MailPass protected. Returns 0, writing nothing, when
// the password cannot be protected.
int WriteSettingKeys(const char* const* keys, size_t count, const MonitorSettings& settings,
                     const char* hostName);

// Fills every field from the INI file with the monitor's defaults and loads
// the body files as the monitor does (the recovery body only while
// RecoverMail is on, never creating it). Log and LogFileName are replaced
// under the event log's lock.
void LoadSettings(MonitorSettings& settings);

// Re-reads only Log (default "0") and LogFileName (default ""), under the
// event log's lock.
void ReadLogSettings(MonitorSettings& settings);

// MailPass is stored protected for this machine (readable by the service
// running as LocalSystem and by any user's dialog), as printable text with
// a marker. Both return 1 on success and 0 on failure; out is always
// NUL-terminated. A stored value without the marker is a plain password
// written by an older version and is returned as it is.
int ProtectMailPass(const char* plain, char* out, size_t cap);
int UnprotectMailPass(const char* stored, char* out, size_t cap);

// Path of a body file: the Windows directory, "\" and the name.
int BodyFilePath(const char* name, char* out, size_t cap);

// The dialogs' read: the text of the file up to its first NUL, cut at
// cap - 1 bytes; def when the file cannot be opened. Returns 1 when the
// file was read.
int ReadBodyFile(const char* name, const char* def, char* out, size_t cap);

// Replaces the whole file with text (no terminator). Returns 1 on success.
int WriteBodyFile(const char* name, const char* text);

// The monitor's read: a missing file is created empty, the text is cut at
// its first NUL and at cap - 1 bytes; a file that cannot be opened gives
// the empty text.
void LoadBodyFile(const char* name, char* out, size_t cap);

}  // namespace kestrelon
