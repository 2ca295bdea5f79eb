// The settings record, its INI store (section "Kestrelon" of Kestrelon.ini
// in the Windows directory) and the two message-body files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "notify/text_util.h"

namespace kestrelon {

constexpr const char kIniFile[] = "Kestrelon.ini";
constexpr const char kIniSection[] = "Kestrelon";
constexpr const char kMessageBodyFile[] = "OxbellMsg.dat";
constexpr const char kMailBodyFile[] = "OxbellMail.dat";
// The recovery mail's body, beside the failure mail's.
constexpr const char kRecoverBodyFile[] = "OxbellRecover.dat";
// The webhook's JSON body template, UTF-8 as a chat service reads it.
constexpr const char kWebhookBodyFile[] = "OxbellHook.json";
// The service edition's passwords (SmtpPass, MailPass), beside the INI file
// but readable by SYSTEM and Administrators only.
constexpr const char kSecretFile[] = "KestrelonSecret.ini";
// Who may open the secret file: SYSTEM and Administrators, full access,
// nothing inherited from the Windows directory.
constexpr const char kSecretFileAcl[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Room for the stored (sealed, printable) form of a secret: a webhook URL
// of up to kTextCap - 1 bytes grows by the seal's own bytes and by a third
// in its printable form.
constexpr size_t kSealedCap = 4096;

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
  uint32_t Webhook;                // 1: a post to WebhookUrl on a failure and a recovery
  char WebhookUrl[kTextCap];       // stored sealed like the passwords: its path holds a token
  char WebhookBody[kMailBodyCap];  // OxbellHook.json in UTF-8; empty: the built-in body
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
// does not hold it). The passwords are unsealed; the names of those that
// are stored but cannot be (sealed on another machine or for another user,
// damaged, or their file refused) are added to unreadable, blank-separated,
// when it is given, and their fields are left empty.
void ReadSettingKeys(const char* const* keys, size_t count, SettingDefaults defaults,
                     MonitorSettings& settings, char* hostName,
                     std::string* unreadable = nullptr);

// A write the system refused: the file concerned and the system's error.
struct WriteFailure {
  char File[kPathCap];
  uint32_t Error;
  // Other files of the same save were replaced already (only when a file
  // turned unwritable between the check and its replacement).
  bool Partial;
};

// One save of the dialogs. Every file it changes is first written whole to
// a new file beside it and then put in its place by a rename, so that a
// refusal or a crash leaves each file either as it was or as saved, never
// half written. Keys and Body stage; Commit checks that every file may be
// replaced and then replaces them; files staged and not committed are
// removed when the save ends. Each step returns false after a failure,
// which Failure() describes, and does nothing once one has occurred.
class SettingsSave {
 public:
  // The files go to directory (the Windows directory when null); their
  // current content is always read from the Windows directory.
  explicit SettingsSave(const char* directory = nullptr);
  ~SettingsSave();
  SettingsSave(const SettingsSave&) = delete;
  SettingsSave& operator=(const SettingsSave&) = delete;

  // The given keys in the given order (skipping the service's own in the
  // tray edition). The passwords are sealed: in the tray edition into the
  // INI file for the user who runs it; in the service edition into the
  // secret file, and an older copy in the INI file is taken out.
  bool Keys(const char* const* keys, size_t count, const MonitorSettings& settings,
            const char* hostName);
  // The whole body file name, as code page 932 text.
  bool Body(const char* name, const char* text);
  bool Commit();
  const WriteFailure& Failure() const { return Failure_; }

 private:
  struct Staged;
  bool Stage(const char* name, bool secret, const std::string& content, Staged*& out);
  bool Fail(const char* name, uint32_t error);
  std::string Directory_;
  std::vector<Staged*> Files_;
  std::vector<std::string> Secrets_;  // key=value lines of the secret file
  WriteFailure Failure_;
  bool Failed_;
};

// One-step forms of SettingsSave for a single set of keys or one body
// file. Return 1 when the files were replaced.
int WriteSettingKeys(const char* const* keys, size_t count, const MonitorSettings& settings,
                     const char* hostName, WriteFailure* failure = nullptr);

// Fills every field from the INI file with the monitor's defaults and loads
// the body files as the monitor does (the recovery body only while
// RecoverMail is on, never creating it). Log and LogFileName are replaced
// under the event log's lock. unreadable as for ReadSettingKeys.
void LoadSettings(MonitorSettings& settings, std::string* unreadable = nullptr);

// Re-reads only Log (default "0") and LogFileName (default ""), under the
// event log's lock.
void ReadLogSettings(MonitorSettings& settings);

// The passwords are stored sealed with the system's data protection, as
// printable text with a marker: in the service edition for this machine
// (so that the service, running as LocalSystem, can read what an
// administrator saved; the file that holds them is what keeps other users
// out), in the tray edition for the user who runs it. Both return 1 on
// success and 0 on failure; out is always NUL-terminated. Unprotect also
// takes the machine-sealed form older versions wrote, and a value without
// a marker is a plain password of a still older file, returned as it is.
int ProtectMailPass(const char* plain, char* out, size_t cap);
int UnprotectMailPass(const char* stored, char* out, size_t cap);

// Reads the stored form of password key into stored (empty when none is
// stored): in the service edition from the secret file, else from the INI
// file, where the tray edition keeps its own and older versions kept both.
// Returns 0 when the file that holds it may not be read; error says why.
int ReadStoredSecret(const char* key, char* stored, size_t cap, unsigned long* error);

// True for a stored value sealed for a user (the tray edition's form);
// the service edition leaves such a value alone.
bool SealedForUser(const char* stored);

// The webhook body template (OxbellHook.json) in UTF-8, whatever Notepad
// saved it as (UTF-8 with or without a byte-order mark, UTF-16, or code
// page 932), cut at its first NUL and at cap - 1 bytes on a character
// boundary. Never created: a missing file gives the empty text, and the
// built-in body is used. Returns 1 when the file was read.
int LoadWebhookTemplate(char* out, size_t cap);

// Path of a body file: the Windows directory, "\" and the name.
int BodyFilePath(const char* name, char* out, size_t cap);

// Body files are read in code page 932 as the dialogs write them, or in
// UTF-8 (with or without a byte-order mark) or UTF-16 as Notepad saves
// them, converted to code page 932 (core/body_text.h tells them apart; a
// character code page 932 lacks becomes "?").

// The dialogs' read: the text of the file up to its first NUL, cut at
// cap - 1 bytes; def when the file cannot be opened. Returns 1 when the
// file was read.
int ReadBodyFile(const char* name, const char* def, char* out, size_t cap);

// Replaces the whole file with text (no terminator), as a SettingsSave of
// that one file. Returns 1 on success.
int WriteBodyFile(const char* name, const char* text, WriteFailure* failure = nullptr);

// The monitor's read: a missing file is created empty, the text is cut at
// its first NUL and at cap - 1 bytes; a file that cannot be opened gives
// the empty text.
void LoadBodyFile(const char* name, char* out, size_t cap);

// The text of a body file's bytes in code page 932, cut at its first NUL
// and at cap - 1 bytes on a character boundary. cut: the bytes are the
// head of a longer file.
void DecodeBodyBytes(const char* bytes, size_t length, bool cut, char* out, size_t cap);

}  // namespace kestrelon
