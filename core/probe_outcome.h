// What one probe found, and the rule that tells a host's silence from a
// probe this machine could not make at all. No Windows calls: the rule is
// a table of the codes the system's ICMP echo API gives, tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrelon {

// Why this machine could not make a probe: a local fault, never the host's.
enum class LocalCause : uint8_t {
  None = 0,     // the probe was made (the host answered or stayed silent)
  NoRight,      // the account may not send ICMP echo requests
  NoNetwork,    // no usable network or route on this machine
  NoResources,  // no handle, memory or other resource of the system
  Refused,      // the system refused the request for another reason
};

enum class ProbeVerdict : uint8_t {
  Silent = 0,      // no answer from the host within the time-out
  Answered = 1,    // the host's own echo reply came back
  LocalFault = 2,  // no probe could be made: this machine's fault
};

struct ProbeOutcome {
  ProbeVerdict Verdict;
  // The system's code behind a silence or a fault: an IP status of the
  // echo API (11000 and up) or a Win32 error; 0 for an answer.
  uint32_t Code;
  LocalCause Cause;  // None unless Verdict is LocalFault
  uint32_t RoundTripMs = 0;  // of an answer, as the echo reply gives it

  bool Answered() const { return Verdict == ProbeVerdict::Answered; }
};

constexpr ProbeOutcome kAnswered{ProbeVerdict::Answered, 0, LocalCause::None};
// A silence for a reason the echo API did not report with a code (a name
// that does not resolve, a stop).
ProbeOutcome SilentOutcome(uint32_t code);

// A local fault as the monitor keeps it while it lasts: the cause it began
// with and the system's code then.
struct LocalFault {
  LocalCause Cause = LocalCause::None;
  uint32_t Code = 0;

  bool Active() const { return Cause != LocalCause::None; }
};

// Which local cause a code of the echo API stands for, or None when the
// code is about the host (its silence, an unreachable report from the way
// to it, an address no host can have). A result of the echo API that is
// not listed is the host's when it is an IP status and local otherwise:
// a Win32 error means the request never left this machine.
LocalCause LocalCauseOf(uint32_t code);

// The outcome of a probe that got no answer: a local fault or a silence,
// by the code.
ProbeOutcome NoAnswer(uint32_t code);

// The local fault's short name, as the tray's tooltip shows it: for
// example "権限がありません".
const char* LocalCauseText(LocalCause cause);

// The event log line that says a local fault began, naming its cause and
// the system's code, cut to fit capacity bytes (NUL included):
//   "ICMP エコー要求を送れません: 権限がありません (エラー 5)"
void FormatLocalFaultLine(char* out, size_t capacity, LocalCause cause, uint32_t code);

// The line that says it ended.
extern const char kLocalFaultEndedLine[];

}  // namespace kestrelon
