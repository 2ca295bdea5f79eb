#include "core/host_table.h"

namespace kestrelon {

HostSlot HostTable[kHostSlots];
unsigned CurrentHost = 0;

const char* CurrentHostName() {
  return CurrentHost < kHostSlots ? HostTable[CurrentHost].Name : "";
}

}  // namespace kestrelon
