/*
 * Publishes a status snapshot as a metrics file and reads that file back. WriteMetricsFiles
 * converts the host entries to UTF-8, has the text made once, prepares the folder and writes the
 * file there, then writes the same text to the copy folder if one is given. Failures travel as
 * Win32 error codes, and the first one is returned. Reading shares no state with writing except
 * the path.
 */
#include "core/metrics_file.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <vector>

#include "core/seams.h"

namespace kestrelon {

namespace {

constexpr char kFileName[] = "kestrelon.prom";
// Not *.prom: the textfile collector reads only that pattern, so it never
// reads the half-written one.
constexpr char kTempName[] = "kestrelon.prom.tmp";

// Full control for SYSTEM and Administrators, read for everyone; nothing
// inherited from %ProgramData%, where every user may create files.
constexpr char kFolderSddl[] = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)";

// Goes through UTF-16, calling each API twice: first for the size, then for the data. Text that
// cannot be converted comes back unchanged.
std::string Convert(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  int wide = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return text;
  std::vector<wchar_t> w(static_cast<size_t>(wide));
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), w.data(), wide);
  int bytes = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return text;
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(to, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
  return out;
}

// Makes the folder with the DACL above, and puts the DACL on it each time:
// someone else may have made it first, or changed it since.
DWORD PrepareFolder(const std::string& folder) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kFolderSddl, SDDL_REVISION_1, &sd,
                                                            nullptr))
    return GetLastError();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  DWORD error = ERROR_SUCCESS;
  if (!CreateDirectoryA(folder.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS)
    error = GetLastError();
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (error == ERROR_SUCCESS && !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted))
    error = GetLastError();
  // This call returns its error code directly instead of leaving it to GetLastError.
  if (error == ERROR_SUCCESS)
    error = SetFolderSecurity(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
  // dacl points into sd, so sd may be freed only after the DACL has been applied.
  LocalFree(sd);
  return error;
}

DWORD WriteWhole(const std::string& folder, const std::string& text, std::string* failedPath) {
  const std::string temp = folder + "\\" + kTempName;
  const std::string final = folder + "\\" + kFileName;
  DWORD error = ERROR_SUCCESS;
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
      error = GetLastError();
    else if (written != text.size())
      error = ERROR_WRITE_FAULT;
    // The file was opened without sharing, so it must be closed before the rename. An error from
    // writing is kept over one from closing.
    if (CloseHandle(file) == 0 && error == ERROR_SUCCESS) error = GetLastError();
    if (error == ERROR_SUCCESS &&
        !MoveFileExA(temp.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      error = GetLastError();
    if (error != ERROR_SUCCESS) DeleteFileA(temp.c_str());
  }
  // The final path is reported even when it was the temporary file that failed.
  if (error != ERROR_SUCCESS && failedPath != nullptr) *failedPath = final;
  return error;
}

}  // namespace

// PrepareFolder applies the DACL through this pointer; anything put in its place must return a
// Win32 error code too.
SetFolderSecurityFn SetFolderSecurity = SetNamedSecurityInfoA;

std::string AnsiToUtf8(const std::string& text) { return Convert(text, CP_ACP, CP_UTF8); }
std::string Utf8ToAnsi(const std::string& text) { return Convert(text, CP_UTF8, CP_ACP); }

std::string MetricsFolder() {
  char base[MAX_PATH] = "";
  if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base) != S_OK)
    GetEnvironmentVariableA("ProgramData", base, sizeof base);
  return std::string(base) + "\\Kestrelon";
}

std::string MetricsFilePath() { return MetricsFolder() + "\\" + kFileName; }

DWORD WriteMetricsFiles(const StatusSnapshot& s, const char* copyDir, std::string* failedPath) {
  // Works on a copy, so the caller's entries stay in the ANSI code page.
  StatusSnapshot utf8 = s;
  for (HostStatus& h : utf8.Hosts) h.Entry = AnsiToUtf8(h.Entry);
  const std::string text = MetricsText(utf8);
  const std::string folder = MetricsFolder();
  DWORD error = PrepareFolder(folder);
  if (error != ERROR_SUCCESS) {
    if (failedPath != nullptr) *failedPath = folder;
  } else {
    error = WriteWhole(folder, text, failedPath);
  }
  if (copyDir != nullptr && copyDir[0] != '\0') {
    // The copy is tried even when the main file failed, in a folder that must already exist. After
    // an earlier error it gets no failedPath: if the main file gave 5 and the copy gives 3, the
    // call returns 5 and *failedPath still names the first failure.
    DWORD copyError = WriteWhole(copyDir, text, error == ERROR_SUCCESS ? failedPath : nullptr);
    if (error == ERROR_SUCCESS) error = copyError;
  }
  return error;
}

bool ReadMetricsFile(std::string* text) {
  text->clear();
  // Sharing delete access matters: a reader that denied it would make the writer's rename over
  // this file fail.
  HANDLE file = CreateFileA(MetricsFilePath().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  // The file is small; a cap keeps a stray huge one from filling memory.
  while (text->size() < (1u << 20)) {
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    text->append(buffer, got);
  }
  // CloseHandle may change the last error, so it is saved for the caller. After a failed read
  // *text can still hold the part read before it.
  DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

}  // namespace kestrelon
