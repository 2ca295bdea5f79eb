// Name resolution bounded by a time-out and ended by a stop, for IPv4 and
// IPv6 alike. The system's resolver has no time-out of its own that every
// Windows honours (GetAddrInfoExW takes one from Windows 8 on, and Wine
// ignores it), so the lookup runs on a thread of its own: the caller waits
// for it, the time-out and the stop together, and a lookup that is still
// running then is abandoned (its thread frees what it holds when the
// resolver returns).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrelon {

enum class LookupFamily { Any, Ipv4, Ipv6 };

struct LookupAddress {
  int Family = 0;  // 4 or 6
  uint8_t Bytes[16] = {};  // network byte order; 4 used for IPv4
  uint32_t Scope = 0;      // an IPv6 link-local address's interface
};

// The outcome of a lookup that gave no address.
constexpr DWORD kLookupTimedOut = WAIT_TIMEOUT;      // 258
constexpr DWORD kLookupStopped = ERROR_CANCELLED;    // 1223

// Looks name (the system's code page; a name or a literal address) up and
// fills *addresses in the resolver's order, IPv4 addresses before IPv6 ones
// when family is Any. Returns 0 with at least one address; otherwise the
// resolver's error (WSAHOST_NOT_FOUND, WSANO_DATA, ...), kLookupTimedOut
// after timeOut ms, or kLookupStopped once stop (may be null) is
// signalled, with *error (may be null) saying so in words. Windows Sockets
// must be started.
// Runs work on a thread of its own and waits for it, timeOut ms and stop
// (may be null) together: 0 once work has run, kLookupTimedOut or
// kLookupStopped when the wait ended first, or the error that kept the
// thread from starting. A call that is still running then is abandoned and
// runs on: work must hold everything it touches (a shared_ptr it captured),
// never the caller's stack.
DWORD RunAbandonable(std::function<void()> work, DWORD timeOut, HANDLE stop);

DWORD LookupName(const std::string& name, LookupFamily family, DWORD timeOut, HANDLE stop,
                 std::vector<LookupAddress>* addresses, std::string* error);

}  // namespace kestrelon
