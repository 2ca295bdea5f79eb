// A check of the webhook body before it is saved: chat services take one
// JSON object and answer anything else with an error at every outage, so
// the editor warns of a body that is not one. No Windows calls.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrelon {

// True when text is one JSON object (RFC 8259) with nothing but white
// space around it. Otherwise false, and line (when given) is the 1-based
// line where the text stops being one.
bool IsJsonObject(std::string_view text, size_t* line = nullptr);

}  // namespace kestrelon
