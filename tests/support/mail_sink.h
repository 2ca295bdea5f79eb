// A mail server for tests on loopback that takes one connection after the
// other for as long as it lives: SMTP that accepts every mail (or refuses
// the recipients of chosen connections), or POP3 that says "+OK" to
// everything. Each conversation is kept whole, so a test sees every mail
// and login the monitor made, in order.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class MailSink {
 public:
  enum Protocol { kSmtp, kPop };

  MailSink(uint16_t port, Protocol protocol) : protocol_(protocol) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                 listen(listener_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }

  ~MailSink() {
    ending_ = true;
    if (thread_.joinable()) thread_.join();
    closesocket(listener_);
  }

  bool Listening() const { return listening_; }

  // Forgets the conversations so far; the recipients of the connections
  // numbered in refused (0 = the next one) are refused with 550.
  void Reset(std::set<int> refused = {}) {
    std::lock_guard<std::mutex> hold(lock_);
    conversations_.clear();
    refused_ = std::move(refused);
  }

  // Everything each connection sent, oldest first, once every connection
  // made so far has ended (the client closes its side after each mail).
  std::vector<std::string> Conversations() {
    for (int quiet = 0, i = 0; quiet < 3 && i < 500; ++i) {
      quiet = busy_ || Readable(listener_, 0) ? 0 : quiet + 1;
      Sleep(20);
    }
    std::lock_guard<std::mutex> hold(lock_);
    return conversations_;
  }

 private:
  static bool Readable(SOCKET s, int milliseconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &limit) > 0;
  }

  static void SendText(SOCKET s, const std::string& text) {
    send(s, text.data(), static_cast<int>(text.size()), 0);
  }

  void Serve() {
    while (!ending_) {
      if (!Readable(listener_, 50)) continue;
      busy_ = true;
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) {
        busy_ = false;
        continue;
      }
      bool refuse;
      {
        std::lock_guard<std::mutex> hold(lock_);
        refuse = refused_.count(static_cast<int>(conversations_.size())) != 0;
      }
      std::string received = Converse(s, refuse);
      closesocket(s);
      std::lock_guard<std::mutex> hold(lock_);
      conversations_.push_back(received);
      busy_ = false;
    }
  }

  // One connection, until the client closes it (or 10 s of silence).
  std::string Converse(SOCKET s, bool refuse) {
    std::string received;
    size_t answered = 0;
    bool inText = false;
    SendText(s, protocol_ == kSmtp ? "220 sink.test ESMTP\r\n" : "+OK sink.test\r\n");
    for (;;) {
      const char* end = inText ? "\r\n.\r\n" : "\r\n";
      size_t found = received.find(end, answered);
      if (found == std::string::npos) {
        if (!Readable(s, 10000)) return received;
        char buffer[65536];
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) return received;
        received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      std::string unit = received.substr(answered, found - answered);
      answered = found + std::string(end).size();
      if (protocol_ == kPop) {
        SendText(s, "+OK\r\n");
      } else if (inText) {
        SendText(s, "250 2.0.0 Ok: queued\r\n");
        inText = false;
      } else if (unit.rfind("RCPT", 0) == 0) {
        SendText(s, refuse ? "550 5.1.1 unknown user\r\n" : "250 2.1.5 Ok\r\n");
      } else if (unit == "DATA") {
        SendText(s, "354 End data with <CR><LF>.<CR><LF>\r\n");
        inText = true;
      } else if (unit == "QUIT") {
        SendText(s, "221 2.0.0 Bye\r\n");
      } else {
        SendText(s, "250 sink.test\r\n");
      }
    }
  }

  Protocol protocol_;
  SOCKET listener_ = INVALID_SOCKET;
  bool listening_ = false;
  std::atomic<bool> ending_{false};
  std::atomic<bool> busy_{false};
  std::thread thread_;
  std::mutex lock_;
  std::set<int> refused_;
  std::vector<std::string> conversations_;
};

}  // namespace testing_support
