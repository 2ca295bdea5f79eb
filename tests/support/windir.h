// Helpers for tests that work with the Windows directory of the test
// prefix (Kestrelon.ini, the body files) and with plain files.
#pragma once

#include <string>

namespace testing_support {

std::string WindowsDir();
std::string WindowsPath(const std::string& name);

// Removes Kestrelon.ini, the secret file and the body files, and clears the monitor's
// settings record, so that a test starts from a machine never configured.
void ResetConfiguration();

// Writes one key of section "Kestrelon".
void SetIni(const char* key, const char* value);

// Whole-file helpers; ReadFileBytes returns "" for a missing file.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
void RemoveFile(const std::string& path);

// A fresh, empty directory for the calling test (under the temp folder).
std::string FreshTempDir(const char* tag);

}  // namespace testing_support
