#include <gtest/gtest.h>

#include <string>

#include "notify/webhook_body.h"

using namespace kestrelon;

TEST(JsonEscape, EscapesWhatWouldBreakAStringAndKeepsValidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain host-1.example", "plain host-1.example"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
      {"/</script>", "/</script>"},
      {u8"サーバー室", u8"サーバー室"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes, U+1F600
      // Not UTF-8: a code page 932 text that was not converted, a lone
      // trail byte, a cut sequence, an overlong slash, a surrogate, a value
      // past U+10FFFF. Each bad byte becomes one U+FFFD.
      {"\x83\x54", "\\ufffdT"},  // サ in code page 932
      {"\x80", "\\ufffd"},
      {"\xE3\x82", "\\ufffd\\ufffd"},
      {"\xC0\xAF", "\\ufffd\\ufffd"},
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"ok\xE3\x82\"", "ok\\ufffd\\ufffd\\\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
}

TEST(ExpandWebhookBody, ReplacesEachTokenWithItsEscapedValue) {
  WebhookValues values{"srv \"a\"", "2026/12/16", "9:05:00", "12", "up"};
  EXPECT_EQ(ExpandWebhookBody(R"({"content": "%host% %date% %time% %rtt%ms %host% %state%"})", values),
            R"({"content": "srv \"a\" 2026/12/16 9:05:00 12ms srv \"a\" up"})");
}

TEST(ExpandWebhookBody, LeavesOtherTextAndStrayPercentSignsAsWritten) {
  WebhookValues values{"h", "d", "t", ""};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"100% up", "100% up"},
      {"100%%host%", "100%h"},
      {"%unknown% %host", "%unknown% %host"},
      {"%rtt%", ""},  // no round trip known
      {"%HOST%", "%HOST%"},
      {"\xEF\xBB\xBF{\"t\":\"%host%\"}", "{\"t\":\"h\"}"},  // Notepad's mark dropped
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandWebhookBody(c.in, values), c.out) << c.in;
}

TEST(ExpandWebhookBody, DoesNotExpandTokensInsideAValue) {
  WebhookValues values{"%date%", "D", "T", ""};
  EXPECT_EQ(ExpandWebhookBody("%host%/%date%", values), "%date%/D");
}

TEST(DefaultWebhookBody, SaysFailureOrRecoveryWithTheHostInATextField) {
  WebhookValues values{"db\"1", "2026/12/16", "9:05:00", "8"};
  EXPECT_EQ(DefaultWebhookBody(false, values),
            u8"{\"text\": \"[Kestrelon] db\\\"1 が応答しません (停止日時 : 2026/12/16 9:05:00)\"}");
  EXPECT_EQ(DefaultWebhookBody(true, values),
            u8"{\"text\": \"[Kestrelon] db\\\"1 が応答を再開しました (復旧日時 : 2026/12/16 9:05:00, "
            u8"応答時間 : 8 ms)\"}");
  values.rtt.clear();
  EXPECT_EQ(DefaultWebhookBody(true, values),
            u8"{\"text\": \"[Kestrelon] db\\\"1 が応答を再開しました (復旧日時 : 2026/12/16 9:05:00)\"}");
}

TEST(ParseWebhookUrl, TakesHttpsAnywhereAndHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool ok;
    const char* shown = nullptr;  // when accepted
    const char* request = nullptr;
    uint16_t port = 0;
  } cases[] = {
      {"https://hooks.example.com/services/T0/B0/secret", true, "https://hooks.example.com",
       "/services/T0/B0/secret", 443},
      {"HTTPS://Hooks.Example.COM:8443/x?token=s", true, "https://hooks.example.com:8443",
       "/x?token=s", 8443},
      {"https://chat.example?key=s", true, "https://chat.example", "/?key=s", 443},
      {"https://h.example", true, "https://h.example", "/", 443},
      {"https://h.example/p#frag", true, "https://h.example", "/p", 443},
      {"https://[2001:db8::1]:9/p", true, "https://[2001:db8::1]:9", "/p", 9},
      {"http://127.0.0.1:8080/hook", true, "http://127.0.0.1:8080", "/hook", 8080},
      {"http://127.200.3.4/hook", true, "http://127.200.3.4", "/hook", 80},
      {"http://localhost/hook", true, "http://localhost", "/hook", 80},
      {"http://LOCALHOST./hook", true, "http://localhost.", "/hook", 80},
      {"http://[::1]:81/hook", true, "http://[::1]:81", "/hook", 81},
      // http elsewhere, and names that only look like loopback
      {"http://hooks.example.com/x", false},
      {"http://128.0.0.1/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"http://127.1/x", false},
      {"http://0177.0.0.1/x", false},
      {"http://[::2]/x", false},
      // not a webhook URL at all
      {"", false},
      {"ftp://h.example/x", false},
      {"hooks.example.com/x", false},
      {"https:///x", false},
      {"https://user:pass@h.example/x", false},
      {"https://h.example:0/x", false},
      {"https://h.example:65536/x", false},
      {"https://h.example:/x", false},
      {"https://h.example:44a/x", false},
      {"https://h .example/x", false},
      {"https://h.example/x y", false},
      {"https://h.example/x\r\n", false},
      {"https://[::1/x", false},
      {u8"https://例え.jp/x", false},
  };
  for (const Case& c : cases) {
    WebhookUrl url;
    std::string reason;
    const bool ok = ParseWebhookUrl(c.url, url, reason);
    EXPECT_EQ(ok, c.ok) << c.url << " " << reason;
    if (ok && c.ok) {
      EXPECT_EQ(url.Shown(), c.shown) << c.url;
      EXPECT_EQ(url.pathAndQuery, c.request) << c.url;
      EXPECT_EQ(url.port, c.port) << c.url;
      EXPECT_TRUE(reason.empty());
    } else if (!ok) {
      EXPECT_FALSE(reason.empty()) << c.url;
    }
  }
}

TEST(ParseWebhookUrl, NeverQuotesTheSecretInItsReasonOrShownForm) {
  const char* urls[] = {"http://hooks.example.com/T0KEN", "https://u:T0KEN@h.example/x",
                        "https://h.example:99999/T0KEN", "https://h.example/T0KEN?k=T0KEN ",
                        "https://h.example/p?k=T0KEN"};
  for (const char* text : urls) {
    WebhookUrl url;
    std::string reason;
    ParseWebhookUrl(text, url, reason);
    EXPECT_EQ(reason.find("T0KEN"), std::string::npos) << text;
    EXPECT_EQ(url.Shown().find("T0KEN"), std::string::npos) << text;
  }
}
