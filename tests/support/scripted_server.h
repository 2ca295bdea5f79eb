// A mail server played from a script, for tests of the mail client over
// real sockets on loopback: it accepts one connection, sends its greeting,
// and answers each command line (and the mail text after DATA) with the
// next reply of the script. Everything the client sent is kept.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ScriptedServer {
 public:
  // Script entries with a meaning of their own instead of a reply.
  static constexpr const char* kDrop = "<drop>";      // close the connection
  static constexpr const char* kSilent = "<silent>";  // answer nothing more

  ScriptedServer(const char* address, uint16_t port, std::vector<std::string> replies,
                 std::string greeting = "220 scripted.test ESMTP\r\n")
      : replies_(std::move(replies)), greeting_(std::move(greeting)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    BOOL reuse = TRUE;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof reuse);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = inet_addr(address);
    listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                 listen(listener_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }

  ~ScriptedServer() {
    Join();
    closesocket(listener_);
  }

  bool Listening() const { return listening_; }
  bool Accepted() const { return accepted_; }
  // Waits for the conversation to end (client closed, or the script ended).
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // What the client sent; call after Join.
  const std::string& Received() const { return received_; }
  // True when the client closed its side (recv gave 0) rather than the
  // server giving up.
  bool ClientClosed() const { return clientClosed_; }

 private:
  // Waits up to milliseconds for data; false on time-out.
  static bool Readable(SOCKET s, int milliseconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &limit) > 0;
  }

  static void SendAll(SOCKET s, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      int n = send(s, text.data() + done, static_cast<int>(text.size() - done), 0);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Reads until the client closes or 20 s pass without a byte.
  bool Pull(SOCKET s) {
    if (!Readable(s, 20000)) return false;
    char buffer[65536];
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) {
      clientClosed_ = n == 0;
      return false;
    }
    received_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  void Serve() {
    if (!Readable(listener_, 20000)) return;
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    accepted_ = true;
    Converse(s);
    closesocket(s);
  }

  void Converse(SOCKET s) {
    if (greeting_ == kDrop) return;
    if (greeting_ == kSilent) {
      while (Pull(s)) {
      }
      return;
    }
    SendAll(s, greeting_);
    size_t next = 0;    // next reply
    size_t parsed = 0;  // received_ up to here has been answered
    bool inText = false;
    for (;;) {
      // One unit: a command line, or the mail text up to its final period.
      const char* end = inText ? "\r\n.\r\n" : "\r\n";
      size_t found;
      while ((found = received_.find(end, parsed)) == std::string::npos) {
        if (!Pull(s)) return;
      }
      std::string unit = received_.substr(parsed, found - parsed);
      parsed = found + std::string(end).size();
      if (next >= replies_.size()) return;
      const std::string& reply = replies_[next++];
      if (reply == kDrop) return;
      if (reply == kSilent) {
        while (Pull(s)) {
        }
        return;
      }
      SendAll(s, reply);
      inText = !inText && unit == "DATA" && (reply[0] == '3' || reply[0] == '2');
    }
  }

  std::vector<std::string> replies_;
  std::string greeting_;
  SOCKET listener_ = INVALID_SOCKET;
  bool listening_ = false;
  bool accepted_ = false;
  bool clientClosed_ = false;
  std::thread thread_;
  std::string received_;
};

}  // namespace testing_support
