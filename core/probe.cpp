#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "core/probe.h"

#include <cstring>

#include "core/echo_request.h"
#include "core/settings.h"
#include "core/variant.h"

namespace kestrelon {

namespace {

constexpr int kEchoTtl = 128;
static_assert(IP_TTL == 4, "the Windows Sockets 2 number of IP_TTL");

// Waits for a datagram on the socket or for the stop, at most ms. True
// when the socket has something to read.
bool AwaitDatagram(WSAEVENT ready, HANDLE stop, DWORD ms) {
  HANDLE waits[2] = {ready, stop};
  DWORD count = stop != nullptr ? 2 : 1;
  return WaitForMultipleObjects(count, waits, FALSE, ms) == WAIT_OBJECT_0;
}

// Everything between opening and closing the socket; 1 only for an answer
// from the host's own address. The socket is made non-blocking and waited
// on together with the stop request, so a stop ends the probe at once
// rather than after the time-out.
int Exchange(SOCKET sock, WSAEVENT ready, HostSlot& slot, DWORD timeOut, HANDLE stop) {
  int sendLimit = static_cast<int>(timeOut);
  if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit),
                 sizeof sendLimit) != 0)
    return 0;

  if (slot.Valid == 0) {
    // The address is copied out: the resolver's result is overwritten by
    // the next lookup, which may be another slot's.
    const hostent* found = gethostbyname(slot.Name);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list[0] == nullptr)
      return 0;
    std::memcpy(&slot.Address, found->h_addr_list[0], sizeof slot.Address);
    slot.Valid = 1;
  }

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = 0;
  to.sin_addr.s_addr = slot.Address;

  unsigned char frame[kFrameSize];
  int ttl = kEchoTtl;
  if (setsockopt(sock, IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl) != 0)
    return 0;
  if (WSAEventSelect(sock, ready, FD_READ) != 0) return 0;
  BuildEchoRequest(frame, GetTickCount());
  if (sendto(sock, reinterpret_cast<const char*>(frame), static_cast<int>(kEchoRequestSize), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR)
    return 0;

  // A raw socket also gets the ICMP messages meant for other programs (their
  // pings' replies, an unreachable report about another address): those are
  // passed over, and the host's own answer is awaited in what is left of the
  // time-out, so that a busy network cannot make a live host look silent.
  const DWORD started = GetTickCount();
  for (;;) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    if (recvfrom(sock, reinterpret_cast<char*>(frame), sizeof frame, 0,
                 reinterpret_cast<sockaddr*>(&from), &fromLength) != SOCKET_ERROR) {
      if (from.sin_addr.s_addr == to.sin_addr.s_addr) return 1;
      continue;  // another datagram may already wait
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return 0;
    const DWORD spent = GetTickCount() - started;
    if (spent >= timeOut) return 0;
    if (!AwaitDatagram(ready, stop, timeOut - spent)) return 0;
    WSAResetEvent(ready);
  }
}

}  // namespace

int PingHost(HostSlot& slot, uint32_t timeOutSetting, HANDLE stop) {
  DWORD timeOut = EffectiveTimeOut(timeOutSetting);
  // The service paces its probes, and so its retries, by one time-out.
  if (!kTrayBuild) {
    if (stop == nullptr)
      Sleep(timeOut);
    else if (WaitForSingleObject(stop, timeOut) != WAIT_TIMEOUT)
      return 0;
  }

  int answered = 0;
  SOCKET sock = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (sock != INVALID_SOCKET) {
    WSAEVENT ready = WSACreateEvent();
    if (ready != WSA_INVALID_EVENT) {
      answered = Exchange(sock, ready, slot, timeOut, stop);
      WSACloseEvent(ready);
    }
    closesocket(sock);
  }
  if (answered == 0) slot.Valid = 0;
  return answered;
}

int PingHost(HostSlot& slot) { return PingHost(slot, Settings.TimeOut, nullptr); }

}  // namespace kestrelon
