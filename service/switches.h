// The switches of the service program and its usage text. No Windows
// calls here.
#pragma once

#include <cstddef>
#include <string>

namespace kestrelon {

enum class CommandSwitch { RunService, Install, Remove, Start, Stop, Settings, Query, Usage };

// The argument is the whole command line after the program name (blanks
// after the name already skipped), compared whole and case-sensitively
// with the known spellings; nothing is trimmed.
CommandSwitch ClassifySwitch(const char* argument);

// True for a switch that changes the machine: the service's registration
// or state, or the settings in the Windows directory. Such a switch asks
// for administrator rights when it runs without them.
bool NeedsAdministrator(CommandSwitch which);

// What the program appends to the switch when it starts itself again with
// administrator rights. That copy runs the switch with whatever rights it
// got and never asks again, so a refused or ineffective elevation cannot
// start copies without end.
constexpr char kElevatedMarker[] = " /elevated";

// Takes the marker off the end of argument; true when it was there.
bool TakeElevatedMarker(std::string& argument);

// The usage text shown for anything else, cut at cap - 1 bytes.
void BuildUsageText(char* out, size_t cap);

}  // namespace kestrelon
