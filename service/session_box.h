// The service's boxes, routed to where a person can answer them: shown in
// this process when its window station is seen (under Wine, or a service
// allowed to interact on a system without session 0 isolation), otherwise
// sent to the user at the console with WTSSendMessageA. When nobody can
// answer, the box is logged and the caller is told kNoAnswer at once.
#pragma once

#include <windows.h>

namespace kestrelon {

// How long the console session's box waits for its answer. Monitoring
// halts while it waits, so the wait is bounded: an unattended console lets
// monitoring go on after five minutes. A stop ends the wait at once.
constexpr DWORD kSessionBoxSeconds = 300;

// The service's box implementation (installed as ShowBox by the service).
int ShowServiceBox(HWND owner, const char* text, const char* caption, UINT flags);

// The platform calls behind the routing. Wine's WTSSendMessageA is a stub
// that fails, so tests answer these instead; each is set to the real call.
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
// The calls as the program makes them, to restore after a test.
extern const SessionBoxCalls kRealSessionBoxCalls;

}  // namespace kestrelon
