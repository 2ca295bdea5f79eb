// Reports to the Windows Application event log under the source Kestrelon,
// where administrators and their log collectors look, besides the log file
// and whatever the Log switch says. Only the service reports: the service
// runtime turns reporting on, so the tray edition (and any program that
// does not turn it on) sends nothing.
#pragma once

#include <windows.h>

#include "notify/seams.h"  // WindowsEventSink

namespace kestrelon {

// Message ids of the program's message table (resources/messages.mc); each
// event has its type (information, warning, error) fixed below.
enum class WindowsEvent : DWORD {
  MonitorStarted = 1,    // information
  MonitorStopped = 2,    // information
  MonitorPaused = 3,     // information
  MonitorContinued = 4,  // information
  HostSilent = 5,        // warning: host, retries
  HostAnswers = 6,       // information: host
  NoticeFailed = 7,      // error: host, what could not go out
  BoxUnanswered = 8,     // warning: the box's text
  ProbeFaultBegan = 9,   // error: why no probe could be made, the system's code
  ProbeFaultEnded = 10,  // information
};

// EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE or EVENTLOG_ERROR_TYPE.
WORD WindowsEventType(WindowsEvent event);

// Turns reporting on or off for the process (off at start).
void EnableWindowsEventLog(bool on);

// Reports one event with up to two insertion strings (code page 932; a
// null one is sent as an empty text). Nothing happens while reporting is
// off. Never blocks on anything but the event log service.
void ReportWindowsEvent(WindowsEvent event, const char* first = nullptr,
                        const char* second = nullptr);

}  // namespace kestrelon
