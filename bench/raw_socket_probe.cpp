/*
 * Sends one ICMP echo request over a raw socket and waits for a datagram from the same IPv4
 * address. RawSocketPingHost opens and closes the socket and the event around Exchange, which can
 * therefore return at any step without releasing either. The resolved address stays in the slot
 * after an answer and is cleared after a failure, so the next probe looks the name up again.
 */
#include "raw_socket_probe.h"

#include <ws2tcpip.h>

#include <cstring>

#include "core/echo_request.h"

namespace kestrelon {

namespace {

constexpr int kEchoTtl = 128;

// Everything between opening and closing the socket; 1 only for an answer
// from the host's own address, other datagrams passed over.
int Exchange(SOCKET sock, WSAEVENT ready, WatchedHost& slot, DWORD timeOut) {
  int sendLimit = static_cast<int>(timeOut);
  if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendLimit),
                 sizeof sendLimit) != 0)
    return 0;
  if (!slot.Address.Valid()) {
    const hostent* found = gethostbyname(slot.Target.Host.c_str());
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list[0] == nullptr)
      return 0;
    std::memcpy(slot.Address.Bytes, found->h_addr_list[0], 4);
    slot.Address.Family = 4;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, slot.Address.Bytes, 4);
  unsigned char frame[kFrameSize];
  int ttl = kEchoTtl;
  if (setsockopt(sock, IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl) != 0)
    return 0;
  // This also makes the socket non-blocking, so recvfrom reports WSAEWOULDBLOCK when nothing is
  // queued. It precedes sendto so that even an immediate reply signals the event.
  if (WSAEventSelect(sock, ready, FD_READ) != 0) return 0;
  BuildEchoRequest(frame, GetTickCount());
  if (sendto(sock, reinterpret_cast<const char*>(frame), static_cast<int>(kEchoRequestSize), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR)
    return 0;
  const DWORD started = GetTickCount();
  for (;;) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    if (recvfrom(sock, reinterpret_cast<char*>(frame), sizeof frame, 0,
                 reinterpret_cast<sockaddr*>(&from), &fromLength) != SOCKET_ERROR) {
      if (from.sin_addr.s_addr == to.sin_addr.s_addr) return 1;
      continue;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return 0;
    // Unsigned subtraction stays right across a wrap of the tick count. With timeOut 1000 and 300
    // ms spent, the next wait gets 700.
    const DWORD spent = GetTickCount() - started;
    if (spent >= timeOut) return 0;
    if (WaitForSingleObject(ready, timeOut - spent) != WAIT_OBJECT_0) return 0;
    // Reset before recvfrom runs again: resetting after it could wipe the signal of a datagram
    // that had just arrived.
    WSAResetEvent(ready);
  }
}

}  // namespace

int RawSocketPingHost(WatchedHost& slot, uint32_t timeOut) {
  int answered = 0;
  SOCKET sock = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (sock != INVALID_SOCKET) {
    WSAEVENT ready = WSACreateEvent();
    if (ready != WSA_INVALID_EVENT) {
      answered = Exchange(sock, ready, slot, timeOut);
      WSACloseEvent(ready);
    }
    closesocket(sock);
  }
  if (answered == 0) slot.Address = ResolvedAddress{};
  return answered;
}

}  // namespace kestrelon
