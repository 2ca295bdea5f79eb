#include "service/command_line.h"
#include "service/status_query.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/seams.h"
#include "notify/text_util.h"
#include "service/registration.h"
#include "service/service_runtime.h"
#include "service/switches.h"
#include "settings_ui/main_dialog.h"
#include "settings_ui/save_flow.h"

namespace kestrelon {

HINSTANCE ProgramInstance;
ChangeConfigFn ChangeServiceConfigSeam = ChangeServiceConfig2A;
ServiceControlCalls ServiceControlSeams = {OpenSCManagerA, OpenServiceA,   QueryServiceStatus,
                                           ControlService, StartServiceA,  CloseServiceHandle,
                                           Sleep};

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

constexpr char kRestartQuestion[] =
    "設定を保存しました。\n"
    "新しい設定はサービスの再起動後に有効になります。\n"
    "今すぐサービスを再起動しますか？";
// After the first settings the service is installed but not started (the
// package does not start a service that has none).
constexpr char kStartQuestion[] =
    "設定を保存しました。\n"
    "サービスは停止しています。\n"
    "今すぐサービスを開始しますか？";

constexpr char kNeedsAdministrator[] =
    "この操作には管理者の権限が必要です。\n"
    "ユーザー アカウント制御の確認で許可されなかったため、何も変更していません。";

// A service whose monitor runs on the settings it read at its start.
bool HoldsOldSettings(DWORD state) {
  return state == SERVICE_RUNNING || state == SERVICE_PAUSED || state == SERVICE_PAUSE_PENDING ||
         state == SERVICE_CONTINUE_PENDING;
}

bool IsStopped(DWORD state) { return state == SERVICE_STOPPED; }
bool IsPastStart(DWORD state) { return state != SERVICE_START_PENDING; }

enum class Waited { Done, TimedOut, QueryFailed };

// "Error : サービスが N 秒以内に<what>しませんでした", N from the wait's limit.
void AppendTimedOut(char* report, const char* what) {
  char line[128];
  std::snprintf(line, sizeof line, "Error : サービスが %lu 秒以内に%sしませんでした\n",
                static_cast<unsigned long>(kRestartWaitMs / 1000), what);
  Append(report, kReportCap, line);
}

// Looks at the service every kRestartPollMs until reached(state) holds,
// for at most kRestartWaitMs; status holds the last state read.
Waited WaitForState(SC_HANDLE service, bool (*reached)(DWORD), SERVICE_STATUS& status) {
  const ServiceControlCalls& sc = ServiceControlSeams;
  for (DWORD waited = 0;; waited += kRestartPollMs) {
    if (!sc.QueryStatus(service, &status)) return Waited::QueryFailed;
    if (reached(status.dwCurrentState)) return Waited::Done;
    if (waited >= kRestartWaitMs) return Waited::TimedOut;
    sc.Pause(kRestartPollMs);
  }
}

// Waits for a service whose start was asked for to end its start. Returns
// 1 when it runs; otherwise report says why, with stillStopped where the
// service ended during its start.
int AwaitStart(SC_HANDLE service, const char* stillStopped, char* report) {
  SERVICE_STATUS status{};
  Waited start = WaitForState(service, IsPastStart, status);
  if (start == Waited::QueryFailed) {
    FormatLastError("サービスの状態取得に失敗", report, kReportCap);
    return 0;
  }
  if (start == Waited::TimedOut) {
    AppendTimedOut(report, "開始");
    return 0;
  }
  if (status.dwCurrentState == SERVICE_STOPPED) {
    // It ended during its start: its exit code says why.
    SetLastError(status.dwWin32ExitCode);
    FormatLastError("サービスの開始に失敗", report, kReportCap);
    Append(report, kReportCap, stillStopped);
    return 0;
  }
  return 1;
}

// Stops the service and starts it again. Returns 1 when it runs again;
// otherwise report says what failed and in which state the service is.
int StopAndStart(SC_HANDLE service, char* report) {
  const ServiceControlCalls& sc = ServiceControlSeams;
  constexpr char kNotRestarted[] = "サービスは再起動されていません。\n";
  constexpr char kLeftStopped[] =
      "サービスは停止したままです。Kestrelon.exe -s で開始してください。\n";
  SERVICE_STATUS status{};
  // A service that stopped by itself since the question needs only the start.
  if (!sc.Control(service, SERVICE_CONTROL_STOP, &status) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    FormatLastError("サービスの停止実行中にエラーが発生", report, kReportCap);
    Append(report, kReportCap, kNotRestarted);
    return 0;
  }
  Waited stop = WaitForState(service, IsStopped, status);
  if (stop != Waited::Done) {
    if (stop == Waited::QueryFailed)
      FormatLastError("サービスの状態取得に失敗", report, kReportCap);
    else
      AppendTimedOut(report, "停止");
    Append(report, kReportCap, kNotRestarted);
    return 0;
  }
  // The manager may still count the old process as running for a moment
  // after its stopped report; that answer is worth another try.
  bool started = false;
  for (DWORD waited = 0; !started; waited += kRestartPollMs) {
    started = sc.Start(service, 0, nullptr) != FALSE;
    if (started || GetLastError() != ERROR_SERVICE_ALREADY_RUNNING || waited >= kRestartWaitMs)
      break;
    sc.Pause(kRestartPollMs);
  }
  if (!started) {
    FormatLastError("サービスの開始に失敗", report, kReportCap);
    Append(report, kReportCap, kLeftStopped);
    return 0;
  }
  return AwaitStart(service, kLeftStopped, report);
}

// Starts a stopped service and waits for its start to end. Returns 1 when
// it runs; otherwise report says why.
int StartStopped(SC_HANDLE service, char* report) {
  const ServiceControlCalls& sc = ServiceControlSeams;
  constexpr char kNotStarted[] =
      "サービスは停止したままです。Kestrelon.exe -s で開始してください。\n";
  if (!sc.Start(service, 0, nullptr)) {
    FormatLastError("サービスの開始に失敗", report, kReportCap);
    Append(report, kReportCap, kNotStarted);
    return 0;
  }
  return AwaitStart(service, kNotStarted, report);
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

int RunSettingsSwitch() {
  bool saved = false;
  ShowMainSettingsDialog(nullptr, nullptr, &saved);
  if (saved) OfferServiceRestart();
  return 0;
}

int OfferServiceRestart() {
  const ServiceControlCalls& sc = ServiceControlSeams;
  // Reading the state needs no administrator; stopping and starting do,
  // and a refusal of those is worth a box only once the user said Yes.
  SC_HANDLE manager = sc.OpenManager(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  SC_HANDLE service = sc.OpenService(manager, kServiceName, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  bool known = service != nullptr && sc.QueryStatus(service, &status);
  bool restart = known && HoldsOldSettings(status.dwCurrentState);
  bool start = known && IsStopped(status.dwCurrentState);
  if (service != nullptr) sc.Close(service);
  int result = 0;
  if ((restart || start) &&
      ShowBox(nullptr, restart ? kRestartQuestion : kStartQuestion, "Kestrelon",
              MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES) {
    char report[kReportCap] = "";
    SC_HANDLE control =
        sc.OpenService(manager, kServiceName, SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_START);
    if (control == nullptr) {
      FormatLastError("サービスのオープンに失敗", report, sizeof report);
      Append(report, sizeof report,
             restart ? "サービスは再起動されていません。\n" : "サービスは開始されていません。\n");
    } else {
      result = restart ? StopAndStart(control, report) : StartStopped(control, report);
      sc.Close(control);
    }
    ShowFailure(report);
  }
  sc.Close(manager);
  return result;
}

int RunWithAdministratorRights(const char* argument) {
  std::string parameters = std::string(argument) + kElevatedMarker;
  DWORD exitCode = 0;
  if (ElevationSeams.RunElevated(parameters.c_str(), &exitCode)) return static_cast<int>(exitCode);
  if (GetLastError() == ERROR_CANCELLED) {
    ShowBox(nullptr, kNeedsAdministrator, "Kestrelon", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  } else {
    char report[kReportCap] = "";
    FormatLastError("管理者の権限での起動に失敗", report, sizeof report);
    ShowFailure(report);
  }
  return 0;
}

int RunCommandLine(const char* argument) {
  std::string text = argument != nullptr ? argument : "";
  bool elevatedCopy = TakeElevatedMarker(text);
  CommandSwitch which = ClassifySwitch(text.c_str());
  if (NeedsAdministrator(which) && !elevatedCopy && !ElevationSeams.IsElevated())
    return RunWithAdministratorRights(text.c_str());
  switch (which) {
    case CommandSwitch::RunService:
      return RunServiceDispatcher();
    case CommandSwitch::Install:
      return InstallService();
    case CommandSwitch::Remove:
      return ManageService(ServiceMode::Remove);
    case CommandSwitch::Start:
      return ManageService(ServiceMode::Start);
    case CommandSwitch::Stop:
      return ManageService(ServiceMode::Stop);
    case CommandSwitch::Settings:
      return RunSettingsSwitch();
    case CommandSwitch::Query:
      return RunQuerySwitch();
    case CommandSwitch::Usage:
    default: {
      char usage[1024];
      BuildUsageText(usage, sizeof usage);
      ShowBox(nullptr, usage, "Kestrelon", MB_OK);
      return 0;
    }
  }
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
