// The dialogs' writes: staged beside each file, then renamed into place.
#include "core/settings.h"

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>

#include "core/settings_table.h"
#include "core/variant.h"

namespace kestrelon {

struct SettingsSave::Staged {
  std::string Name;    // the file's own name
  std::string Target;  // the file the save replaces
  std::string Temp;    // its new content, beside it
  bool Committed = false;
};

namespace {

constexpr char kAbsentValue[] = "\x01?";

bool InThisBuild(const SettingRow& row) { return !(kTrayBuild && row.ServiceOnly); }

// True when the settings hold the key at all (a password in either of its
// places).
bool Stored(const SettingRow& row) {
  if (row.Type == SettingType::Secret) {
    char stored[kSealedCap];
    unsigned long error = 0;
    // A file that may not be read holds something worth keeping.
    bool found = !ReadStoredSecret(row.Key, stored, sizeof stored, &error) || stored[0] != '\0';
    SecureZeroMemory(stored, sizeof stored);
    return found;
  }
  char probe[8];
  ReadIniText(row.Key, kAbsentValue, probe, sizeof probe);
  return std::strcmp(probe, kAbsentValue) != 0;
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

// True when a password is stored that this program cannot unseal (sealed
// for another user or machine): a save that leaves the field empty keeps
// it rather than wiping what its owner still uses.
bool KeepUnreadable(const SettingRow& row, const char* plain) {
  if (plain[0] != '\0') return false;
  char stored[kSealedCap], scratch[kTextCap];
  unsigned long error = 0;
  bool keep = ReadStoredSecret(row.Key, stored, sizeof stored, &error) && stored[0] != '\0' &&
              !UnprotectMailPass(stored, scratch, sizeof scratch);
  SecureZeroMemory(stored, sizeof stored);
  SecureZeroMemory(scratch, sizeof scratch);
  return keep;
}

// The bytes of a file in the Windows directory; "" when there is none.
// Returns false when it is there but may not be read.
bool ReadCurrent(const char* name, std::string& bytes, DWORD& error) {
  bytes.clear();
  char path[MAX_PATH];
  if (!BodyFilePath(name, path, sizeof path)) {
    error = ERROR_BAD_PATHNAME;
    return false;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND;
  }
  char chunk[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0)
    bytes.append(chunk, got);
  if (!ok) error = GetLastError();
  CloseHandle(file);
  return ok;
}

// The secret file's security: SYSTEM and Administrators only. Freed with
// LocalFree.
PSECURITY_DESCRIPTOR SecretFileSecurity() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kSecretFileAcl, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return nullptr;
  return descriptor;
}

}  // namespace

SettingsSave::SettingsSave(const char* directory) : Failure_{}, Failed_(false) {
  if (directory != nullptr) {
    Directory_ = directory;
  } else {
    char dir[MAX_PATH];
    UINT length = GetWindowsDirectoryA(dir, sizeof dir);
    if (length > 0 && length < sizeof dir) Directory_.assign(dir, length);
  }
  while (!Directory_.empty() && Directory_.back() == '\\') Directory_.pop_back();
}

SettingsSave::~SettingsSave() {
  for (Staged* file : Files_) {
    if (!file->Committed) DeleteFileA(file->Temp.c_str());
    delete file;
  }
  for (std::string& line : Secrets_) SecureZeroMemory(&line[0], line.size());
}

bool SettingsSave::Fail(const char* name, uint32_t error) {
  Failed_ = true;
  std::string path = Directory_ + "\\" + name;
  CopyText(Failure_.File, sizeof Failure_.File, path.c_str());
  Failure_.Error = error;
  return false;
}

// A new file beside name holding content; the secret file's is made with
// its own security from the start, so its content is never readable by
// others, not even for a moment.
bool SettingsSave::Stage(const char* name, bool secret, const std::string& content,
                         Staged*& out) {
  for (Staged* file : Files_)
    if (file->Name == name) {
      out = file;
      return true;
    }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (secret) {
    attributes.lpSecurityDescriptor = SecretFileSecurity();
    if (attributes.lpSecurityDescriptor == nullptr) return Fail(name, GetLastError());
  }
  auto* file = new Staged;
  file->Name = name;
  file->Target = Directory_ + "\\" + name;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  for (unsigned attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%lx.tmp",
                  static_cast<unsigned long>(GetTickCount() + attempt * 7919));
    file->Temp = Directory_ + "\\~" + name + suffix;
    handle = CreateFileA(file->Temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (attributes.lpSecurityDescriptor != nullptr) LocalFree(attributes.lpSecurityDescriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    delete file;
    return Fail(name, error);
  }
  Files_.push_back(file);  // removed again when the save ends uncommitted
  DWORD written = 0;
  bool ok = content.empty() || (WriteFile(handle, content.data(), static_cast<DWORD>(content.size()),
                                          &written, nullptr) &&
                                written == content.size());
  if (ok) ok = FlushFileBuffers(handle) != FALSE;
  if (!ok) error = GetLastError();
  if (!CloseHandle(handle) && ok) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) return Fail(name, error);
  out = file;
  return true;
}

bool SettingsSave::Keys(const char* const* keys, size_t count, const MonitorSettings& settings,
                        const char* hostName) {
  if (Failed_) return false;
  // The passwords are sealed before anything is staged: one that cannot be
  // leaves every file as it was.
  std::vector<std::string> sealed(count);
  std::vector<bool> skip(count, false);
  for (size_t i = 0; i < count; ++i) {
    const SettingRow* row = FindSetting(keys[i]);
    if (row == nullptr || !InThisBuild(*row)) {
      skip[i] = true;
      continue;
    }
    const void* field = SettingField(settings, *row);
    if (row->WrittenWhenSet && !Stored(*row) && AtDefault(*row, field)) skip[i] = true;
    if (row->Type != SettingType::Secret || skip[i]) continue;
    const char* plain = static_cast<const char*>(field);
    if (KeepUnreadable(*row, plain)) {
      skip[i] = true;
      continue;
    }
    char text[kSealedCap];
    if (!ProtectMailPass(plain, text, sizeof text)) {
      DWORD error = GetLastError();
      return Fail(kTrayBuild ? kIniFile : kSecretFile, error != ERROR_SUCCESS ? error : ERROR_INVALID_DATA);
    }
    sealed[i] = text;
    SecureZeroMemory(text, sizeof text);
  }

  // The new file starts as the current one, so that keys of other dialogs
  // and unknown ones stay.
  Staged* ini = nullptr;
  std::string current;
  DWORD error = ERROR_SUCCESS;
  if (!ReadCurrent(kIniFile, current, error)) return Fail(kIniFile, error);
  if (!Stage(kIniFile, false, current, ini)) return false;
  const char* temp = ini->Temp.c_str();
  for (size_t i = 0; i < count; ++i) {
    if (skip[i]) continue;
    const SettingRow* row = FindSetting(keys[i]);
    const void* field = SettingField(settings, *row);
    char number[16];
    const char* value = nullptr;
    switch (row->Type) {
      case SettingType::Number:
        std::snprintf(number, sizeof number, "%lu",
                      static_cast<unsigned long>(*static_cast<const uint32_t*>(field)));
        value = number;
        break;
      case SettingType::Flag:
        value = *static_cast<const uint32_t*>(field) ? "1" : "0";
        break;
      case SettingType::Secret:
        if (!kTrayBuild) {
          // Into the secret file; a copy an older version left in the INI
          // file (readable by every user) is taken out. One sealed for a
          // tray user is that user's and stays.
          Secrets_.push_back(std::string(row->Key) + "=" + sealed[i]);
          char old[kSealedCap];
          ReadIniText(row->Key, "", old, sizeof old);
          bool legacy = old[0] != '\0' && !SealedForUser(old);
          SecureZeroMemory(old, sizeof old);
          if (legacy && !WritePrivateProfileStringA(kIniSection, row->Key, nullptr, temp))
            return Fail(kIniFile, GetLastError());
          continue;
        }
        value = sealed[i].c_str();
        break;
      case SettingType::Text:
      case SettingType::Path:
        value = field != nullptr ? static_cast<const char*>(field) : hostName;
        break;
    }
    if (!WritePrivateProfileStringA(kIniSection, row->Key, value != nullptr ? value : "", temp))
      return Fail(kIniFile, GetLastError());
  }
  for (std::string& text : sealed)
    if (!text.empty()) SecureZeroMemory(&text[0], text.size());
  // The profile functions may hold the file's content: have it written out
  // before the file is renamed.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, temp);
  return true;
}

bool SettingsSave::Body(const char* name, const char* text) {
  if (Failed_) return false;
  for (Staged* file : Files_)
    if (file->Name == name) return Fail(name, ERROR_ALREADY_EXISTS);  // one text per file
  Staged* file = nullptr;
  return Stage(name, false, std::string(text != nullptr ? text : ""), file);
}

bool SettingsSave::Commit() {
  if (Failed_) return false;
  if (!Secrets_.empty()) {
    // The other passwords already in the secret file stay as they are.
    std::string content = std::string("[") + kIniSection + "]\r\n";
    for (size_t i = 0; i < kSettingRowCount; ++i) {
      const SettingRow& row = kSettingRows[i];
      if (row.Type != SettingType::Secret) continue;
      std::string line;
      for (const std::string& written : Secrets_)
        if (written.compare(0, std::strlen(row.Key) + 1, std::string(row.Key) + "=") == 0)
          line = written;
      if (line.empty()) {
        char path[MAX_PATH], stored[kSealedCap];
        if (BodyFilePath(kSecretFile, path, sizeof path)) {
          GetPrivateProfileStringA(kIniSection, row.Key, "", stored, sizeof stored, path);
          if (stored[0] != '\0') line = std::string(row.Key) + "=" + stored;
          SecureZeroMemory(stored, sizeof stored);
        }
      }
      if (!line.empty()) content += line + "\r\n";
      if (!line.empty()) SecureZeroMemory(&line[0], line.size());
    }
    Staged* secret = nullptr;
    bool ok = Stage(kSecretFile, true, content, secret);
    SecureZeroMemory(&content[0], content.size());
    if (!ok) return false;
  }
  // Every file must be replaceable before the first is replaced, so that a
  // refusal leaves all of them as they were. A read-only file refuses the
  // rename on Windows; it is refused here for every platform alike.
  for (Staged* file : Files_) {
    DWORD attributes = GetFileAttributesA(file->Target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(file->Name.c_str(), ERROR_ACCESS_DENIED);
    HANDLE handle = CreateFileA(file->Target.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Fail(file->Name.c_str(), GetLastError());
    CloseHandle(handle);
  }
  bool replaced = false;
  for (Staged* file : Files_) {
    if (!MoveFileExA(file->Temp.c_str(), file->Target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      Failure_.Partial = replaced;
      return Fail(file->Name.c_str(), GetLastError());
    }
    file->Committed = true;
    replaced = true;
  }
  return true;
}

int WriteSettingKeys(const char* const* keys, size_t count, const MonitorSettings& settings,
                     const char* hostName, WriteFailure* failure) {
  SettingsSave save;
  bool ok = save.Keys(keys, count, settings, hostName) && save.Commit();
  if (!ok && failure != nullptr) *failure = save.Failure();
  return ok ? 1 : 0;
}

int WriteBodyFile(const char* name, const char* text, WriteFailure* failure) {
  SettingsSave save;
  bool ok = save.Body(name, text) && save.Commit();
  if (!ok && failure != nullptr) *failure = save.Failure();
  return ok ? 1 : 0;
}

}  // namespace kestrelon
