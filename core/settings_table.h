// Every key of section "Kestrelon" once: its type, the default the monitor
// reads an absent key as, the default the dialogs read it as where that
// differs, the range the dialogs accept, which build uses it and the field
// of MonitorSettings it fills. The store, the dialogs' load and save and
// their checks all read this table. No Windows calls, so the dialog rules
// that use the ranges still build natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/settings.h"

namespace kestrelon {

enum class SettingType : uint8_t {
  Text,    // kTextCap bytes
  Path,    // kPathCap bytes
  Number,  // unsigned decimal
  Flag,    // written "0" or "1", any non-zero number reads as on
  Secret,  // text stored protected (MailPass, SmtpPass, WebhookUrl)
};

struct SettingRow {
  const char* Key;
  SettingType Type;
  const char* StoreDefault;   // the monitor's reader default
  const char* DialogDefault;  // the dialogs' reader default
  uint32_t Min, Max;          // numbers: what the dialogs accept
  bool ServiceOnly;           // used by Kestrelon only
  size_t Offset;              // the field in MonitorSettings
  size_t Size;                // its size; 0 for a key without a field (HostName)
  // A key newer than the stored files: a dialog writes it only once it is
  // in the file or holds other than its default, so that a file saved
  // without touching it stays byte for byte what it was.
  bool WrittenWhenSet;
};

// The rows in the order of the settings record.
extern const SettingRow kSettingRows[];
extern const size_t kSettingRowCount;

// The row of a key, or nullptr for a key the table does not hold.
const SettingRow* FindSetting(const char* key);

// The range the dialogs accept for a number key (the key must be a row).
inline uint32_t SettingMin(const char* key) { return FindSetting(key)->Min; }
inline uint32_t SettingMax(const char* key) { return FindSetting(key)->Max; }

// The keys each dialog loads and saves, in the order it writes them: a key
// first written to a file lands at the end of the section, so this order
// is what makes a saved file what it has always been.
extern const char* const kMainDialogKeys[];
extern const size_t kMainDialogKeyCount;
extern const char* const kMailDialogKeys[];
extern const size_t kMailDialogKeyCount;
extern const char* const kMessageDialogKeys[];
extern const size_t kMessageDialogKeyCount;

// The field of a row in a record; nullptr for a row without one.
void* SettingField(MonitorSettings& settings, const SettingRow& row);
const void* SettingField(const MonitorSettings& settings, const SettingRow& row);

// The mail connection keys (SmtpSecurity, PopSecurity, SmtpPort, PopPort)
// are read strictly: a stored text that is not a plain decimal number
// that fits reads as kNotANumber, never as 0, which would mean "no
// encryption" or "the standard port".
constexpr uint32_t kNotANumber = 0xFFFFFFFFu;
bool StrictNumberKey(const char* key);
uint32_t ParseStrictNumber(const char* text);

// A mail connection value that no send may go out with: a security other
// than 0, 1 or 2, a port above 65535 (0 is the standard port).
struct SettingFault {
  const char* Key = nullptr;
  uint32_t Value = 0;
};
// The first such value among the SMTP keys and, with usesPop, the POP
// keys; false when there is none.
bool FindMailSettingFault(const MonitorSettings& settings, bool usesPop, SettingFault& fault);
// The text for the record and the box: the key, the value as stored
// (storedText, used for kNotANumber), and what it may be.
std::string DescribeSettingFault(const SettingFault& fault, const std::string& storedText);

}  // namespace kestrelon
