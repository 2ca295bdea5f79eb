// The LAN messenger notice: the expanded text of OxbellMsg.dat written as
// one message into the messenger mailslot of the machine named by MsgHost,
// whose messenger service pops it up.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace kestrelon {

// Sends the notice for the host in slot CurrentHost. A notice that cannot
// go out (lookup, mailslot open, message too long) is reported in this
// order: the system-error mail (service build, SendMail on), the log line
// (ErrLog), the box and the end of monitoring (ErrMsg). Returns 1 when
// monitoring goes on and 0 when it has been stopped (StopMonitor has been
// called): the monitor thread must then end at once.
int SendMessengerNotice();

// The messenger message: sender "Kestrelin" and its NUL, the target's
// official name and its NUL, the text and CR LF. Never longer than this.
constexpr size_t kMessengerLimit = 380;

// Seams, set to the real calls. Tests answer the lookups so that no name
// query leaves the machine. The mailslot open is a seam because a remote
// mailslot (\\host\mailslot\messngr) cannot be written under Wine, where
// CreateFileA on such a path fails with "path not found": tests redirect
// the open to a local mailslot (\\.\mailslot\NAME) that they create with
// CreateMailslotA and read back. Windows itself always takes CreateFileA.
using MessengerByNameFn = hostent*(WSAAPI*)(const char* name);
using MessengerByAddrFn = hostent*(WSAAPI*)(const char* address, int length, int family);
using OpenMailslotFn = HANDLE(WINAPI*)(LPCSTR path, DWORD access, DWORD share,
                                       LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                       DWORD attributes, HANDLE templateFile);
extern MessengerByNameFn MessengerHostByName;  // gethostbyname
extern MessengerByAddrFn MessengerHostByAddr;  // gethostbyaddr
extern OpenMailslotFn OpenMailslot;            // CreateFileA

}  // namespace kestrelon
