// svc_ctl NAME query|pause|continue|stop|wait STATE [TIMEOUT_MS]: talks to
// the service control manager about one service. "query" prints
// "state=N accepted=N exit=N"; "wait" waits until the service reaches
// STATE. Exits with 0 on success, 1 on failure, 4 when the service does
// not exist.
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
