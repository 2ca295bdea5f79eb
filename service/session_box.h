// The service's boxes, routed to where a person can answer them: shown in
// this process when its window station is seen (under Wine, or a service
// allowed to interact on a system without session 0 isolation), otherwise
// sent to the user at the console with WTSSendMessageA. When nobody can
// answer, the box is logged and the caller is told kNoAnswer at once.
#pragma once

#include <windows.h>

#include "core/seams.h"  // SessionBoxSeams

namespace kestrelon {

// How long the console session's box waits for its answer. Monitoring
// halts while it waits, so the wait is bounded: an unattended console lets
// monitoring go on after five minutes. A stop ends the wait at once.
constexpr DWORD kSessionBoxSeconds = 300;

// The service's box implementation (installed as ShowBox by the service).
int ShowServiceBox(HWND owner, const char* text, const char* caption, UINT flags);

}  // namespace kestrelon
