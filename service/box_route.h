// Where a box raised by the service can reach a person, and what its
// caller is told. Since Windows Vista services run in session 0, which no
// one sees: a box drawn there waits for ever. Kept free of Windows headers
// so that the decision is tested natively too.
#pragma once

#include <cstdint>

namespace kestrelon {

enum class BoxRoute {
  Window,          // MessageBoxA in this process: someone sees it
  ConsoleSession,  // sent to the user signed in at the console
  Nobody,          // no one can answer: the box is not shown
};

// WTSGetActiveConsoleSessionId when nobody is attached to the console.
constexpr uint32_t kNoSession = 0xFFFFFFFF;

// stationVisible: the process's window station has WSF_VISIBLE.
// processSession: the session the process runs in. consoleSession: the
// active console session. A visible window station in session 0 is seen
// only where the console is session 0 too (before Vista); later, an
// interactive service's WinSta0 is visible to nobody.
BoxRoute ChooseBoxRoute(bool stationVisible, uint32_t processSession, uint32_t consoleSession);

// What a box's caller is told when nobody answered: IDTIMEOUT. Callers
// that offer a choice take it as "no answer"; an OK box ignores it.
constexpr int kNoAnswer = 32000;

// The answer from the console session: the button pressed (IDOK, IDCANCEL,
// IDRETRY...), or kNoAnswer when the message was not delivered, timed out
// or came back without a button.
int AnswerFromSession(bool delivered, uint32_t response);

}  // namespace kestrelon
