// The monitor's host slots and the index of the slot being processed. The
// probe, the monitor cycle and the notice texts all work on these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text_util.h"
#include "core/variant.h"

namespace kestrelon {

struct HostSlot {
  char Name[kTextCap];  // host name or dotted IPv4 address; empty = unused
  // HostAddressCache: the first address of the last lookup, copied out of
  // the resolver's result, valid while Valid is 1.
  int Valid;
  uint32_t Address;  // network byte order
};

extern HostSlot HostTable[kHostSlots];
// Slot being processed; kHostSlots (one past the last) after a full pass.
extern unsigned CurrentHost;

// Name of the current host, or "" when no slot is current.
const char* CurrentHostName();

}  // namespace kestrelon
