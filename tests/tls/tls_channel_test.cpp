// The TLS client against real TLS servers on loopback (tests/support/
// tls_peer.py, started by tests/tls/run.sh with certificates from a test CA
// that it trusts in the prefix's machine ROOT store). The servers log what
// they saw, so that a test can tell what went over the wire.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "notify/mail_client.h"
#include "notify/tls_channel.h"
#include "support/scripted_server.h"
#include "support/windir.h"

using namespace kestrelon;
using testing_support::ScriptedServer;

namespace {

// The ports of tests/tls/run.sh.
enum : uint16_t {
  kGood = 2950,      // TLS from the first byte; last flight and greeting in one send
  kDribble = 2951,   // the same, every send cut into pieces of 1 to 7 bytes
  kStartTls = 2952,  // plain greeting, STARTTLS, TLS
  kChain = 2953,     // issued by an intermediate that the server sends along
  kPartial = 2954,   // the same without the intermediate
  kExpired = 2955,
  kWrongName = 2956,
  kUntrusted = 2957,  // issued by a root nobody trusts, sent along
  kPlain = 2958,      // never speaks TLS
  kSilent = 2959,     // in-process: accepts and says nothing
  kStopped = 2949,    // in-process: falls silent in the handshake
};

// The raw connection: a blocking socket with a time limit on each wait.
class RawConnection : public MailConnection {
 public:
  explicit RawConnection(uint16_t port, const char* name = "localhost") {
    hostent* host = gethostbyname(name);
    if (host == nullptr) return;
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    DWORD limit = 5000;
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    std::memcpy(&peer.sin_addr, host->h_addr_list[0], 4);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  ~RawConnection() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool Connected() const { return socket_ != INVALID_SOCKET; }
  int Send(const char* data, size_t size) override {
    sent_ += size;
    size_t done = 0;
    while (done < size) {
      int n = send(socket_, data + done, static_cast<int>(size - done), 0);
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<int>(size);
  }
  int Receive(char* buffer, size_t size) override {
    ++receives_;
    int n = recv(socket_, buffer, static_cast<int>(size), 0);
    return n < 0 ? -1 : n;
  }
  size_t receives_ = 0;
  size_t sent_ = 0;

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// Receives until text ends with end, the connection ends, or max bytes.
std::string ReadUntil(MailConnection& c, const std::string& end, size_t max = 1 << 20) {
  std::string text;
  char buffer[1000];
  while (text.size() < max &&
         (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end))) {
    int n = c.Receive(buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool SendText(MailConnection& c, const std::string& text) {
  return c.Send(text.data(), text.size()) == static_cast<int>(text.size());
}

// The log lines of one server port from offset on, once its connection
// has ended there (the server may finish after the client).
std::vector<std::string> PeerEvents(uint16_t port, size_t offset) {
  const char* unixPath = std::getenv("TLS_PEER_LOG");
  std::string path = "Z:" + std::string(unixPath ? unixPath : "");
  for (char& c : path) c = c == '/' ? '\\' : c;
  std::string prefix = std::to_string(port) + " ";
  std::vector<std::string> events;
  for (int i = 0; i < 100; ++i) {
    std::string log = testing_support::ReadFileBytes(path);
    events.clear();
    size_t at = offset < log.size() ? offset : log.size();
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) break;
      std::string line = log.substr(at, end - at);
      if (line.compare(0, prefix.size(), prefix) == 0) events.push_back(line.substr(prefix.size()));
      at = end + 1;
    }
    if (!events.empty() && events.back() == "end") break;
    Sleep(100);
  }
  return events;
}

size_t PeerLogSize() {
  const char* unixPath = std::getenv("TLS_PEER_LOG");
  std::string path = "Z:" + std::string(unixPath ? unixPath : "");
  for (char& c : path) c = c == '/' ? '\\' : c;
  return testing_support::ReadFileBytes(path).size();
}

std::string Joined(const std::vector<std::string>& events) {
  std::string all;
  for (size_t i = 0; i < events.size() && i < 40; ++i) all += events[i] + "; ";
  return all;
}

class TlsChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TLS_PEER_LOG") == nullptr)
      GTEST_SKIP() << "needs the servers of tests/tls/run.sh";
  }
};

// Every certificate fault refuses the session after the handshake: the
// reason says which, and the server got no byte of data from us, only
// our close.
TEST_F(TlsChannelTest, CertificateIsCheckedByTheProgram) {
  struct Case {
    uint16_t port;
    const char* name;
    const char* reason;  // empty: accepted
  } cases[] = {
      {kGood, "good", ""},
      {kChain, "intermediate sent along", ""},
      {kPartial, "intermediate missing", "証明書チェーンが不完全です"},
      {kExpired, "expired", "証明書の有効期限が切れています"},
      {kWrongName, "wrong name", "証明書の名前がサーバ名 localhost と一致しません"},
      {kUntrusted, "unknown root", "証明書の発行元が信頼されていません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t offset = PeerLogSize();
    RawConnection raw(c.port);
    ASSERT_TRUE(raw.Connected());
    TlsChannel channel(raw);
    std::string reason;
    bool started = channel.Start("localhost", reason);
    EXPECT_EQ(started, *c.reason == '\0') << reason;
    if (started) {
      EXPECT_EQ(channel.Send("QUIT\r\n", 6), 6);
      char reply[64] = {};
      std::string got;
      int n;
      while ((n = channel.Receive(reply, sizeof reply)) > 0) got.append(reply, n);
      EXPECT_EQ(got, "220 localhost ESMTP\r\n221 bye\r\n");
      EXPECT_EQ(n, 0);
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_EQ(channel.Send("MAIL\r\n", 6), -1);
      std::vector<std::string> events = PeerEvents(c.port, offset);
      std::string all = Joined(events);
      EXPECT_NE(all.find("handshake-ok"), std::string::npos) << all;
      EXPECT_EQ(all.find("data"), std::string::npos) << all;
    }
  }
}

// The records as they come: the last handshake flight with the greeting
// in one read, many records in one read, records larger than a read, and
// (dribble) every record cut at any byte. Our own records go out in
// pieces no larger than a record. The close is ours, and the server sees it.
TEST_F(TlsChannelTest, RecordsSurviveAnyCutOnTheWire) {
  for (uint16_t port : {kGood, kDribble}) {
    SCOPED_TRACE(port);
    size_t offset = PeerLogSize();
    RawConnection raw(port);
    ASSERT_TRUE(raw.Connected());
    TlsConnection tls(raw);
    std::string reason;
    ASSERT_TRUE(tls.StartTls("localhost", reason)) << reason;
    EXPECT_EQ(ReadUntil(tls, "\r\n"), "220 localhost ESMTP\r\n");

    ASSERT_TRUE(SendText(tls, "BURST 300\r\n"));
    std::string burst;
    for (int i = 0; i < 300; ++i) burst += "burst " + std::to_string(i) + "\r\n";
    EXPECT_EQ(ReadUntil(tls, "burst 299\r\n"), burst);

    ASSERT_TRUE(SendText(tls, "BIG 100000\r\n"));
    std::string big = ReadUntil(tls, "\r\n");
    ASSERT_EQ(big.size(), 100002u);
    EXPECT_EQ(big.substr(99990), "uvwxyzabcd\r\n");  // (i % 26) from 99 990 on

    // 70 000 bytes of our own in one send: five records.
    std::string line(70000, 'k');
    for (size_t i = 0; i < line.size(); i += 7) line[i] = static_cast<char>('0' + i % 10);
    ASSERT_TRUE(SendText(tls, line + "\r\n"));
    EXPECT_EQ(ReadUntil(tls, "\r\n"), line + "\r\n");

    tls.Shutdown();
    std::string all = Joined(PeerEvents(port, offset));
    EXPECT_NE(all.find("close_notify"), std::string::npos) << all;
  }
}

// STARTTLS: the start is in the clear on the same connection, the rest
// encrypted; after the server's close, Receive says the connection ended.
TEST_F(TlsChannelTest, StartTlsTurnsAPlainConnectionIntoTls) {
  RawConnection raw(kStartTls);
  ASSERT_TRUE(raw.Connected());
  TlsConnection tls(raw);
  EXPECT_EQ(ReadUntil(tls, "\r\n"), "220 localhost ESMTP\r\n");
  ASSERT_TRUE(SendText(tls, "STARTTLS\r\n"));
  EXPECT_EQ(ReadUntil(tls, "\r\n"), "220 2.0.0 Ready to start TLS\r\n");
  size_t plainSent = raw.sent_;
  std::string reason;
  ASSERT_TRUE(tls.StartTls("localhost", reason)) << reason;
  EXPECT_TRUE(tls.Secure());
  EXPECT_EQ(ReadUntil(tls, "\r\n"), "220 localhost ESMTP\r\n");
  ASSERT_TRUE(SendText(tls, "EHLO client.test\r\nQUIT\r\n"));
  EXPECT_EQ(ReadUntil(tls, "221 bye\r\n"), "EHLO client.test\r\n221 bye\r\n");
  // The command went out encrypted: more than its own bytes on the wire.
  EXPECT_GT(raw.sent_ - plainSent, 200u);
  char rest[16];
  EXPECT_EQ(tls.Receive(rest, sizeof rest), 0);
}

// A server that is not a TLS server, or says nothing: the handshake fails
// in bounded time with a reason, and the connection sends nothing more.
TEST_F(TlsChannelTest, HandshakeFailuresEndTheConnection) {
  struct Case {
    uint16_t port;
    const char* name;
    const char* reason;
  } cases[] = {
      {kPlain, "plain server", "サーバが TLS で応答しません"},
      {kSilent, "silent server", "TLS のハンドシェイク中に通信が途切れました"},
  };
  ScriptedServer silent("127.0.0.1", kSilent, {}, ScriptedServer::kSilent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection raw(c.port);
    ASSERT_TRUE(raw.Connected());
    TlsConnection tls(raw);
    if (c.port == kPlain) {
      EXPECT_EQ(ReadUntil(raw, "\r\n"), "220 localhost ESMTP plain\r\n");
    }
    DWORD start = GetTickCount();
    std::string reason;
    EXPECT_FALSE(tls.StartTls("localhost", reason));
    EXPECT_LT(GetTickCount() - start, 8000u);
    EXPECT_EQ(reason.find(c.reason), 0u) << reason;
    size_t sent = raw.sent_;
    EXPECT_EQ(tls.Send("QUIT\r\n", 6), -1);
    tls.Shutdown();
    EXPECT_EQ(raw.sent_, sent);
  }
}

// A stop request ends a wait in the handshake at once, whether TLS starts
// with the first byte or after STARTTLS, long before the reply limit.
TEST(TlsStop, AStopEndsTheHandshakeWait) {
  unsigned limit = MailClient::ReplyTimeLimit;
  MailClient::ReplyTimeLimit = 20000;
  struct Case {
    const char* name;
    int security;
    std::string greeting;
    std::vector<std::string> replies;
  } cases[] = {
      {"TLS from the first byte", kSecurityTls, ScriptedServer::kSilent, {}},
      {"after STARTTLS", kSecurityStartTls, "220 hi\r\n",
       {"250-hi\r\n250 STARTTLS\r\n", "220 go ahead\r\n", ScriptedServer::kSilent}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server("127.0.0.1", kStopped, c.replies, c.greeting);
    ASSERT_TRUE(server.Listening());
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([stop] {
      Sleep(400);
      SetEvent(stop);
    });
    DWORD start = GetTickCount();
    MailClient client(stop);
    int sent = 0;
    if (client.Connect("localhost", kStopped, c.security) != 0) {
      char recipients[3][kMailSlotCap] = {"admin@example.test", "", ""};
      sent = client.SendMail("kestrelon@example.test", recipients, "subject", "body");
    }
    DWORD took = GetTickCount() - start;
    client.Close();
    stopper.join();
    CloseHandle(stop);
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(client.Stopped());
    EXPECT_LT(took, 1400u) << "the stop did not end the wait";
  }
  MailClient::ReplyTimeLimit = limit;
}

}  // namespace
