// "-q": the service's state and each host's, printed for a person or for
// other monitoring that runs it as a check.
#pragma once

#include "core/status.h"

namespace kestrelon {

// What the service manager says of the service, asked with query rights
// only (a standard user may ask).
ServiceRun QueryServiceRun();

// Prints the summary line, the service line and one line per host to the
// standard output (or the console of the program that started this one),
// and returns the exit code of the monitoring-plugin convention: 0 every
// host up, 2 a host silent, 3 unknown (not installed, stopped, paused,
// stale, no state written). Unlike the other switches, 1 is not success.
int RunQuerySwitch();

}  // namespace kestrelon
