#include "support/windir.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/settings.h"

namespace testing_support {

std::string WindowsDir() {
  char dir[MAX_PATH];
  UINT len = GetWindowsDirectoryA(dir, sizeof dir);
  return std::string(dir, len);
}

std::string WindowsPath(const std::string& name) { return WindowsDir() + "\\" + name; }

void ResetConfiguration() {
  RemoveFile(WindowsPath(kestrelon::kIniFile));
  RemoveFile(WindowsPath(kestrelon::kMessageBodyFile));
  RemoveFile(WindowsPath(kestrelon::kMailBodyFile));
  RemoveFile(WindowsPath(kestrelon::kRecoverBodyFile));
  RemoveFile(WindowsPath(kestrelon::kWebhookBodyFile));
  RemoveFile(WindowsPath(kestrelon::kSecretFile));
  // Drop the profile functions' cached copy of the removed files.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, kestrelon::kIniFile);
  WritePrivateProfileStringA(nullptr, nullptr, nullptr,
                             WindowsPath(kestrelon::kSecretFile).c_str());
  std::memset(&kestrelon::Settings, 0, sizeof kestrelon::Settings);
}

void SetIni(const char* key, const char* value) {
  WritePrivateProfileStringA(kestrelon::kIniSection, key, value, kestrelon::kIniFile);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void RemoveFile(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
}

std::string FreshTempDir(const char* tag) {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  // The tick count keeps names apart across runs; the counter keeps apart
  // two tests of one run that start within the same tick. A directory that
  // is there already belongs to someone else: take the next name.
  static int made = 0;
  for (;;) {
    std::string dir = std::string(base) + "kestrelon-" + tag + "-" +
                      std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(GetTickCount()) + "-" + std::to_string(++made);
    if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return dir;
  }
}

}  // namespace testing_support
