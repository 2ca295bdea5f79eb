#include "service/box_route.h"

namespace kestrelon {

BoxRoute ChooseBoxRoute(bool stationVisible, uint32_t processSession, uint32_t consoleSession) {
  bool seenHere = stationVisible && (processSession != 0 || consoleSession == 0);
  if (seenHere) return BoxRoute::Window;
  return consoleSession == kNoSession ? BoxRoute::Nobody : BoxRoute::ConsoleSession;
}

int AnswerFromSession(bool delivered, uint32_t response) {
  if (!delivered) return kNoAnswer;
  switch (response) {
    case 1:   // IDOK
    case 2:   // IDCANCEL
    case 3:   // IDABORT
    case 4:   // IDRETRY
    case 5:   // IDIGNORE
    case 6:   // IDYES
    case 7:   // IDNO
    case 10:  // IDTRYAGAIN
    case 11:  // IDCONTINUE
      return static_cast<int>(response);
    default:  // IDTIMEOUT, IDASYNC, or nothing
      return kNoAnswer;
  }
}

}  // namespace kestrelon
