#include "service/session_box.h"

#include <wtsapi32.h>

#include <memory>
#include <string>

#include "core/monitor.h"
#include "notify/event_log.h"
#include "notify/windows_event_log.h"
#include "service/box_route.h"

namespace kestrelon {

static_assert(kNoAnswer == IDTIMEOUT, "callers compare the answer with IDTIMEOUT");

namespace {

bool RealStationVisible() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  HWINSTA station = GetProcessWindowStation();
  return station != nullptr &&
         GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

DWORD RealProcessSession() {
  DWORD session = 0;
  // Unknown counts as session 0: the box then goes to the console.
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
  return session;
}

DWORD RealConsoleSession() { return WTSGetActiveConsoleSessionId(); }

BOOL RealSendToSession(DWORD session, const char* caption, const char* text, DWORD style,
                       DWORD seconds, DWORD* response) {
  std::string title(caption), message(text);
  return WTSSendMessageA(WTS_CURRENT_SERVER_HANDLE, session, &title[0],
                         static_cast<DWORD>(title.size()), &message[0],
                         static_cast<DWORD>(message.size()), style, seconds, response, TRUE);
}

int RealWindowBox(HWND owner, const char* text, const char* caption, UINT flags) {
  return MessageBoxA(owner, text, caption, flags);
}

// One question to the console session, shared by the asking thread and the
// monitor thread, which may stop waiting for it first.
struct SessionQuestion {
  DWORD session;
  std::string caption, text;
  DWORD style;
  DWORD response = 0;
  BOOL delivered = FALSE;
};

DWORD WINAPI AskSession(LPVOID parameter) {
  std::unique_ptr<std::shared_ptr<SessionQuestion>> held(
      static_cast<std::shared_ptr<SessionQuestion>*>(parameter));
  SessionQuestion& q = **held;
  q.delivered = SessionBoxSeams.SendToSession(q.session, q.caption.c_str(), q.text.c_str(),
                                              q.style, kSessionBoxSeconds, &q.response);
  return 0;
}

// Asks on a thread of its own, because WTSSendMessageA cannot be called
// off: a stop request ends the wait at once (the box then stays on the
// user's screen until its time-out, and its answer goes nowhere). Sets
// *stopped when the stop came first.
int AskConsoleSession(DWORD session, const char* text, const char* caption, UINT flags,
                      bool* stopped) {
  auto question = std::make_shared<SessionQuestion>();
  question->session = session;
  question->caption = caption;
  question->text = text;
  // Desktop flags mean nothing in another session; buttons, icon and the
  // rest stay as the caller chose them.
  question->style = flags & ~static_cast<UINT>(MB_DEFAULT_DESKTOP_ONLY | MB_SERVICE_NOTIFICATION);
  auto* parameter = new std::shared_ptr<SessionQuestion>(question);
  HANDLE thread = CreateThread(nullptr, 0, AskSession, parameter, 0, nullptr);
  if (thread == nullptr) {
    delete parameter;
    return kNoAnswer;
  }
  HANDLE stop = HostStopSignal();
  HANDLE waits[2] = {thread, stop};
  DWORD got = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, INFINITE);
  CloseHandle(thread);
  if (got != WAIT_OBJECT_0) {
    *stopped = true;
    return kNoAnswer;
  }
  return AnswerFromSession(question->delivered != FALSE, question->response);
}

}  // namespace

const SessionBoxCalls kRealSessionBoxCalls = {RealStationVisible, RealProcessSession,
                                              RealConsoleSession, RealSendToSession,
                                              RealWindowBox};
SessionBoxCalls SessionBoxSeams = kRealSessionBoxCalls;

int ShowServiceBox(HWND owner, const char* text, const char* caption, UINT flags) {
  DWORD console = SessionBoxSeams.ConsoleSession();
  BoxRoute route =
      ChooseBoxRoute(SessionBoxSeams.StationVisible(), SessionBoxSeams.ProcessSession(), console);
  if (route == BoxRoute::Window) return SessionBoxSeams.WindowBox(owner, text, caption, flags);
  bool stopped = false;
  int answer = kNoAnswer;
  if (route == BoxRoute::ConsoleSession)
    answer = AskConsoleSession(console, text, caption, flags, &stopped);
  if (answer == kNoAnswer && !stopped) {
    // Nobody saw the box: the log and the Application event log say so,
    // and the caller goes on as its "no answer" rule says.
    EventLog::Write("ボックスに応答できる利用者がいません", "FAILED");
    ReportWindowsEvent(WindowsEvent::BoxUnanswered, text);
  }
  return answer;
}

}  // namespace kestrelon
