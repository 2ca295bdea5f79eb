#include "settings_ui/save_flow.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/seams.h"
#include "core/variant.h"
#include "notify/text_util.h"

namespace kestrelon {

ElevationCalls ElevationSeams = {ProcessIsElevated, RunThisProgramElevated};

namespace {

// The files a staged save may carry, and nothing else: the elevated copy
// writes into the Windows directory.
constexpr const char* kStagedNames[] = {kIniFile, kMessageBodyFile, kMailBodyFile,
                                        kRecoverBodyFile, kWebhookBodyFile};

// The system's text for an error, without its line end, and the code.
std::string Reason(uint32_t error) {
  char* system = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                 nullptr, error, 0, reinterpret_cast<char*>(&system), 0, nullptr);
  std::string text = system != nullptr ? system : "";
  if (system != nullptr) LocalFree(system);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  char code[32];
  std::snprintf(code, sizeof code, "(エラー %lu)", static_cast<unsigned long>(error));
  return text.empty() ? code : text + " " + code;
}

std::string FailureText(const WriteFailure& failure) {
  return std::string("ファイル : ") + failure.File + "\n理由 : " + Reason(failure.Error);
}

// A folder of its own under the user's temporary folder for a staged save.
std::string StagingFolder() {
  char base[MAX_PATH];
  DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length >= sizeof base) return std::string();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "Kestrelon-save-%lu-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount() + attempt));
    std::string folder = std::string(base) + name;
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

void RemoveStagingFolder(const std::string& folder) {
  for (const char* name : kStagedNames) DeleteFileA((folder + "\\" + name).c_str());
  RemoveDirectoryA(folder.c_str());
}

// The tray edition's way past a denied write: stage the files for the
// user, and let an elevated copy of the program put them in place.
bool SaveElevated(HWND owner, const char* caption, const StageFn& stage) {
  std::string folder = StagingFolder();
  if (folder.empty()) {
    WriteFailure failure{};
    CopyText(failure.File, sizeof failure.File, "%TEMP%");
    failure.Error = GetLastError();
    ShowSaveFailure(owner, caption, failure);
    return false;
  }
  bool saved = false;
  {
    SettingsSave save(folder.c_str());
    if (!stage(save) || !save.Commit()) {
      ShowSaveFailure(owner, caption, save.Failure());
      RemoveStagingFolder(folder);
      return false;
    }
  }
  std::string parameters = std::string(kInstallSettingsSwitch) + " \"" + folder + "\"";
  DWORD exitCode = 0;
  // The dialog takes no input while the prompt and the copy run.
  if (owner != nullptr) EnableWindow(owner, FALSE);
  BOOL started = ElevationSeams.RunElevated(parameters.c_str(), &exitCode);
  DWORD error = GetLastError();
  if (owner != nullptr) EnableWindow(owner, TRUE);
  if (!started) {
    std::string text = error == ERROR_CANCELLED
                           ? std::string("管理者の権限が得られなかったため、設定は保存されていません。")
                           : "管理者の権限で保存を始められませんでした。設定は保存されていません。\n\n理由 : " +
                                 Reason(error);
    ShowBox(owner, text.c_str(), caption, MB_OK | MB_ICONERROR);
  } else {
    // A refusal in the elevated copy has been shown there.
    saved = exitCode == 1;
  }
  RemoveStagingFolder(folder);
  return saved;
}

}  // namespace

void ShowSaveFailure(HWND owner, const char* caption, const WriteFailure& failure) {
  std::string text = failure.Partial
                         ? "設定の一部だけが保存されました。次のファイルは保存されていません。\n\n"
                         : "設定を保存できませんでした。何も保存されていません。\n\n";
  text += FailureText(failure);
  ShowBox(owner, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

bool SaveSettings(HWND owner, const char* caption, const StageFn& stage) {
  WriteFailure failure{};
  {
    SettingsSave save;
    if (stage(save) && save.Commit()) return true;
    failure = save.Failure();
  }
  if (kTrayBuild && !failure.Partial && failure.Error == ERROR_ACCESS_DENIED &&
      !ElevationSeams.IsElevated()) {
    std::string text = "設定を保存できませんでした。\n\n" + FailureText(failure) +
                       "\n\n管理者の権限で保存しますか？\n"
                       "([いいえ] を選ぶと何も保存されません)";
    if (ShowBox(owner, text.c_str(), caption, MB_YESNO | MB_ICONWARNING) == IDYES)
      return SaveElevated(owner, caption, stage);
    return false;
  }
  ShowSaveFailure(owner, caption, failure);
  return false;
}

int InstallStagedSettings(const char* directory) {
  SettingsSave save;
  bool ok = true;
  for (const char* name : kStagedNames) {
    std::string path = std::string(directory) + "\\" + name;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;  // not part of this save
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    // The texts hold no NUL: the dialogs' save wrote them.
    ok = save.Body(name, bytes.c_str());
    if (!ok) break;
  }
  if (ok && save.Commit()) return 1;
  ShowSaveFailure(nullptr, kTrayBuild ? "Kestrelon9x" : "Kestrelon", save.Failure());
  return 0;
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                  elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

BOOL RunThisProgramElevated(const char* parameters, DWORD* exitCode) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return FALSE;
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = "runas";
  info.lpFile = path;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) return FALSE;
  if (info.hProcess == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Windows of this thread go on being painted while the other copy runs
  // (its prompt may wait a long time for an answer); the caller has
  // disabled its own input.
  bool quitting = false;
  while (!quitting) {
    DWORD woke = MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1) break;
    MSG message;
    while (!quitting && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Left for the loop it belongs to, once the other copy has ended.
        PostQuitMessage(static_cast<int>(message.wParam));
        quitting = true;
        WaitForSingleObject(info.hProcess, INFINITE);
      } else {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (exitCode != nullptr) *exitCode = code;
  return TRUE;
}

}  // namespace kestrelon
