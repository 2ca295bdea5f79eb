#include "core/probe_outcome.h"

#include <cstdio>

#include "notify/text_util.h"

namespace kestrelon {

namespace {

// The IP status codes of the echo API (ipexport.h) lie here; Win32 errors
// lie below (the resolver's WSA codes 11001 to 11004 overlap them, which
// is why a failed lookup never comes through this table).
constexpr uint32_t kIpStatusFirst = 11000;
constexpr uint32_t kIpStatusLast = 11999;

struct CodeRow {
  uint32_t Code;
  LocalCause Cause;
};

// Codes that say the request could not be made or sent from this machine.
// Every other IP status (a time-out, an unreachable report from the way to
// the host, an address no host can have) is the host's silence.
constexpr CodeRow kLocalStatuses[] = {
    {11001, LocalCause::Refused},      // IP_BUF_TOO_SMALL
    {11006, LocalCause::NoResources},  // IP_NO_RESOURCES
    {11007, LocalCause::Refused},      // IP_BAD_OPTION
    {11008, LocalCause::NoNetwork},    // IP_HW_ERROR
    {11011, LocalCause::Refused},      // IP_BAD_REQ
    {11012, LocalCause::NoNetwork},    // IP_BAD_ROUTE
    {11017, LocalCause::Refused},      // IP_OPTION_TOO_BIG
    {11025, LocalCause::NoNetwork},    // IP_MEDIA_DISCONNECT
    // What the system reports when nothing could go out: no route at all
    // (Windows' ping says "General failure"; Wine maps ENETUNREACH here).
    {11050, LocalCause::NoNetwork},  // IP_GENERAL_FAILURE
};

// Win32 errors of the echo API that are about the host; every other Win32
// error means the request never left this machine.
constexpr uint32_t kHostErrors[] = {
    121,    // ERROR_SEM_TIMEOUT
    258,    // WAIT_TIMEOUT
    1214,   // ERROR_INVALID_NETNAME: an address no host can have (0.0.0.0)
    1232,   // ERROR_HOST_UNREACHABLE
    1460,   // ERROR_TIMEOUT
    10060,  // WSAETIMEDOUT
    10065,  // WSAEHOSTUNREACH
};

constexpr CodeRow kLocalErrors[] = {
    {5, LocalCause::NoRight},         // ERROR_ACCESS_DENIED
    {65, LocalCause::NoRight},        // ERROR_NETWORK_ACCESS_DENIED
    {10013, LocalCause::NoRight},     // WSAEACCES
    {4, LocalCause::NoResources},     // ERROR_TOO_MANY_OPEN_FILES
    {6, LocalCause::NoResources},     // ERROR_INVALID_HANDLE: no echo handle
    {8, LocalCause::NoResources},     // ERROR_NOT_ENOUGH_MEMORY
    {14, LocalCause::NoResources},    // ERROR_OUTOFMEMORY
    {1450, LocalCause::NoResources},  // ERROR_NO_SYSTEM_RESOURCES
    {10055, LocalCause::NoResources}, // WSAENOBUFS
    {1222, LocalCause::NoNetwork},    // ERROR_NO_NETWORK
    {1231, LocalCause::NoNetwork},    // ERROR_NETWORK_UNREACHABLE
    {10050, LocalCause::NoNetwork},   // WSAENETDOWN
    {10051, LocalCause::NoNetwork},   // WSAENETUNREACH
};

}  // namespace

const char kLocalFaultEndedLine[] = "このコンピュータから ICMP エコー要求を再び送れます";

ProbeOutcome SilentOutcome(uint32_t code) {
  return ProbeOutcome{ProbeVerdict::Silent, code, LocalCause::None};
}

LocalCause LocalCauseOf(uint32_t code) {
  if (code >= kIpStatusFirst && code <= kIpStatusLast) {
    for (const CodeRow& row : kLocalStatuses)
      if (row.Code == code) return row.Cause;
    return LocalCause::None;
  }
  for (uint32_t host : kHostErrors)
    if (host == code) return LocalCause::None;
  for (const CodeRow& row : kLocalErrors)
    if (row.Code == code) return row.Cause;
  // Nothing reported at all (0 included): the request did not go out.
  return LocalCause::Refused;
}

ProbeOutcome NoAnswer(uint32_t code) {
  LocalCause cause = LocalCauseOf(code);
  if (cause == LocalCause::None) return SilentOutcome(code);
  return ProbeOutcome{ProbeVerdict::LocalFault, code, cause};
}

const char* LocalCauseText(LocalCause cause) {
  switch (cause) {
    case LocalCause::NoRight:
      return "権限がありません";
    case LocalCause::NoNetwork:
      return "ネットワークに接続できません";
    case LocalCause::NoResources:
      return "システムの資源が足りません";
    case LocalCause::Refused:
      return "システムが要求を受け付けません";
    case LocalCause::None:
      break;
  }
  return "";
}

void FormatLocalFaultLine(char* out, size_t capacity, LocalCause cause, uint32_t code) {
  if (capacity == 0) return;
  char line[160];
  if (code != 0)
    std::snprintf(line, sizeof line, "このコンピュータから ICMP エコー要求を送れません: %s (エラー %lu)",
                  LocalCauseText(cause), static_cast<unsigned long>(code));
  else
    std::snprintf(line, sizeof line, "このコンピュータから ICMP エコー要求を送れません: %s",
                  LocalCauseText(cause));
  CopyText(out, capacity, line);
}

}  // namespace kestrelon
