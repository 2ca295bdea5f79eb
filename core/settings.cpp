#include "core/settings.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings_table.h"
#include "core/variant.h"
#include "notify/event_log.h"

namespace kestrelon {

MonitorSettings Settings;

namespace {
// The event log writes where the monitor's record says, in every program
// that has the record.
const bool LogBound = (EventLog::Bind(&Settings.Log, Settings.LogFileName), true);
}  // namespace

void ReadIniText(const char* key, const char* def, char* out, size_t cap) {
  if (cap == 0) return;
  GetPrivateProfileStringA(kIniSection, key, def, out, static_cast<DWORD>(cap), kIniFile);
  out[cap - 1] = '\0';
}

uint32_t ReadIniUnsigned(const char* key, const char* def) {
  char text[kTextCap];
  ReadIniText(key, def, text, sizeof text);
  return ParseUnsigned(text);
}

uint32_t ReadIniFlag(const char* key, const char* def) {
  return ReadIniUnsigned(key, def) != 0 ? 1 : 0;
}

int WriteIniText(const char* key, const char* value) {
  return WritePrivateProfileStringA(kIniSection, key, value, kIniFile) ? 1 : 0;
}

int WriteIniUnsigned(const char* key, uint32_t value) {
  char text[16];
  wsprintfA(text, "%lu", static_cast<unsigned long>(value));
  return WriteIniText(key, text);
}

int WriteIniFlag(const char* key, uint32_t on) {
  return WriteIniText(key, on ? "1" : "0");
}


namespace {

// The host operations re-read the log file name with this default.
constexpr char kLogRereadDefault[] = "";

// Reads one row into its field (or into text for the row without one).
void ReadRow(const SettingRow& row, const char* def, MonitorSettings& s, char* text) {
  void* field = SettingField(s, row);
  switch (row.Type) {
    case SettingType::Number:
      *static_cast<uint32_t*>(field) = ReadIniUnsigned(row.Key, def);
      break;
    case SettingType::Flag:
      *static_cast<uint32_t*>(field) = ReadIniFlag(row.Key, def);
      break;
    case SettingType::Secret: {
      char stored[kTextCap];
      ReadIniText(row.Key, def, stored, sizeof stored);
      UnprotectMailPass(stored, static_cast<char*>(field), row.Size);
      SecureZeroMemory(stored, sizeof stored);
      break;
    }
    case SettingType::Text:
    case SettingType::Path:
      if (field != nullptr)
        ReadIniText(row.Key, def, static_cast<char*>(field), row.Size);
      else if (text != nullptr)
        ReadIniText(row.Key, def, text, kTextCap);
      break;
  }
}

bool InThisBuild(const SettingRow& row) { return !(kTrayBuild && row.ServiceOnly); }

// True when the file holds the key at all.
bool InFile(const char* key) {
  char probe[8];
  const char kAbsent[] = "\x01?";
  ReadIniText(key, kAbsent, probe, sizeof probe);
  return std::strcmp(probe, kAbsent) != 0;
}

// True when a field holds what an absent key reads as.
bool AtDefault(const SettingRow& row, const void* field) {
  switch (row.Type) {
    case SettingType::Number:
    case SettingType::Flag:
      return *static_cast<const uint32_t*>(field) == ParseUnsigned(row.StoreDefault);
    default:
      return std::strcmp(static_cast<const char*>(field), row.StoreDefault) == 0;
  }
}

}  // namespace

void ReadSettingKeys(const char* const* keys, size_t count, SettingDefaults defaults,
                     MonitorSettings& settings, char* hostName) {
  for (size_t i = 0; i < count; ++i) {
    const SettingRow* row = FindSetting(keys[i]);
    if (row == nullptr || !InThisBuild(*row)) continue;
    ReadRow(*row, defaults == SettingDefaults::Store ? row->StoreDefault : row->DialogDefault,
            settings, hostName);
  }
}

int WriteSettingKeys(const char* const* keys, size_t count, const MonitorSettings& settings,
                     const char* hostName) {
  // The passwords are protected before anything is written, so that a
  // failure leaves the file as it was.
  std::vector<std::string> stored(count);
  for (size_t i = 0; i < count; ++i) {
    const SettingRow* row = FindSetting(keys[i]);
    if (row == nullptr || row->Type != SettingType::Secret || !InThisBuild(*row)) continue;
    char sealed[kTextCap];
    if (!ProtectMailPass(static_cast<const char*>(SettingField(settings, *row)), sealed,
                         sizeof sealed))
      return 0;
    stored[i] = sealed;
  }
  for (size_t i = 0; i < count; ++i) {
    const SettingRow* row = FindSetting(keys[i]);
    if (row == nullptr || !InThisBuild(*row)) continue;
    const void* field = SettingField(settings, *row);
    if (row->WrittenWhenSet && !InFile(row->Key) && AtDefault(*row, field)) continue;
    switch (row->Type) {
      case SettingType::Number:
        WriteIniUnsigned(row->Key, *static_cast<const uint32_t*>(field));
        break;
      case SettingType::Flag:
        WriteIniFlag(row->Key, *static_cast<const uint32_t*>(field));
        break;
      case SettingType::Secret:
        WriteIniText(row->Key, stored[i].c_str());
        break;
      case SettingType::Text:
      case SettingType::Path:
        WriteIniText(row->Key, field != nullptr ? static_cast<const char*>(field) : hostName);
        break;
    }
  }
  return 1;
}

void ReadLogSettings(MonitorSettings& settings) {
  uint32_t log = ReadIniFlag("Log", FindSetting("Log")->StoreDefault);
  char name[kPathCap];
  ReadIniText("LogFileName", kLogRereadDefault, name, sizeof name);
  std::lock_guard<std::mutex> hold(EventLog::Lock());
  settings.Log = log;
  std::memcpy(settings.LogFileName, name, sizeof name);
}

void LoadSettings(MonitorSettings& s) {
  // Every key the record holds, with the monitor's defaults; the two log
  // fields last and under the event log's lock, which other threads'
  // lines read them under.
  uint32_t log = 0;
  char name[kPathCap];
  for (size_t i = 0; i < kSettingRowCount; ++i) {
    const SettingRow& row = kSettingRows[i];
    if (row.Size == 0) continue;
    if (std::strcmp(row.Key, "Log") == 0) {
      log = ReadIniFlag(row.Key, row.StoreDefault);
    } else if (std::strcmp(row.Key, "LogFileName") == 0) {
      ReadIniText(row.Key, row.StoreDefault, name, sizeof name);
    } else {
      ReadRow(row, row.StoreDefault, s, nullptr);
    }
  }
  // A failed notice may only stop monitoring through a box the user sees.
  if (s.MsgBox == 0) s.ErrMsg = 0;
  {
    std::lock_guard<std::mutex> hold(EventLog::Lock());
    s.Log = log;
    std::memcpy(s.LogFileName, name, sizeof name);
  }

  LoadBodyFile(kMessageBodyFile, s.MessageBody, sizeof s.MessageBody);
  LoadBodyFile(kMailBodyFile, s.MailBody, sizeof s.MailBody);
  // Read, not created: a file left alone by older settings stays absent.
  if (s.RecoverMail != 0)
    ReadBodyFile(kRecoverBodyFile, kDefaultRecoverBody, s.RecoverBody, sizeof s.RecoverBody);
  else
    s.RecoverBody[0] = '\0';
}

// ---- MailPass protection -------------------------------------------------

namespace {

// Marks a protected value; a plain password from an older file lacks it.
constexpr char kProtectedMarker[] = "{KDP1}";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const unsigned char* data, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; i += 3) {
    uint32_t v = data[i] << 16;
    if (i + 1 < len) v |= data[i + 1] << 8;
    if (i + 2 < len) v |= data[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < len ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < len ? kBase64[v & 63] : '=';
  }
  return out;
}

bool Base64Decode(const char* text, std::string& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (const char* p = text; *p && *p != '='; ++p) {
    const char* at = std::strchr(kBase64, *p);
    if (at == nullptr || *p == '\0') return false;
    acc = (acc << 6) | static_cast<uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

}  // namespace

int ProtectMailPass(const char* plain, char* out, size_t cap) {
  if (cap == 0) return 0;
  out[0] = '\0';
  if (plain == nullptr || plain[0] == '\0') return 1;  // nothing to hide
  DATA_BLOB in{static_cast<DWORD>(std::strlen(plain)),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain))};
  DATA_BLOB sealed{};
  if (!CryptProtectData(&in, L"Kestrelon", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed))
    return 0;
  std::string text = kProtectedMarker + Base64Encode(sealed.pbData, sealed.cbData);
  LocalFree(sealed.pbData);
  if (text.size() + 1 > cap) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

int UnprotectMailPass(const char* stored, char* out, size_t cap) {
  if (cap == 0) return 0;
  out[0] = '\0';
  if (stored == nullptr) return 1;
  const size_t markerLength = sizeof kProtectedMarker - 1;
  if (std::strncmp(stored, kProtectedMarker, markerLength) != 0) {
    // A plain password from an older file: used as it stands.
    return CopyText(out, cap, stored) == std::strlen(stored) ? 1 : 0;
  }
  std::string sealed;
  if (!Base64Decode(stored + markerLength, sealed)) return 0;
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB plain{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain))
    return 0;
  int ok = 0;
  if (plain.cbData + 1 <= cap) {
    std::memcpy(out, plain.pbData, plain.cbData);
    out[plain.cbData] = '\0';
    ok = 1;
  }
  SecureZeroMemory(plain.pbData, plain.cbData);
  LocalFree(plain.pbData);
  return ok;
}

// ---- Body files ------------------------------------------------------------

int BodyFilePath(const char* name, char* out, size_t cap) {
  char dir[MAX_PATH];
  UINT len = GetWindowsDirectoryA(dir, sizeof dir);
  if (len == 0 || len >= sizeof dir) return 0;
  std::string path(dir, len);
  if (path.back() != '\\') path += '\\';
  path += name;
  if (path.size() + 1 > cap) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

namespace {

// Reads at most cap - 1 bytes of an open file into out and cuts the text at
// its first NUL.
void ReadOpenBody(HANDLE file, char* out, size_t cap) {
  size_t total = 0;
  while (total + 1 < cap) {
    DWORD chunk = static_cast<DWORD>(cap - 1 - total > 65536 ? 65536 : cap - 1 - total);
    DWORD got = 0;
    if (!ReadFile(file, out + total, chunk, &got, nullptr) || got == 0) break;
    total += got;
  }
  out[total] = '\0';
  // A cut at the capacity must not leave half a double-byte character.
  size_t text = std::strlen(out);
  out[Cp932Prefix(out, text, text)] = '\0';
}

}  // namespace

int ReadBodyFile(const char* name, const char* def, char* out, size_t cap) {
  if (cap == 0) return 0;
  char path[MAX_PATH];
  HANDLE file = INVALID_HANDLE_VALUE;
  if (BodyFilePath(name, path, sizeof path))
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    CopyText(out, cap, def ? def : "");
    return 0;
  }
  ReadOpenBody(file, out, cap);
  CloseHandle(file);
  return 1;
}

int WriteBodyFile(const char* name, const char* text) {
  char path[MAX_PATH];
  if (!BodyFilePath(name, path, sizeof path)) return 0;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  size_t length = text ? std::strlen(text) : 0;
  DWORD written = 0;
  int ok = 1;
  if (length && (!WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr) ||
                 written != length))
    ok = 0;
  if (!CloseHandle(file)) ok = 0;
  return ok;
}

void LoadBodyFile(const char* name, char* out, size_t cap) {
  if (cap == 0) return;
  out[0] = '\0';
  char path[MAX_PATH];
  if (!BodyFilePath(name, path, sizeof path)) return;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  ReadOpenBody(file, out, cap);
  CloseHandle(file);
}

}  // namespace kestrelon
