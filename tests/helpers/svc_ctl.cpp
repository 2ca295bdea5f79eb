// svc_ctl NAME query|pause|continue|stop|wait STATE [TIMEOUT_MS]: talks to
// the service control manager about one service. "query" prints
// "state=N accepted=N exit=N"; "wait" waits until the service reaches
// STATE. Exits with 0 on success, 1 on failure, 4 when the service does
// not exist.
//
// svc_ctl NAME config: prints what the manager stores besides the state,
// one line each: "path=<binary path>", "description=<text>" (code page
// 932, "-" when none) and "failure reset=N actions=T:MS,..." ("failure
// none" when none are set, "failure not kept" where the manager keeps no
// recovery actions, as Wine's).
//
// svc_ctl NAME source: prints the Application event log source NAME as
// "EventMessageFile=<path> TypesSupported=N"; exits with 4 when it is not
// registered.
//
// svc_ctl NAME storm LETTERS [ROUNDS]: sends the controls LETTERS names
// (p pause, c continue, s stop, i interrogate) ROUNDS times over, each
// as soon as the manager has answered the one before, all from this one
// process so that a burst is not slowed by process starts. Prints
// "sent=N taken=N last=L" and one "refused=ERROR:N" per error code met;
// L is the letter of the last control the manager took (- for none).
// A refused control is part of a storm, not a failure: exits with 0
// unless the manager could not be reached. With "gated" after ROUNDS the
// storm first waits (up to 30 s) until "svc_ctl - release" opens the gate,
// so that storms of several processes break at the same moment.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

DWORD ControlOf(char letter) {
  switch (letter) {
    case 'p': return SERVICE_CONTROL_PAUSE;
    case 'c': return SERVICE_CONTROL_CONTINUE;
    case 's': return SERVICE_CONTROL_STOP;
    case 'i': return SERVICE_CONTROL_INTERROGATE;
    default: return 0;
  }
}

int Storm(SC_HANDLE service, const char* letters, unsigned long rounds) {
  for (const char* at = letters; *at != '\0'; ++at)
    if (ControlOf(*at) == 0) return 2;
  unsigned long sent = 0, taken = 0;
  char last = '-';
  std::map<DWORD, unsigned long> refused;
  for (unsigned long round = 0; round < rounds; ++round) {
    for (const char* at = letters; *at != '\0'; ++at) {
      SERVICE_STATUS status{};
      ++sent;
      if (ControlService(service, ControlOf(*at), &status)) {
        ++taken;
        last = *at;
      } else {
        ++refused[GetLastError()];
      }
    }
  }
  std::printf("sent=%lu taken=%lu last=%c\n", sent, taken, last);
  for (const auto& entry : refused) std::printf("refused=%lu:%lu\n", entry.first, entry.second);
  return 0;
}

constexpr char kGateName[] = "KestrelonStormGate";

int PrintConfig(SC_HANDLE service) {
  union {
    QUERY_SERVICE_CONFIGA config;
    SERVICE_DESCRIPTIONA description;
    SERVICE_FAILURE_ACTIONSA failure;
    char bytes[8192];
  } buffer;
  DWORD needed = 0;
  if (!QueryServiceConfigA(service, &buffer.config, sizeof buffer, &needed)) return 1;
  std::printf("path=%s\n", buffer.config.lpBinaryPathName);
  if (!QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION,
                            reinterpret_cast<BYTE*>(&buffer), sizeof buffer, &needed))
    return 1;
  const char* text = buffer.description.lpDescription;
  std::printf("description=%s\n", text != nullptr && *text != '\0' ? text : "-");
  if (!QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS,
                            reinterpret_cast<BYTE*>(&buffer), sizeof buffer, &needed)) {
    // Wine does not keep recovery actions and says so.
    if (GetLastError() != ERROR_INVALID_LEVEL) return 1;
    std::printf("failure not kept\n");
    return 0;
  }
  if (buffer.failure.cActions == 0) {
    std::printf("failure none\n");
    return 0;
  }
  std::printf("failure reset=%lu actions=", buffer.failure.dwResetPeriod);
  for (DWORD i = 0; i < buffer.failure.cActions; ++i)
    std::printf("%s%d:%lu", i ? "," : "", static_cast<int>(buffer.failure.lpsaActions[i].Type),
                buffer.failure.lpsaActions[i].Delay);
  std::printf("\n");
  return 0;
}

int PrintSource(const char* name) {
  char path[512] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
  std::strncat(path, name, sizeof path - std::strlen(path) - 1);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 4;
  char file[MAX_PATH] = "";
  DWORD types = 0, type = 0, size = sizeof file;
  LONG fileError = RegQueryValueExA(key, "EventMessageFile", nullptr, &type,
                                    reinterpret_cast<BYTE*>(file), &size);
  DWORD fileType = type;
  size = sizeof types;
  LONG typesError = RegQueryValueExA(key, "TypesSupported", nullptr, &type,
                                     reinterpret_cast<BYTE*>(&types), &size);
  RegCloseKey(key);
  if (fileError != ERROR_SUCCESS || typesError != ERROR_SUCCESS || type != REG_DWORD) return 1;
  std::printf("EventMessageFile=%s (%s) TypesSupported=%lu\n", file,
              fileType == REG_EXPAND_SZ ? "REG_EXPAND_SZ" : "other", types);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (std::strcmp(argv[2], "release") == 0) {
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, kGateName);
    if (gate == nullptr) return 1;
    SetEvent(gate);
    // The gate lives only while a handle to it is open: give the storms
    // time to wake before this one goes.
    Sleep(2000);
    CloseHandle(gate);
    return 0;
  }
  if (std::strcmp(argv[2], "source") == 0) return PrintSource(argv[1]);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 1;
  SC_HANDLE service = OpenServiceA(manager, argv[1], SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    DWORD error = GetLastError();
    CloseServiceHandle(manager);
    return error == ERROR_SERVICE_DOES_NOT_EXIST ? 4 : 1;
  }
  int rc = 0;
  SERVICE_STATUS status{};
  const char* verb = argv[2];
  if (std::strcmp(verb, "query") == 0) {
    if (QueryServiceStatus(service, &status))
      std::printf("state=%lu accepted=%lu exit=%lu\n", status.dwCurrentState,
                  status.dwControlsAccepted, status.dwWin32ExitCode);
    else
      rc = 1;
  } else if (std::strcmp(verb, "config") == 0) {
    rc = PrintConfig(service);
  } else if (std::strcmp(verb, "wait") == 0 && argc >= 4) {
    DWORD want = std::strtoul(argv[3], nullptr, 10);
    DWORD limit = argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 10000;
    DWORD start = GetTickCount();
    rc = 1;
    while (GetTickCount() - start < limit) {
      if (QueryServiceStatus(service, &status) && status.dwCurrentState == want) {
        rc = 0;
        break;
      }
      Sleep(50);
    }
  } else if (std::strcmp(verb, "storm") == 0 && argc >= 4) {
    HANDLE gate = nullptr;
    if (argc >= 6 && std::strcmp(argv[5], "gated") == 0) {
      gate = CreateEventA(nullptr, TRUE, FALSE, kGateName);
      if (gate == nullptr || WaitForSingleObject(gate, 30000) != WAIT_OBJECT_0) rc = 1;
    }
    if (rc == 0) rc = Storm(service, argv[3], argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 1);
    if (gate != nullptr) CloseHandle(gate);
  } else {
    DWORD control = std::strcmp(verb, "pause") == 0      ? SERVICE_CONTROL_PAUSE
                    : std::strcmp(verb, "continue") == 0 ? SERVICE_CONTROL_CONTINUE
                    : std::strcmp(verb, "stop") == 0     ? SERVICE_CONTROL_STOP
                    : std::strcmp(verb, "interrogate") == 0 ? SERVICE_CONTROL_INTERROGATE
                                                            : 0;
    if (control == 0 || !ControlService(service, control, &status)) rc = 1;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return rc;
}
