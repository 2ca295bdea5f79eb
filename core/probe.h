// The ICMP echo probe: one echo request to one host slot through the
// system's ICMP echo API, which Windows grants every user (a raw socket
// needs an administrator). The monitor cycle does the retries and decides
// what a silence means; a probe that could not be made at all is reported
// as this machine's fault, never as the host's silence.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "core/host_table.h"
#include "core/probe_outcome.h"

namespace kestrelon {

// The settings dialog keeps TimeOut between 100 and 99999 ms. A hand-edited
// file may hold less: the echo API's wait would be next to nothing and a
// live host would look silent, so anything below the dialog's floor is
// raised to it. A value past 2^31 - 1 is held there, so that no wait
// mistakes it for "no limit".
constexpr uint32_t kMinTimeOut = 100;
constexpr uint32_t kMaxTimeOut = 0x7FFFFFFF;
constexpr uint32_t EffectiveTimeOut(uint32_t setting) {
  return setting < kMinTimeOut ? kMinTimeOut : setting > kMaxTimeOut ? kMaxTimeOut : setting;
}

// Sends one echo request to the slot's host (the service waits the time-out
// first) and waits for its reply. Answered only for a reply whose status is
// success and whose address is the host's; LocalFault when this machine
// could not make the probe (no right, no echo handle, no network), with the
// cause; Silent otherwise. Looks the name up when the slot's cache is not
// valid (a name that does not resolve is a silence); every outcome but an
// answer leaves the cache invalid, so the next probe looks it up again.
// Windows Sockets must be started (for the lookup).
// A stop (stop signalled; may be null) ends the wait at once with Silent.
ProbeOutcome PingHost(HostSlot& slot, uint32_t timeOut, HANDLE stop);
// The same with the process-wide TimeOut and no stop, for the tools.
ProbeOutcome PingHost(HostSlot& slot);

}  // namespace kestrelon
