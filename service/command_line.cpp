#include "service/command_line.h"

#include <cstdio>
#include <cstring>

#include "core/seams.h"
#include "core/text_util.h"
#include "service/service_runtime.h"

namespace kestrelon {

HINSTANCE ProgramInstance;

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
      manager, "Kestrelon", "Kestrelon", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, quoted, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) {
    FormatLastError("サービスの登録に失敗", report, sizeof report);
  } else {
    CloseServiceHandle(service);
    result = 1;  // "サービスを登録しました": a success is not shown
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
  SC_HANDLE service = OpenServiceA(manager, "Kestrelon", SERVICE_ALL_ACCESS);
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
        result = 1;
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
