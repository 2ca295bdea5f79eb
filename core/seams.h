// Seams for the few platform calls that tests must answer or steer: the
// message box and the local clock. Each is one function pointer, set to the
// real call; production code always calls through it.
#pragma once

#include <windows.h>

namespace kestrelon {

using ShowBoxFn = int (*)(HWND owner, const char* text, const char* caption, UINT flags);
using LocalTimeFn = void (*)(SYSTEMTIME* now);

extern ShowBoxFn ShowBox;          // MessageBoxA
extern LocalTimeFn ReadLocalTime;  // GetLocalTime

}  // namespace kestrelon
