// The seams of the programs: the platform calls and steps that tests must
// answer or steer. Each is one function pointer, set to the real call;
// production code always calls through it. Tests install them with
// testing_support::Seams (tests/support/seams.h), which puts every one back
// when the test ends.
//
// Those of the monitor are here. The mechanisms below it have theirs in
// notify/seams.h, since they may not reach up; the programs' shells (the
// service, the tray window, the settings dialogs) in shell/seams.h.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "core/host_table.h"
#include "core/notice_mail.h"

namespace kestrelon {

// The one box of the programs (MessageBoxA): text, caption and flags in,
// the answer out. A platform without a visible desktop for the service may
// route it elsewhere by replacing this function.
using ShowBoxFn = int (*)(HWND owner, const char* text, const char* caption, UINT flags);
using LocalTimeFn = void (*)(SYSTEMTIME* now);
// The probe gets the stop request to wait on.
using ProbeFn = int (*)(HostSlot& slot, uint32_t timeOut, HANDLE stop);
using ServiceMailFn = int (*)(Monitor& m, ServiceMailKind kind);
using CreateThreadFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                       LPVOID, DWORD, LPDWORD);

extern ShowBoxFn ShowBox;           // MessageBoxA
extern LocalTimeFn ReadLocalTime;   // GetLocalTime
extern ProbeFn ProbeHost;           // PingHost
extern ServiceMailFn ServiceMail;   // SendServiceMail
extern CreateThreadFn StartThread;  // CreateThread, for the monitor thread

}  // namespace kestrelon
