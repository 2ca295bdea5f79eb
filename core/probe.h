// The ICMP echo probe: one echo request to one host slot, one datagram read
// back. The monitor cycle does the retries and decides what a silence means.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "core/host_table.h"

namespace kestrelon {

// The settings dialog keeps TimeOut between 100 and 99999 ms. A hand-edited
// file may hold less: the socket options would read 0 as "no limit" and a
// probe could wait for ever, so anything below the dialog's floor is raised
// to it. A value past 2^31 - 1 is held there, so that neither Sleep nor the
// socket options (a 4-byte int) mistake it for "no limit".
constexpr uint32_t kMinTimeOut = 100;
constexpr uint32_t kMaxTimeOut = 0x7FFFFFFF;
constexpr uint32_t EffectiveTimeOut(uint32_t setting) {
  return setting < kMinTimeOut ? kMinTimeOut : setting > kMaxTimeOut ? kMaxTimeOut : setting;
}

// Sends one echo request to the slot's host (the service waits the time-out
// first) and reads one datagram. Returns 1 when the first datagram within
// the time-out came from the host's address, 0 otherwise. Looks the name up
// when the slot's cache is not valid; every 0 leaves the cache invalid, so
// the next probe looks it up again. Windows Sockets must be started.
// A stop (stop signalled; may be null) ends the wait at once with 0.
int PingHost(HostSlot& slot, uint32_t timeOut, HANDLE stop);
// The same with the process-wide TimeOut and no stop, for the tools.
int PingHost(HostSlot& slot);

}  // namespace kestrelon
