// The seams of the programs: the platform calls and steps that tests must
// answer or steer. Each is one function pointer, set to the real call;
// production code always calls through it. Tests install them with
// testing_support::Seams (tests/support/seams.h), which puts every one back
// when the test ends.
//
// Those of the monitor and of the programs' shells (the service, the tray
// window, the settings dialogs) are here, each defined beside the code that
// calls it. The mechanisms below have theirs in notify/seams.h, since they
// may not reach up.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>
#include <aclapi.h>

#include <cstdint>

#include "core/watched_host.h"
#include "core/notice_mail.h"
#include "core/probe_outcome.h"
#include "core/settings.h"
#include "notify/webhook_client.h"

namespace kestrelon {

// The one box of the programs (MessageBoxA): text, caption and flags in,
// the answer out. A platform without a visible desktop for the service may
// route it elsewhere by replacing this function.
using ShowBoxFn = int (*)(HWND owner, const char* text, const char* caption, UINT flags);
using LocalTimeFn = void (*)(SYSTEMTIME* now);
// The probe gets the stop request to wait on.
using ProbeFn = ProbeOutcome (*)(WatchedHost& host, uint32_t timeOut, HANDLE stop);
using ServiceMailFn = int (*)(Monitor& m, ServiceMailKind kind);
using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                       LPVOID, DWORD, LPDWORD);
// Milliseconds of a clock that only goes forward: when a failure mail that
// could not go out is due again.
using MonotonicClockFn = uint64_t (*)();

// The ICMPv6 echo API of the probe (core/probe.cpp). Wine 8 has no ICMPv6
// at all (Icmp6CreateFile fails with 120), so tests answer these; Windows
// always takes the real calls. SendEcho2 is Icmp6SendEcho2 with an event
// and no APC routine, as the IPv4 path calls IcmpSendEcho2.
struct Icmp6Calls {
  HANDLE (*Create)();  // Icmp6CreateFile
  DWORD (*SendEcho2)(HANDLE icmp, HANDLE event, sockaddr_in6* source, sockaddr_in6* target,
                     LPVOID data, WORD size, PIP_OPTION_INFORMATION options, LPVOID reply,
                     DWORD replySize, DWORD timeOut);  // Icmp6SendEcho2
  DWORD (*ParseReplies)(LPVOID reply, DWORD size);    // Icmp6ParseReplies
};
extern Icmp6Calls Icmp6Seams;

extern ShowBoxFn ShowBox;           // MessageBoxA
extern LocalTimeFn ReadLocalTime;   // GetLocalTime
extern ProbeFn ProbeHost;           // PingHost
extern ServiceMailFn ServiceMail;   // SendServiceMail
extern CreateThreadFn StartThread;  // CreateThread, for the monitor thread
extern MonotonicClockFn ReadMonotonicMs;  // GetTickCount64

// One webhook post of the monitor (core/webhook_channel.cpp): a
// WebhookClient with the monitor's stop event. The monitor's tests answer
// it; the client has tests of its own against HTTPS servers, and the
// webhook scenario posts for real.
using PostWebhookFn = WebhookResult (*)(HANDLE stop, const std::string& url, const std::string& body);
extern PostWebhookFn PostWebhook;  // WebhookClient(stop).Post

// ---- The metrics file (core/metrics_file.cpp) -------------------------------

// Puts the metrics folder's DACL on it. Wine keeps no DACL on a file or
// folder (it shows one made up from the Unix mode), so tests read here the
// DACL that Windows would get.
using SetFolderSecurityFn = DWORD(WINAPI*)(LPSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                           PSID owner, PSID group, PACL dacl, PACL sacl);
extern SetFolderSecurityFn SetFolderSecurity;  // SetNamedSecurityInfoA

// ---- Service runtime (service/service_runtime.cpp) --------------------------

// Every status report goes through this; tests record the sequence the
// manager is told.
using SetStatusFn = BOOL (*)(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);
extern SetStatusFn SetStatusSeam;  // SetServiceStatus

// ---- Service installation (service/command_line.cpp) ------------------------

// Every ChangeServiceConfig2A of InstallService goes through this. Wine
// keeps a service's description but not its recovery actions, so tests
// read what was asked here.
using ChangeConfigFn = BOOL(WINAPI*)(SC_HANDLE service, DWORD level, LPVOID info);
extern ChangeConfigFn ChangeServiceConfigSeam;  // ChangeServiceConfig2A

// ---- Service control (service/command_line.cpp) ----------------------------

// The service control manager calls of the restart that follows a save in
// "-c": tests play a service that runs, refuses or never stops.
struct ServiceControlCalls {
  SC_HANDLE(WINAPI* OpenManager)(LPCSTR machine, LPCSTR database, DWORD access);  // OpenSCManagerA
  SC_HANDLE(WINAPI* OpenService)(SC_HANDLE manager, LPCSTR name, DWORD access);   // OpenServiceA
  BOOL(WINAPI* QueryStatus)(SC_HANDLE service, LPSERVICE_STATUS status);  // QueryServiceStatus
  BOOL(WINAPI* Control)(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);  // ControlService
  BOOL(WINAPI* Start)(SC_HANDLE service, DWORD count, LPCSTR* arguments);  // StartServiceA
  BOOL(WINAPI* Close)(SC_HANDLE handle);                                     // CloseServiceHandle
  void(WINAPI* Pause)(DWORD milliseconds);                                   // Sleep
};
extern ServiceControlCalls ServiceControlSeams;

// ---- The service's boxes (service/session_box.cpp) --------------------------

// The platform calls behind the routing of the service's boxes. Wine's
// WTSSendMessageA is a stub that fails, so tests answer these instead.
struct SessionBoxCalls {
  bool (*StationVisible)();     // GetProcessWindowStation, UOI_FLAGS WSF_VISIBLE
  DWORD (*ProcessSession)();    // ProcessIdToSessionId
  DWORD (*ConsoleSession)();    // WTSGetActiveConsoleSessionId
  // WTSSendMessageA with bWait TRUE; FALSE when the call failed.
  BOOL (*SendToSession)(DWORD session, const char* caption, const char* text, DWORD style,
                        DWORD seconds, DWORD* response);
  int (*WindowBox)(HWND owner, const char* text, const char* caption, UINT flags);  // MessageBoxA
};
extern SessionBoxCalls SessionBoxSeams;
// The calls as the program makes them.
extern const SessionBoxCalls kRealSessionBoxCalls;

// ---- Tray window (tray/tray_window.cpp) -------------------------------------

// The popup menu is shown through this; tests record the menu instead of
// opening it.
using TrackMenuFn = BOOL (*)(HMENU menu, UINT flags, int x, int y, HWND owner);
extern TrackMenuFn TrackMenuSeam;  // TrackPopupMenu

// ---- Administrator rights (settings_ui/save_flow.cpp) -----------------------

// Whether the process runs with administrator rights, and starting this
// program again with them. Wine gives every program an administrator token
// and shows no elevation prompt, so tests answer these.
struct ElevationCalls {
  bool (*IsElevated)();  // GetTokenInformation(TokenElevation)
  // ShellExecuteExA with the verb "runas" on this program's own file and
  // parameters, then waits for it to end and gives its exit code. FALSE
  // when it did not start, with the last error set (ERROR_CANCELLED: the
  // user refused the prompt).
  BOOL (*RunElevated)(const char* parameters, DWORD* exitCode);
};
extern ElevationCalls ElevationSeams;

// ---- Settings dialogs (settings_ui/) ----------------------------------------

// The two file-system choosers of the main dialog (choosers.cpp); tests
// answer them.
using BrowseForFolderFn = PIDLIST_ABSOLUTE (*)(LPBROWSEINFOA info);
using OpenFileNameFn = BOOL (*)(LPOPENFILENAMEA record);
extern BrowseForFolderFn BrowseForFolder;  // SHBrowseForFolderA
extern OpenFileNameFn OpenFileName;        // GetOpenFileNameA

// "テスト送信" of the mail dialog (mail_dialog.cpp).
using TestMailFn = int (*)(const MonitorSettings& settings, HWND owner);
extern TestMailFn TestMailSender;  // SendTestMail

}  // namespace kestrelon
