// The webhook client against HTTPS servers on loopback (tests/webhook/
// webhook_peer.py, started by tests/webhook/run.sh with certificates of a
// test CA that it trusts in the prefix). The servers log each post and the
// JSON they parsed from it, so that a test sees what arrived.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "notify/webhook_body.h"
#include "notify/webhook_client.h"

using namespace kestrelon;

namespace {

// Posts to local HTTPS servers through WebhookClient and checks both the result it returns and
// what the servers logged. The port picks the behaviour: 2980 accepts, 2981 answers 500, 2983
// never answers, and 2982, 2984 and 2985 show certificates that must be refused. kSecret is put
// into the URLs so that AllTexts can show it reaches no text meant for a record, a box or the
// event log. PeerLog reads the servers' log after a post, where JSON texts stand in hex.
constexpr char kSecret[] = "T0KEN-3b9f2c";

// Reads the whole file on each call, so a post just finished is included. An unset variable or an
// unreadable file gives an empty string, and a search for an expected post then fails.
std::string PeerLog() {
  const char* path = std::getenv("WEBHOOK_PEER_LOG");
  if (path == nullptr) return std::string();
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // unsigned char matters: a signed byte from 0x80 up would give a negative index. Byte 0xE3
  // becomes "e3".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Every text the result gives to a record, a box or the event log.
std::string AllTexts(const WebhookResult& result) {
  // reply is left out because it holds the server's raw bytes, which may echo the secret path. A
  // new text field of the result that gets displayed or logged belongs in this sum.
  return result.RecordText() + "\n" + result.reason + "\n" + result.host + "\n" +
         result.RecordStatus();
}

std::string Url(int port, const std::string& path) {
  // The servers are addressed as localhost because the certificate is checked against this name.
  return "https://localhost:" + std::to_string(port) + path;
}

class WebhookClientTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WEBHOOK_PEER_LOG") == nullptr) GTEST_SKIP() << "needs tests/webhook/run.sh";
  }
};

TEST_F(WebhookClientTest, PostsTheBodyAndReportsTheStatus) {
  // The host as the settings hold it (code page 932), with a quote that
  // must be escaped.
  WebhookValues values{WebhookUtf8("サーバ室\"1"), "2026/12/16", "9:05:00", ""};
  // The secret stands in both the path and the query, so a text that dropped just one of them
  // would still be caught.
  const std::string path = std::string("/hooks/") + kSecret + "?key=" + kSecret;
  WebhookClient client;
  WebhookResult result = client.Post(Url(2980, path), DefaultWebhookBody(false, values));
  EXPECT_TRUE(result.posted) << result.reason;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.reply, "ok");
  EXPECT_EQ(result.RecordText(), "Webhook 送信 localhost:2980 200");
  EXPECT_STREQ(result.RecordStatus(), "SUCCESS");
  EXPECT_EQ(AllTexts(result).find(kSecret), std::string::npos);

  const std::string log = PeerLog();
  EXPECT_NE(log.find("2980 post " + path + "\n"), std::string::npos) << log;
  // The server parsed the JSON, and its text field holds the host.
  const size_t field = log.find("2980 json text ");
  ASSERT_NE(field, std::string::npos) << log;
  // "2980 json text " is 15 characters long, so the hex begins at field + 15 and runs to the end
  // of the line.
  const std::string hex = log.substr(field + 15, log.find('\n', field) - field - 15);
  // The host was converted from code page 932, so its UTF-8 bytes are expected, with a plain quote
  // since parsing has undone the escape.
  EXPECT_NE(hex.find(Hex(u8"サーバ室\"1")), std::string::npos) << log;
  EXPECT_EQ(log.find("json-bad"), std::string::npos) << log;
}

TEST_F(WebhookClientTest, TemplateBodyArrivesAsJson) {
  // The host holds a single backslash, which has to be escaped in the JSON for the server to read
  // back exactly one.
  WebhookValues values{"db-1\\x", "2026/12/16", "23:59:59", "12"};
  WebhookClient client;
  WebhookResult result = client.Post(
      Url(2980, "/discord"),
      ExpandWebhookBody("{\"content\": \"%host% %date% %time% %rtt% ms\"}", values));
  ASSERT_TRUE(result.posted) << result.reason;
  EXPECT_NE(PeerLog().find("2980 json content " + Hex("db-1\\x 2026/12/16 23:59:59 12 ms") + "\n"),
            std::string::npos)
      << PeerLog();
}

TEST_F(WebhookClientTest, ServerErrorIsReportedWithStatusAndFirstBytesButNoToken) {
  WebhookClient client;
  WebhookResult result =
      client.Post(Url(2981, std::string("/hooks/") + kSecret), "{\"text\": \"x\"}");
  EXPECT_FALSE(result.posted);
  EXPECT_EQ(result.status, 500);
  // The first 200 bytes of the 300 the server sent; the server echoed the
  // path in them, which no text passes on.
  EXPECT_EQ(result.reply.size(), 200u);
  EXPECT_EQ(result.reply.compare(0, 14, "no such hook: "), 0);
  const std::string head = "Webhook 送信 localhost:2981 500 ";
  EXPECT_EQ(result.RecordText().compare(0, head.size(), head), 0) << result.RecordText();
  // The reason quotes the reply with the echoed path masked as ***, while reply itself stays as
  // received.
  EXPECT_NE(result.reason.find("no such hook: ***"), std::string::npos) << result.reason;
  EXPECT_STREQ(result.RecordStatus(), "FAILED");
  EXPECT_EQ(AllTexts(result).find(kSecret), std::string::npos) << AllTexts(result);
  // AllTexts joins its parts with '\n', so '\r' is the line-break character that can be searched
  // for here.
  EXPECT_EQ(AllTexts(result).find('\r'), std::string::npos);
}

TEST_F(WebhookClientTest, WrongCertificateIsRefusedWithTheReasonAndNothingPosted) {
  struct Case {
    int port;
    const char* reason;
  } cases[] = {
      {2982, "証明書の名前がサーバ名 localhost と一致しません"},
      {2984, "証明書の発行元が信頼されていません"},
      {2985, "証明書の有効期限が切れています"},
  };
  for (const Case& c : cases) {
    WebhookClient client;
    WebhookResult result =
        client.Post(Url(c.port, std::string("/hooks/") + kSecret), "{\"text\": \"x\"}");
    EXPECT_FALSE(result.posted) << c.port;
    // Status 0 means that no HTTP answer came: the connection was refused on its certificate,
    // before the request with its secret path was sent, as the log check below confirms.
    EXPECT_EQ(result.status, 0) << c.port;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.port << " " << result.reason;
    EXPECT_EQ(AllTexts(result).find(kSecret), std::string::npos);
    EXPECT_EQ(PeerLog().find(std::to_string(c.port) + " post"), std::string::npos) << PeerLog();
  }
}

TEST_F(WebhookClientTest, RefusedUrlSendsNothingAndQuotesNothingOfIt) {
  WebhookClient client;
  // Plain http is refused. The secret is in the path, so a reason that quoted the URL would fail
  // the test.
  WebhookResult result = client.Post(std::string("http://localhost.example:2980/") + kSecret, "{}");
  EXPECT_FALSE(result.posted);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_EQ(AllTexts(result).find(kSecret), std::string::npos);
}

TEST_F(WebhookClientTest, StopEndsAWaitForAServerThatSaysNothing) {
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The client's own limit of 60 seconds is far above the 8 seconds allowed below, so an early
  // return can't come from a timeout.
  WebhookClient client(stop, 60000);
  std::thread stopper([stop] {
    Sleep(1000);
    SetEvent(stop);
  });
  const DWORD start = GetTickCount();
  WebhookResult result = client.Post(Url(2983, "/x"), "{}");
  const DWORD took = GetTickCount() - start;
  // Joined before the handle is closed, so that SetEvent can't run on a closed handle.
  stopper.join();
  CloseHandle(stop);
  EXPECT_FALSE(result.posted);
  EXPECT_NE(result.reason.find("停止"), std::string::npos) << result.reason;
  EXPECT_LT(took, 8000u);
}

TEST_F(WebhookClientTest, TimeLimitEndsAWaitForAServerThatSaysNothing) {
  // Without a stop event, the 1500 ms limit is what has to end the wait. The bound of 15 seconds
  // leaves room for a slow machine.
  WebhookClient client(nullptr, 1500);
  const DWORD start = GetTickCount();
  WebhookResult result = client.Post(Url(2983, "/x"), "{}");
  const DWORD took = GetTickCount() - start;
  EXPECT_FALSE(result.posted);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_LT(took, 15000u) << result.reason;
}

}  // namespace
