// The switches of the service program and its usage text. No Windows
// calls here.
#pragma once

#include <cstddef>

namespace kestrelon {

enum class CommandSwitch { RunService, Install, Remove, Start, Stop, Settings, Usage };

// The argument is the whole command line after the program name (blanks
// after the name already skipped), compared whole and case-sensitively
// with the known spellings; nothing is trimmed.
CommandSwitch ClassifySwitch(const char* argument);

// The usage text shown for anything else, cut at cap - 1 bytes.
void BuildUsageText(char* out, size_t cap);

}  // namespace kestrelon
