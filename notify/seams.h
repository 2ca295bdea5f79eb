// The seams of the mechanisms (notify/): the platform calls that tests
// answer or redirect. Each is one function pointer, set to the real call
// named beside it and defined beside the code that calls it; production
// code always calls through it. Tests install them with
// testing_support::Seams (tests/support/seams.h), which puts every one back
// when the test ends. Nothing here reaches up into core/.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace kestrelon {

// ---- Mail client (notify/mail_client.cpp) ------------------------------------

// Name resolution, through which tests steer the resolver.
using HostByNameFn = hostent*(WSAAPI*)(const char* name);
using HostByAddrFn = hostent*(WSAAPI*)(const char* address, int length, int family);
extern HostByNameFn MailHostByName;  // gethostbyname
extern HostByAddrFn MailHostByAddr;  // gethostbyaddr

// ---- Name resolution (notify/name_lookup.cpp) --------------------------------

// The resolver call the lookup thread makes; tests put in one that hangs
// to see the time-out and the stop end the wait.
using NameLookupFn = int(WSAAPI*)(PCWSTR name, PCWSTR service, const ADDRINFOW* hints,
                                  PADDRINFOW* result);
using FreeLookupFn = void(WSAAPI*)(PADDRINFOW result);
extern NameLookupFn ResolveName;  // GetAddrInfoW
extern FreeLookupFn FreeResolved; // FreeAddrInfoW

// ---- LAN messenger notice (notify/messenger.cpp) ------------------------------

// Tests answer the lookups so that no name query leaves the machine. The
// mailslot open is a seam because a remote mailslot (\\host\mailslot\messngr)
// cannot be written under Wine, where CreateFileA on such a path fails with
// "path not found": tests redirect the open to a local mailslot
// (\\.\mailslot\NAME) that they create with CreateMailslotA and read back.
// Windows itself always takes CreateFileA.
using MessengerByNameFn = hostent*(WSAAPI*)(const char* name);
using MessengerByAddrFn = hostent*(WSAAPI*)(const char* address, int length, int family);
using OpenMailslotFn = HANDLE(WINAPI*)(LPCSTR path, DWORD access, DWORD share,
                                       LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                       DWORD attributes, HANDLE templateFile);
extern MessengerByNameFn MessengerHostByName;  // gethostbyname
extern MessengerByAddrFn MessengerHostByAddr;  // gethostbyaddr
extern OpenMailslotFn OpenMailslot;            // CreateFileA

// ---- Windows event log (notify/windows_event_log.cpp) -------------------------

// Every report goes through this; tests capture them, since Wine keeps no
// log to read back. Set to a function that registers the source, calls
// ReportEventA and deregisters again.
using ReportEventFn = void (*)(WORD type, DWORD id, WORD count, const char** strings);
extern ReportEventFn WindowsEventSink;  // RegisterEventSourceA, ReportEventA

}  // namespace kestrelon
