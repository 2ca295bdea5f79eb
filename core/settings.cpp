#include "core/settings.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/body_text.h"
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

// What a profile read gives for a key the file does not hold.
constexpr char kAbsent[] = "\x01?";

bool InThisBuild(const SettingRow& row) { return !(kTrayBuild && row.ServiceOnly); }

void AddName(std::string* list, const char* key) {
  if (list == nullptr) return;
  if (!list->empty()) *list += ' ';
  *list += key;
}

// Reads one row into its field (or into text for the row without one).
void ReadRow(const SettingRow& row, const char* def, MonitorSettings& s, char* text,
             std::string* unreadable) {
  void* field = SettingField(s, row);
  switch (row.Type) {
    case SettingType::Number:
      if (StrictNumberKey(row.Key)) {
        char stored[kTextCap];
        ReadIniText(row.Key, def, stored, sizeof stored);
        *static_cast<uint32_t*>(field) = ParseStrictNumber(stored);
      } else {
        *static_cast<uint32_t*>(field) = ReadIniUnsigned(row.Key, def);
      }
      break;
    case SettingType::Flag:
      *static_cast<uint32_t*>(field) = ReadIniFlag(row.Key, def);
      break;
    case SettingType::Secret: {
      char stored[kSealedCap];
      DWORD error = 0;
      char* plain = static_cast<char*>(field);
      plain[0] = '\0';
      // Never an empty password in silence: a value that is there but
      // cannot be read is named to the caller.
      if (!ReadStoredSecret(row.Key, stored, sizeof stored, &error) ||
          !UnprotectMailPass(stored, plain, row.Size)) {
        plain[0] = '\0';
        AddName(unreadable, row.Key);
      }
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

}  // namespace

int ReadStoredSecret(const char* key, char* stored, size_t cap, unsigned long* error) {
  stored[0] = '\0';
  if (!kTrayBuild) {
    char path[MAX_PATH];
    if (BodyFilePath(kSecretFile, path, sizeof path)) {
      HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
          *error = code;
          return 0;
        }
      } else {
        CloseHandle(file);
        GetPrivateProfileStringA(kIniSection, key, kAbsent, stored, static_cast<DWORD>(cap), path);
        if (std::strcmp(stored, kAbsent) != 0) return 1;
        stored[0] = '\0';
      }
    }
  }
  // The INI file: the tray edition's place, and where older versions of
  // both kept them. A value sealed for a tray user is not the service's.
  ReadIniText(key, "", stored, cap);
  if (!kTrayBuild && SealedForUser(stored)) stored[0] = '\0';
  return 1;
}

void ReadSettingKeys(const char* const* keys, size_t count, SettingDefaults defaults,
                     MonitorSettings& settings, char* hostName, std::string* unreadable) {
  for (size_t i = 0; i < count; ++i) {
    const SettingRow* row = FindSetting(keys[i]);
    if (row == nullptr || !InThisBuild(*row)) continue;
    ReadRow(*row, defaults == SettingDefaults::Store ? row->StoreDefault : row->DialogDefault,
            settings, hostName, unreadable);
  }
}

namespace {

// Reads key as text, looking twice more before an absent key gets its
// default: a read may miss the file for a moment (while a save puts its new
// file in place, and Wine's reader has been seen to miss a key under a storm
// of service requests), and a pause or continue line must not be lost to
// that.
void ReadIniTextSteadily(const char* key, const char* def, char* out, size_t cap) {
  for (int attempt = 0;; ++attempt) {
    ReadIniText(key, kAbsent, out, cap);
    if (std::strcmp(out, kAbsent) != 0) return;
    if (attempt == 2) break;
    Sleep(10);
  }
  CopyText(out, cap, def);
}

}  // namespace

void ReadLogSettings(MonitorSettings& settings) {
  char flag[kTextCap];
  ReadIniTextSteadily("Log", FindSetting("Log")->StoreDefault, flag, sizeof flag);
  uint32_t log = ParseUnsigned(flag) != 0 ? 1 : 0;
  char name[kPathCap];
  ReadIniTextSteadily("LogFileName", kLogRereadDefault, name, sizeof name);
  std::lock_guard<std::mutex> hold(EventLog::Lock());
  settings.Log = log;
  std::memcpy(settings.LogFileName, name, sizeof name);
}

void LoadSettings(MonitorSettings& s, std::string* unreadable) {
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
      ReadRow(row, row.StoreDefault, s, nullptr, unreadable);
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
  // Read, never created: without the file the built-in body is posted.
  if (s.Webhook != 0)
    LoadWebhookTemplate(s.WebhookBody, sizeof s.WebhookBody);
  else
    s.WebhookBody[0] = '\0';
  // Read, not created: a file left alone by older settings stays absent.
  if (s.RecoverMail != 0)
    ReadBodyFile(kRecoverBodyFile, kDefaultRecoverBody, s.RecoverBody, sizeof s.RecoverBody);
  else
    s.RecoverBody[0] = '\0';
}

// ---- Password protection -----------------------------------------------

namespace {

// The markers of the stored forms. {KDP1}: sealed for the machine without
// entropy, as older versions wrote it. {KDP2}: the service edition's, for
// the machine. {KDU1}: the tray edition's, for the user. A value without a
// marker is a plain password from a still older file.
constexpr char kMachineSealedOld[] = "{KDP1}";
constexpr char kMachineSealed[] = "{KDP2}";
constexpr char kUserSealed[] = "{KDU1}";
// Mixed into the seal, so that a program that merely unseals every
// machine-sealed value it finds cannot read ours.
constexpr char kEntropy[] = "Kestrelon mail password";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool StartsWith(const char* text, const char* head) {
  return std::strncmp(text, head, std::strlen(head)) == 0;
}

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

DATA_BLOB EntropyBlob() {
  return DATA_BLOB{static_cast<DWORD>(sizeof kEntropy - 1),
                   reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

}  // namespace

bool SealedForUser(const char* stored) { return stored != nullptr && StartsWith(stored, kUserSealed); }

int ProtectMailPass(const char* plain, char* out, size_t cap) {
  if (cap == 0) return 0;
  out[0] = '\0';
  if (plain == nullptr || plain[0] == '\0') return 1;  // nothing to hide
  DATA_BLOB in{static_cast<DWORD>(std::strlen(plain)),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain))};
  DATA_BLOB entropy = EntropyBlob();
  DATA_BLOB sealed{};
  // The service reads as LocalSystem what an administrator saved: only a
  // machine seal serves both. The tray edition reads as the user it runs as.
  DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (kTrayBuild ? 0 : CRYPTPROTECT_LOCAL_MACHINE);
  if (!CryptProtectData(&in, L"Kestrelon", &entropy, nullptr, nullptr, flags, &sealed)) return 0;
  std::string text = (kTrayBuild ? kUserSealed : kMachineSealed) +
                     Base64Encode(sealed.pbData, sealed.cbData);
  LocalFree(sealed.pbData);
  if (text.size() + 1 > cap) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

int UnprotectMailPass(const char* stored, char* out, size_t cap) {
  if (cap == 0) return 0;
  out[0] = '\0';
  if (stored == nullptr) return 1;
  const char* marker = nullptr;
  for (const char* m : {kMachineSealedOld, kMachineSealed, kUserSealed})
    if (StartsWith(stored, m)) marker = m;
  if (marker == nullptr) {
    // A plain password from an older file: used as it stands.
    return CopyText(out, cap, stored) == std::strlen(stored) ? 1 : 0;
  }
  std::string sealed;
  if (!Base64Decode(stored + std::strlen(marker), sealed)) return 0;
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB entropy = EntropyBlob();
  DATA_BLOB plain{};
  if (!CryptUnprotectData(&in, nullptr, marker == kMachineSealedOld ? nullptr : &entropy, nullptr,
                          nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain))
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

// A body file's bytes as text in code page target (932 or CP_UTF8),
// whatever they were saved as (core/body_text.h tells which); a
// byte-order mark is dropped.
std::string RecodeBodyBytes(const char* bytes, size_t length, bool cut, UINT target) {
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes);
  BodyEncoding encoding = ClassifyBodyText(raw, length, cut);
  const size_t skip = ByteOrderMarkLength(encoding);
  const bool utf8 = encoding == BodyEncoding::Utf8 || encoding == BodyEncoding::Utf8Bom;
  if ((target == CP_UTF8) == utf8 && encoding != BodyEncoding::Utf16Le)
    return std::string(bytes + skip, length - skip);
  std::vector<wchar_t> wide;
  if (encoding == BodyEncoding::Utf16Le) {
    wide.resize((length - skip) / 2);
    for (size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<wchar_t>(raw[skip + 2 * i] | (raw[skip + 2 * i + 1] << 8));
  } else {
    const UINT source = utf8 ? CP_UTF8 : 932;
    int count = MultiByteToWideChar(source, 0, bytes + skip, static_cast<int>(length - skip),
                                    nullptr, 0);
    wide.resize(count > 0 ? static_cast<size_t>(count) : 0);
    if (!wide.empty())
      MultiByteToWideChar(source, 0, bytes + skip, static_cast<int>(length - skip), wide.data(),
                          count);
  }
  std::string text;
  int count = wide.empty() ? 0
                           : WideCharToMultiByte(target, 0, wide.data(), static_cast<int>(wide.size()),
                                                 nullptr, 0, nullptr, nullptr);
  text.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (!text.empty())
    WideCharToMultiByte(target, 0, wide.data(), static_cast<int>(wide.size()), &text[0], count,
                        nullptr, nullptr);
  return text;
}

// The head of an open file: up to limit bytes, and one more when there are
// more, which tells the caller the head was cut.
std::vector<char> ReadHead(HANDLE file, size_t limit) {
  std::vector<char> bytes(limit + 1);
  size_t total = 0;
  while (total < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - total, 65536));
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + total, chunk, &got, nullptr) || got == 0) break;
    total += got;
  }
  bytes.resize(total);
  return bytes;
}

}  // namespace

void DecodeBodyBytes(const char* bytes, size_t length, bool cut, char* out, size_t cap) {
  if (cap == 0) return;
  std::string text = RecodeBodyBytes(bytes, length, cut, 932);
  // The text ends at its first NUL, and a cut at the capacity must not
  // leave half a double-byte character.
  size_t used = text.find('\0');
  if (used == std::string::npos) used = text.size();
  size_t kept = Cp932Prefix(text.data(), used, cap - 1);
  std::memcpy(out, text.data(), kept);
  out[kept] = '\0';
}

namespace {

// Reads an open body file into out (at most cap - 1 bytes of code page 932
// text). Up to twice the capacity is read, which holds any text that fits
// the field in UTF-8 or UTF-16 as well.
void ReadOpenBody(HANDLE file, char* out, size_t cap) {
  const size_t limit = 2 * cap + 4;
  std::vector<char> bytes = ReadHead(file, limit);
  bool cut = bytes.size() > limit;
  DecodeBodyBytes(bytes.data(), cut ? limit : bytes.size(), cut, out, cap);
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

int LoadWebhookTemplate(char* out, size_t cap) {
  if (cap == 0) return 0;
  out[0] = '\0';
  char path[MAX_PATH];
  if (!BodyFilePath(kWebhookBodyFile, path, sizeof path)) return 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  // Up to twice the capacity, which holds any text that fits in UTF-8
  // whatever it was saved as.
  const size_t limit = 2 * cap + 4;
  std::vector<char> bytes = ReadHead(file, limit);
  CloseHandle(file);
  const bool cut = bytes.size() > limit;
  std::string text = RecodeBodyBytes(bytes.data(), cut ? limit : bytes.size(), cut, CP_UTF8);
  size_t used = text.find('\0');
  if (used == std::string::npos) used = text.size();
  // A cut never leaves half a UTF-8 character.
  size_t kept = std::min(used, cap - 1);
  if (kept < used)
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  std::memcpy(out, text.data(), kept);
  out[kept] = '\0';
  return 1;
}

}  // namespace kestrelon
