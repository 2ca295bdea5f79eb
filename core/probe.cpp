#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include "core/probe.h"

#include <cstring>
#include <mutex>
#include <new>

#include "core/echo_request.h"
#include "core/settings.h"
#include "core/variant.h"

namespace kestrelon {

namespace {

constexpr UCHAR kEchoTtl = 128;
// The echo API ends its own wait after the time-out; this much more is
// allowed before the probe stops waiting for it (a system that never
// signals must not hold the monitor).
constexpr DWORD kCompletionSlack = 1000;
// The longest wait of the call that names the cause of a request the
// system dropped without a word (see Diagnose).
constexpr DWORD kDiagnosisLimit = 250;

// One request of the echo API with everything the system may still write
// to: the reply buffer and the event. A request that a stop left pending
// is parked until the system is done with it.
struct EchoCall {
  HANDLE Icmp = INVALID_HANDLE_VALUE;
  HANDLE Done = nullptr;
  // The reply record, the data echoed back, an ICMP error's 8 bytes, and
  // the I/O status block Windows keeps in the buffer, with room to spare.
  alignas(8) unsigned char Reply[512];

  ~EchoCall() {
    if (Icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(Icmp);
    if (Done != nullptr) CloseHandle(Done);
  }
};

// Requests a stop left pending. Closing the echo handle does not end a
// request under Wine, and a request ends when its thread does (the event
// is then signalled), so a call is freed once its event is signalled;
// until then the system may still write into it. Reaped at every probe.
constexpr size_t kParkedCap = 64;
std::mutex ParkedLock;
EchoCall* Parked[kParkedCap];

void Park(EchoCall* call) {
  std::lock_guard<std::mutex> hold(ParkedLock);
  for (EchoCall*& place : Parked) {
    if (place == nullptr) {
      place = call;
      return;
    }
  }
  // Every place taken by a request the system never ended: this one is
  // left to the process's end rather than freed under the system.
}

void ReapParked() {
  std::lock_guard<std::mutex> hold(ParkedLock);
  for (EchoCall*& place : Parked) {
    if (place != nullptr && WaitForSingleObject(place->Done, 0) == WAIT_OBJECT_0) {
      delete place;
      place = nullptr;
    }
  }
}

// A failure before any request went out is this machine's, whatever the
// code says.
ProbeOutcome FaultBeforeSending(DWORD code, LocalCause fallback) {
  LocalCause cause = LocalCauseOf(code);
  if (cause == LocalCause::None || code == 0) cause = fallback;
  return ProbeOutcome{ProbeVerdict::LocalFault, code, cause};
}

// Reads what the echo API wrote. False when it wrote nothing at all (the
// buffer was cleared before the call, and a written result always has a
// reply or a status other than success).
bool ReadReply(EchoCall& call, uint32_t address, ProbeOutcome* outcome) {
  DWORD count = IcmpParseReplies(call.Reply, sizeof call.Reply);
  ICMP_ECHO_REPLY reply;
  std::memcpy(&reply, call.Reply, sizeof reply);
  if (count == 0 && reply.Status == IP_SUCCESS) return false;
  if (count > 0 && reply.Status == IP_SUCCESS) {
    // Only the host's own reply counts.
    *outcome = reply.Address == address ? kAnswered : SilentOutcome(IP_SUCCESS);
    if (outcome->Answered()) outcome->RoundTripMs = reply.RoundTripTime;
  } else {
    *outcome = NoAnswer(reply.Status);
  }
  return true;
}

// The request ended but the echo API wrote nothing: Wine does this for a
// user without the right to ICMP (the event is signalled at once, the
// buffer left as it was). The synchronous call reports the reason as an
// error (5 there); where the right exists it is a short probe of its own.
ProbeOutcome Diagnose(EchoCall& call, uint32_t address, unsigned char* data,
                      IP_OPTION_INFORMATION* options, DWORD timeOut) {
  std::memset(call.Reply, 0, sizeof call.Reply);
  DWORD wait = timeOut < kDiagnosisLimit ? timeOut : kDiagnosisLimit;
  SetLastError(ERROR_SUCCESS);
  DWORD count = IcmpSendEcho(call.Icmp, address, data, static_cast<WORD>(kEchoDataSize), options,
                             call.Reply, sizeof call.Reply, wait);
  DWORD error = GetLastError();
  ProbeOutcome outcome{};
  if (count > 0 && ReadReply(call, address, &outcome)) return outcome;
  if (error == ERROR_SUCCESS && ReadReply(call, address, &outcome)) return outcome;
  return NoAnswer(error);
}

ProbeOutcome Exchange(HostSlot& slot, DWORD timeOut, HANDLE stop) {
  EchoCall* call = new (std::nothrow) EchoCall;
  if (call == nullptr) return FaultBeforeSending(ERROR_NOT_ENOUGH_MEMORY, LocalCause::NoResources);
  call->Icmp = IcmpCreateFile();
  if (call->Icmp == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    delete call;
    return FaultBeforeSending(error, LocalCause::NoResources);
  }
  call->Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (call->Done == nullptr) {
    DWORD error = GetLastError();
    delete call;
    return FaultBeforeSending(error, LocalCause::NoResources);
  }

  if (slot.Valid == 0) {
    // The address is copied out: the resolver's result is overwritten by
    // the next lookup, which may be another slot's.
    const hostent* found = gethostbyname(slot.Name);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list[0] == nullptr) {
      DWORD error = static_cast<DWORD>(WSAGetLastError());
      delete call;
      return SilentOutcome(error);
    }
    std::memcpy(&slot.Address, found->h_addr_list[0], sizeof slot.Address);
    slot.Valid = 1;
  }

  unsigned char data[kEchoDataSize];
  BuildEchoData(data, GetTickCount());
  IP_OPTION_INFORMATION options{};
  options.Ttl = kEchoTtl;
  // Cleared, so that a request the system dropped without writing a
  // result is told from a reply.
  std::memset(call->Reply, 0, sizeof call->Reply);
  SetLastError(ERROR_SUCCESS);
  DWORD count = IcmpSendEcho2(call->Icmp, call->Done, nullptr, nullptr, slot.Address, data,
                              static_cast<WORD>(sizeof data), &options, call->Reply,
                              sizeof call->Reply, timeOut);
  if (count == 0) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      delete call;
      return NoAnswer(error);
    }
    // The reply and the stop are awaited together, so a stop ends the
    // probe at once; the request it leaves pending is parked.
    HANDLE waits[2] = {call->Done, stop};
    DWORD got = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE,
                                       timeOut + kCompletionSlack);
    if (got != WAIT_OBJECT_0) {
      Park(call);
      return SilentOutcome(got == WAIT_TIMEOUT ? IP_REQ_TIMED_OUT : ERROR_SUCCESS);
    }
  }
  ProbeOutcome outcome{};
  if (!ReadReply(*call, slot.Address, &outcome))
    outcome = Diagnose(*call, slot.Address, data, &options, timeOut);
  delete call;
  return outcome;
}

}  // namespace

ProbeOutcome PingHost(HostSlot& slot, uint32_t timeOutSetting, HANDLE stop) {
  DWORD timeOut = EffectiveTimeOut(timeOutSetting);
  // The service paces its probes, and so its retries, by one time-out.
  if (!kTrayBuild) {
    if (stop == nullptr)
      Sleep(timeOut);
    else if (WaitForSingleObject(stop, timeOut) != WAIT_TIMEOUT)
      return SilentOutcome(ERROR_SUCCESS);
  }
  ReapParked();
  ProbeOutcome outcome = Exchange(slot, timeOut, stop);
  if (!outcome.Answered()) slot.Valid = 0;
  return outcome;
}

ProbeOutcome PingHost(HostSlot& slot) { return PingHost(slot, Settings.TimeOut, nullptr); }

}  // namespace kestrelon
