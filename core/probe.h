// The probe: one TCP connect, or one echo request through the
// system's ICMP echo API, which Windows grants every user (a raw socket
// needs an administrator). The monitor cycle does the retries and decides
// what a silence means; a probe that could not be made at all is reported
// as this machine's fault, never as the host's silence.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "core/watched_host.h"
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

// Probes one watched host (the service waits the time-out first) as its
// entry asks: an entry with a port by a TCP connect within the time-out
// (an accepted connection answers; a refusal, RST, is that entry's
// silence), one without by one ICMP echo request, over IPv6 where the
// address is IPv6. An echo is Answered only for a reply whose status is
// success and whose address is the host's; LocalFault when this machine
// could not make the probe (no right, no echo handle, no network), with
// the cause; Silent otherwise. An answer carries its round-trip time.
// A name is looked up (within the time-out; IPv4 first when it has both
// families) when the host has no address; every outcome but an answer
// clears the address, so the next probe looks it up again. A name that does
// not resolve, and an entry that does not parse, is a silence.
// Windows Sockets must be started.
// A stop (stop signalled; may be null) ends the wait at once with Silent.
ProbeOutcome PingHost(WatchedHost& host, uint32_t timeOut, HANDLE stop);
// The same with the process-wide TimeOut and no stop, for the tools.
ProbeOutcome PingHost(WatchedHost& host);

}  // namespace kestrelon
