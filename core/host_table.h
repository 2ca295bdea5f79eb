// A monitor's host slot. The probe, the monitor cycle and the notice texts
// work on these; each monitor owns its table (core/monitor.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "notify/text_util.h"
#include "core/variant.h"

namespace kestrelon {

struct HostSlot {
  char Name[kTextCap];  // host name or dotted IPv4 address; empty = unused
  // HostAddressCache: the first address of the last lookup, copied out of
  // the resolver's result, valid while Valid is 1.
  int Valid;
  uint32_t Address;  // network byte order
};

}  // namespace kestrelon
