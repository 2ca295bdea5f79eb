// A mail server played from a script, for tests of the mail client over
// real sockets on loopback: it accepts one connection, sends its greeting,
// and answers each command line (and the mail text after DATA) with the
// next reply of the script. Everything the client sent is kept. A script
// entry (the greeting too) may also close, reset, fall silent or stream
// without end, so that a test can play a hostile server at any step.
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
  static constexpr const char* kReset = "<reset>";    // abort the connection (RST)
  // kEndless followed by a text: send the text, then bytes without a line
  // end for as long as the client stays (at most 20 s).
  static constexpr const char* kEndless = "<endless>";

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
  // Bytes sent by an endless entry before the client went away.
  size_t Streamed() const { return streamed_; }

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
    if (reset_) {
      // No linger time: the close aborts the connection with a reset
      // instead of the orderly end of a plain close.
      linger abort{1, 0};
      setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    }
    closesocket(s);
  }

  // Sends text, then filler bytes without a line end, until the client
  // closes or resets, or 20 s pass. What the client sends meanwhile is kept.
  void Stream(SOCKET s, const std::string& text) {
    SendAll(s, text);
    const std::string filler(4096, 'x');
    DWORD deadline = GetTickCount() + 20000;
    while (static_cast<LONG>(deadline - GetTickCount()) > 0) {
      fd_set in, out;
      FD_ZERO(&in);
      FD_ZERO(&out);
      FD_SET(s, &in);
      FD_SET(s, &out);
      timeval limit{0, 100000};
      if (select(0, &in, &out, nullptr, &limit) <= 0) continue;
      if (FD_ISSET(s, &in)) {
        char buffer[65536];
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
          clientClosed_ = n == 0;
          return;
        }
        received_.append(buffer, static_cast<size_t>(n));
      }
      if (FD_ISSET(s, &out)) {
        int n = send(s, filler.data(), static_cast<int>(filler.size()), 0);
        if (n <= 0) return;
        streamed_ += static_cast<size_t>(n);
      }
    }
  }

  // Plays an entry with a meaning of its own; false for a plain reply.
  bool Special(SOCKET s, const std::string& entry) {
    if (entry == kDrop) return true;
    if (entry == kReset) {
      reset_ = true;
      return true;
    }
    if (entry == kSilent) {
      while (Pull(s)) {
      }
      return true;
    }
    if (entry.rfind(kEndless, 0) == 0) {
      Stream(s, entry.substr(std::string(kEndless).size()));
      return true;
    }
    return false;
  }

  void Converse(SOCKET s) {
    if (Special(s, greeting_)) return;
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
      if (Special(s, reply)) return;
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
  bool reset_ = false;
  size_t streamed_ = 0;
  std::thread thread_;
  std::string received_;
};

}  // namespace testing_support
