#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include "core/probe.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/echo_request.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/variant.h"
#include "notify/name_lookup.h"

namespace kestrelon {

namespace {

DWORD RealIcmp6SendEcho2(HANDLE icmp, HANDLE event, sockaddr_in6* source, sockaddr_in6* target,
                         LPVOID data, WORD size, PIP_OPTION_INFORMATION options, LPVOID reply,
                         DWORD replySize, DWORD timeOut) {
  return Icmp6SendEcho2(icmp, event, nullptr, nullptr, source, target, data, size, options, reply,
                        replySize, timeOut);
}
HANDLE RealIcmp6CreateFile() { return Icmp6CreateFile(); }
DWORD RealIcmp6ParseReplies(LPVOID reply, DWORD size) { return Icmp6ParseReplies(reply, size); }

}  // namespace

Icmp6Calls Icmp6Seams = {RealIcmp6CreateFile, RealIcmp6SendEcho2, RealIcmp6ParseReplies};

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
    outcome->Rtt = reply.Address == address ? reply.RoundTripTime : 0;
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

// An echo handle and its event for one request, or the fault that kept
// this machine from making them.
EchoCall* OpenEchoCall(HANDLE (*create)(), ProbeOutcome* fault) {
  EchoCall* call = new (std::nothrow) EchoCall;
  if (call == nullptr) {
    *fault = FaultBeforeSending(ERROR_NOT_ENOUGH_MEMORY, LocalCause::NoResources);
    return nullptr;
  }
  call->Icmp = create();
  if (call->Icmp == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    delete call;
    *fault = FaultBeforeSending(error, LocalCause::NoResources);
    return nullptr;
  }
  call->Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (call->Done == nullptr) {
    DWORD error = GetLastError();
    delete call;
    *fault = FaultBeforeSending(error, LocalCause::NoResources);
    return nullptr;
  }
  return call;
}

HANDLE CreateIcmp4() { return IcmpCreateFile(); }
HANDLE CreateIcmp6() { return Icmp6Seams.Create(); }

// Waits for a request the echo API left pending, together with the stop.
// False when it did not end (a stop, or the system never signalled): the
// call is then parked and *outcome is the silence.
bool AwaitEcho(EchoCall* call, DWORD timeOut, HANDLE stop, ProbeOutcome* outcome) {
  HANDLE waits[2] = {call->Done, stop};
  DWORD got = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE,
                                     timeOut + kCompletionSlack);
  if (got == WAIT_OBJECT_0) return true;
  Park(call);
  *outcome = SilentOutcome(got == WAIT_TIMEOUT ? IP_REQ_TIMED_OUT : ERROR_SUCCESS);
  return false;
}

ProbeOutcome Echo4(uint32_t address, DWORD timeOut, HANDLE stop) {
  ProbeOutcome outcome{};
  EchoCall* call = OpenEchoCall(CreateIcmp4, &outcome);
  if (call == nullptr) return outcome;
  unsigned char data[kEchoDataSize];
  BuildEchoData(data, GetTickCount());
  IP_OPTION_INFORMATION options{};
  options.Ttl = kEchoTtl;
  // Cleared, so that a request the system dropped without writing a
  // result is told from a reply.
  std::memset(call->Reply, 0, sizeof call->Reply);
  SetLastError(ERROR_SUCCESS);
  DWORD count = IcmpSendEcho2(call->Icmp, call->Done, nullptr, nullptr, address, data,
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
    if (!AwaitEcho(call, timeOut, stop, &outcome)) return outcome;
  }
  if (!ReadReply(*call, address, &outcome))
    outcome = Diagnose(*call, address, data, &options, timeOut);
  delete call;
  return outcome;
}

// The ICMPv6 reply record as the system writes it (ICMPV6_ECHO_REPLY): the
// replying address as a packed IPV6_ADDRESS_EX (port, flow, 16 bytes of
// address, scope; 26 bytes), then the status and the round-trip time at
// their natural alignment.
constexpr size_t kReply6Address = 6;
constexpr size_t kReply6Status = 28;
constexpr size_t kReply6Rtt = 32;

ProbeOutcome Echo6(const ResolvedAddress& address, DWORD timeOut, HANDLE stop) {
  ProbeOutcome outcome{};
  EchoCall* call = OpenEchoCall(CreateIcmp6, &outcome);
  if (call == nullptr) return outcome;
  sockaddr_in6 source{};
  source.sin6_family = AF_INET6;
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  std::memcpy(&target.sin6_addr, address.Bytes, 16);
  target.sin6_scope_id = address.Scope;
  unsigned char data[kEchoDataSize];
  BuildEchoData(data, GetTickCount());
  IP_OPTION_INFORMATION options{};
  options.Ttl = kEchoTtl;
  std::memset(call->Reply, 0, sizeof call->Reply);
  SetLastError(ERROR_SUCCESS);
  DWORD count = Icmp6Seams.SendEcho2(call->Icmp, call->Done, &source, &target,
                                     data, static_cast<WORD>(sizeof data), &options, call->Reply,
                                     sizeof call->Reply, timeOut);
  if (count == 0) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      delete call;
      return NoAnswer(error);
    }
    if (!AwaitEcho(call, timeOut, stop, &outcome)) return outcome;
  }
  DWORD replies = Icmp6Seams.ParseReplies(call->Reply, sizeof call->Reply);
  ULONG status = 0;
  unsigned int rtt = 0;
  std::memcpy(&status, call->Reply + kReply6Status, sizeof status);
  std::memcpy(&rtt, call->Reply + kReply6Rtt, sizeof rtt);
  if (replies > 0 && status == IP_SUCCESS) {
    // Only the host's own reply counts.
    bool own = std::memcmp(call->Reply + kReply6Address, address.Bytes, 16) == 0;
    outcome = own ? kAnswered : SilentOutcome(IP_SUCCESS);
    outcome.Rtt = rtt;
  } else if (status != IP_SUCCESS) {
    outcome = NoAnswer(status);
  } else {
    // Nothing written: as for IPv4, the system dropped the request.
    outcome = NoAnswer(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_ACCESS_DENIED);
  }
  delete call;
  return outcome;
}

// Milliseconds since a performance-counter reading, rounded down.
uint32_t MsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now{}, rate{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&rate);
  if (rate.QuadPart <= 0) return 0;
  return static_cast<uint32_t>((now.QuadPart - start.QuadPart) * 1000 / rate.QuadPart);
}

// A TCP connect to the address's port within the time-out: an accepted
// connection is an answer (closed again at once); a refusal (RST) means
// the host is up but the service is not, and is that entry's silence, as
// is the time-out. No way out of this machine is a local fault.
ProbeOutcome TcpConnect(const ResolvedAddress& address, uint16_t port, DWORD timeOut, HANDLE stop) {
  sockaddr_storage to{};
  int length = 0;
  if (address.Family == 4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, address.Bytes, 4);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, address.Bytes, 16);
    v6->sin6_scope_id = address.Scope;
    length = sizeof *v6;
  }
  SOCKET sock = socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET)
    return FaultBeforeSending(static_cast<DWORD>(WSAGetLastError()), LocalCause::NoResources);
  WSAEVENT ready = WSACreateEvent();
  if (ready == WSA_INVALID_EVENT) {
    DWORD error = static_cast<DWORD>(WSAGetLastError());
    closesocket(sock);
    return FaultBeforeSending(error, LocalCause::NoResources);
  }
  ProbeOutcome outcome{};
  // WSAEventSelect makes the socket non-blocking: the connect returns at
  // once and its end signals the event.
  if (WSAEventSelect(sock, ready, FD_CONNECT) == SOCKET_ERROR) {
    outcome = FaultBeforeSending(static_cast<DWORD>(WSAGetLastError()), LocalCause::NoResources);
  } else {
    LARGE_INTEGER started{};
    QueryPerformanceCounter(&started);
    DWORD code = 0;
    if (connect(sock, reinterpret_cast<sockaddr*>(&to), length) == SOCKET_ERROR)
      code = static_cast<DWORD>(WSAGetLastError());
    if (code == WSAEWOULDBLOCK) {
      HANDLE waits[2] = {ready, stop};
      DWORD got = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeOut);
      WSANETWORKEVENTS events{};
      if (got != WAIT_OBJECT_0) {
        code = got == WAIT_TIMEOUT ? WSAETIMEDOUT : ERROR_SUCCESS;
        if (got != WAIT_TIMEOUT) outcome = SilentOutcome(ERROR_SUCCESS);
      } else if (WSAEnumNetworkEvents(sock, ready, &events) == SOCKET_ERROR) {
        code = static_cast<DWORD>(WSAGetLastError());
      } else if ((events.lNetworkEvents & FD_CONNECT) == 0) {
        code = WSAETIMEDOUT;
      } else {
        code = static_cast<DWORD>(events.iErrorCode[FD_CONNECT_BIT]);
      }
      if (got == WAIT_OBJECT_0 + 1) code = ERROR_CANCELLED;
    }
    if (code == 0) {
      outcome = kAnswered;
      outcome.Rtt = MsSince(started);
    } else if (code == ERROR_CANCELLED) {
      outcome = SilentOutcome(ERROR_SUCCESS);
    } else if (code == WSAECONNREFUSED || code == WSAETIMEDOUT || code == WSAEHOSTUNREACH ||
               code == WSAECONNRESET || code == WSAECONNABORTED) {
      outcome = SilentOutcome(code);
    } else {
      outcome = NoAnswer(code);
    }
  }
  closesocket(sock);
  WSACloseEvent(ready);
  return outcome;
}

// The host's address: the literal of its entry, the last answer's, or a
// fresh lookup within the time-out (IPv4 first when a name has both).
bool Resolve(WatchedHost& host, DWORD timeOut, HANDLE stop, ProbeOutcome* outcome) {
  if (host.Address.Valid()) return true;
  const HostTarget& target = host.Target;
  if (target.Kind == EntryKind::Ipv4 || target.Kind == EntryKind::Ipv6) {
    host.Address.Family = target.Kind == EntryKind::Ipv4 ? 4 : 6;
    std::memcpy(host.Address.Bytes, target.Address, sizeof host.Address.Bytes);
    host.Address.Scope = target.Scope;
    return true;
  }
  std::vector<LookupAddress> found;
  DWORD error = LookupName(target.Host, LookupFamily::Any, timeOut, stop, &found, nullptr);
  if (error != 0) {
    // A name that does not resolve is the host's silence, as always.
    *outcome = SilentOutcome(error == kLookupStopped ? ERROR_SUCCESS : error);
    return false;
  }
  host.Address.Family = static_cast<uint8_t>(found[0].Family);
  std::memcpy(host.Address.Bytes, found[0].Bytes, sizeof host.Address.Bytes);
  host.Address.Scope = found[0].Scope;
  return true;
}

ProbeOutcome Exchange(WatchedHost& host, DWORD timeOut, HANDLE stop) {
  // An entry that does not parse is never probed: a silence, as a name
  // that never resolves.
  if (host.Fault != EntryFault::None) return SilentOutcome(WSAHOST_NOT_FOUND);
  ProbeOutcome outcome{};
  if (!Resolve(host, timeOut, stop, &outcome)) return outcome;
  if (host.Target.Tcp()) return TcpConnect(host.Address, host.Target.Port, timeOut, stop);
  if (host.Address.Family == 6) return Echo6(host.Address, timeOut, stop);
  uint32_t address;
  std::memcpy(&address, host.Address.Bytes, sizeof address);
  return Echo4(address, timeOut, stop);
}

}  // namespace

ProbeOutcome PingHost(WatchedHost& slot, uint32_t timeOutSetting, HANDLE stop) {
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
  if (!outcome.Answered()) slot.Address = ResolvedAddress{};
  return outcome;
}

ProbeOutcome PingHost(WatchedHost& slot) { return PingHost(slot, Settings.TimeOut, nullptr); }

}  // namespace kestrelon
