#include "service/command_line.h"

#include <cstdio>
#include <cstring>

#include "core/seams.h"
#include "notify/text_util.h"
#include "service/registration.h"
#include "service/service_runtime.h"

namespace kestrelon {

HINSTANCE ProgramInstance;
ChangeConfigFn ChangeServiceConfigSeam = ChangeServiceConfig2A;

namespace {

constexpr size_t kReportCap = 1024;

void Append(char* report, size_t cap, const char* text) {
  size_t used = std::strlen(report);
  if (used + 1 < cap) CopyText(report + used, cap - used, text);
}

// Failures are shown; successes are not, so that scripts never wait on a box.
void ShowFailure(const char* report) {
  if (report[0] != '\0') ShowBox(nullptr, report, "Kestrelon", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

SC_HANDLE OpenManager(char* report) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) FormatLastError("SCマネージャのオープンに失敗", report, kReportCap);
  return manager;
}

// The description and the recovery actions. Returns 1 when both were
// stored; otherwise the last error says why.
int DescribeService(SC_HANDLE service, char* report) {
  SERVICE_DESCRIPTIONA description{const_cast<char*>(kServiceDescription)};
  if (!ChangeServiceConfigSeam(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
    FormatLastError("サービスの説明の設定に失敗", report, kReportCap);
    return 0;
  }
  // Restarts first, then nothing: the last action of the list would
  // otherwise repeat for every later crash.
  SC_ACTION actions[kRestartCount + 1];
  for (unsigned i = 0; i < kRestartCount; ++i) actions[i] = {SC_ACTION_RESTART, kRestartDelayMs};
  actions[kRestartCount] = {SC_ACTION_NONE, 0};
  SERVICE_FAILURE_ACTIONSA failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = kRestartCount + 1;
  failure.lpsaActions = actions;
  if (!ChangeServiceConfigSeam(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    FormatLastError("サービスの回復動作の設定に失敗", report, kReportCap);
    return 0;
  }
  return 1;
}

// Registers the Application event log source whose messages the program
// at path carries. Returns 1 on success.
int AddEventSource(const char* path, char* report) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0, KEY_SET_VALUE,
                               nullptr, &key, nullptr);
  if (error == ERROR_SUCCESS) {
    DWORD types = kEventTypesSupported;
    error = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(path), std::strlen(path) + 1);
    if (error == ERROR_SUCCESS)
      error = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(key);
  }
  if (error == ERROR_SUCCESS) return 1;
  SetLastError(static_cast<DWORD>(error));
  FormatLastError("イベントソースの登録に失敗", report, kReportCap);
  return 0;
}

// Removes the event source; one that is not there counts as removed.
int RemoveEventSource(char* report) {
  LONG error = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kEventSourceKey);
  if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) return 1;
  SetLastError(static_cast<DWORD>(error));
  FormatLastError("イベントソースの削除に失敗", report, kReportCap);
  return 0;
}

}  // namespace

void FormatLastError(const char* what, char* report, size_t cap) {
  DWORD code = GetLastError();
  char* system = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                 nullptr, code, 0x0400, reinterpret_cast<char*>(&system), 0, nullptr);
  char text[1024];
  std::snprintf(text, sizeof text, "Error : %s\nError Code = %lu\nError Message :\n%s\n", what,
                static_cast<unsigned long>(code), system ? system : "");
  if (system) LocalFree(system);
  Append(report, cap, text);
}

int RunServiceDispatcher() {
  char name[] = "Kestrelon";
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherA(table)) return 1;
  // Run by a user instead of the manager: nothing to show, the exit code
  // tells.
  char report[kReportCap] = "";
  FormatLastError("サービスの開始に失敗", report, sizeof report);
  return 0;
}

int InstallService() {
  char report[kReportCap] = "";
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    FormatLastError("サービスの登録に失敗", report, sizeof report);
    ShowFailure(report);
    return 0;
  }
  char quoted[MAX_PATH + 2];
  std::snprintf(quoted, sizeof quoted, "\"%s\"", path);

  SC_HANDLE manager = OpenManager(report);
  if (manager == nullptr) {
    ShowFailure(report);
    return 0;
  }
  int result = 0;
  SC_HANDLE service = CreateServiceA(
      manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, quoted, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) {
    FormatLastError("サービスの登録に失敗", report, sizeof report);
  } else {
    // All or nothing: a service registered without its description,
    // recovery or event source is taken out again, so that "-a" can simply
    // be run once more.
    if (DescribeService(service, report) && AddEventSource(path, report)) {
      result = 1;  // "サービスを登録しました": a success is not shown
    } else {
      DeleteService(service);
      RemoveEventSource(report);
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  if (!result) ShowFailure(report);
  return result;
}

int ManageService(ServiceMode mode) {
  char report[kReportCap] = "";
  SC_HANDLE manager = OpenManager(report);
  if (manager == nullptr) {
    ShowFailure(report);
    return 0;
  }
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    FormatLastError("サービスのオープンに失敗", report, sizeof report);
    CloseServiceHandle(manager);
    ShowFailure(report);
    return 0;
  }

  int result = 0;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) {
    FormatLastError("サービスの状態取得に失敗", report, sizeof report);
  } else if (mode == ServiceMode::Start) {
    // Only a stopped service is started; any other state is left alone.
    if (status.dwCurrentState == SERVICE_STOPPED) {
      if (StartServiceA(service, 0, nullptr))
        result = 1;
      else
        FormatLastError("サービスの開始に失敗", report, sizeof report);
    }
  } else {
    bool stopped = status.dwCurrentState == SERVICE_STOPPED;
    for (int request = 0; request < 6 && !stopped; ++request) {
      if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        FormatLastError("サービスの停止実行中にエラーが発生", report, sizeof report);
        Append(report, sizeof report, "再試行を行います\n");
        // The status that comes with a refusal is not filled in everywhere;
        // ask for it, so that a service that stopped meanwhile ends the loop.
        QueryServiceStatus(service, &status);
      }
      Sleep(500);
      stopped = status.dwCurrentState == SERVICE_STOPPED;
    }
    if (!stopped) {
      Append(report, sizeof report, "サービスの停止に失敗しました\n");
    } else if (mode == ServiceMode::Remove) {
      if (DeleteService(service))
        result = RemoveEventSource(report);
      else
        FormatLastError("サービスの削除に失敗しました", report, sizeof report);
    } else {
      result = 1;
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!result) ShowFailure(report);
  return result;
}

}  // namespace kestrelon
