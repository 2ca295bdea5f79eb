// The probe of earlier versions, kept for the benchmark only: one echo
// request over a raw ICMP socket, which Windows grants administrators
// alone. The benchmark compares its cost with the echo API's.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "core/watched_host.h"

namespace kestrelon {

// 1 when a datagram from the host's address came back within timeOut ms,
// 0 otherwise; the tray edition's way (it sends at once).
int RawSocketPingHost(WatchedHost& slot, uint32_t timeOut);

}  // namespace kestrelon
