/*
 * Gives the current monitor's host name, or "" when there is no current monitor.
 */
#include "core/host_table.h"

#include "core/monitor.h"

namespace kestrelon {

const char* CurrentHostName() {
  Monitor* m = CurrentMonitor();
  return m != nullptr ? m->CurrentHostName() : "";
}

}  // namespace kestrelon
