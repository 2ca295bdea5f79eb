#include "notify/windows_event_log.h"

#include <atomic>

namespace kestrelon {

namespace {

std::atomic<bool> Enabled{false};

// A source handle is opened for each report and closed again: reports are
// rare, and no handle is left for a thread that outlives the service's
// cleanup to use after it was closed.
void RealReport(WORD type, DWORD id, WORD count, const char** strings) {
  HANDLE source = RegisterEventSourceA(nullptr, "Kestrelon");
  if (source == nullptr) return;
  ReportEventA(source, type, 0, id, nullptr, count, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace

ReportEventFn WindowsEventSink = RealReport;

WORD WindowsEventType(WindowsEvent event) {
  switch (event) {
    case WindowsEvent::HostSilent:
    case WindowsEvent::BoxUnanswered:
      return EVENTLOG_WARNING_TYPE;
    case WindowsEvent::NoticeFailed:
    case WindowsEvent::ProbeFaultBegan:
      return EVENTLOG_ERROR_TYPE;
    default:
      return EVENTLOG_INFORMATION_TYPE;
  }
}

void EnableWindowsEventLog(bool on) { Enabled = on; }

void ReportWindowsEvent(WindowsEvent event, const char* first, const char* second) {
  if (!Enabled) return;
  const char* strings[2] = {first != nullptr ? first : "", second != nullptr ? second : ""};
  WORD count = second != nullptr ? 2 : first != nullptr ? 1 : 0;
  WindowsEventSink(WindowsEventType(event), static_cast<DWORD>(event), count, strings);
}

}  // namespace kestrelon
