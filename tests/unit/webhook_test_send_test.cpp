// "テスト送信" of the webhook group in the real main dialog, through the real
// WinHTTP client, against an HTTP server on loopback (http is taken for
// 127.0.0.1 only): what the user is told, what was posted, what is
// recorded, and that the URL's token shows nowhere.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/main_dialog.h"
#include "settings_ui/webhook_ui.h"
#include "support/dialog_driver.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

constexpr char kCaption[] = "Kestrelon の設定";
constexpr char kBoxCaption[] = "Webhook のテスト送信";
constexpr char kToken[] = "T0K3N-s3cr3t";

// One HTTP exchange: takes a request (headers and the body its
// Content-Length names) and answers with status and reply, or says
// nothing at all when silent.
class HttpPeer {
 public:
  HttpPeer(uint16_t port, int status, std::string reply, bool silent = false)
      : status_(status), reply_(std::move(reply)), silent_(silent) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    BOOL reuse = TRUE;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof reuse);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                 listen(listener_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~HttpPeer() {
    done_ = true;
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
  }
  bool Listening() const { return listening_; }
  // The request as it came; read after the box showed.
  std::string Request() const { return request_; }

 private:
  void Serve() {
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    std::string got;
    char chunk[4096];
    size_t need = std::string::npos;
    while (true) {
      size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        size_t at = got.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::strtoul(got.c_str() + at + 16, nullptr, 10);
        need = end + 4 + length;
      }
      if (need != std::string::npos && got.size() >= need) break;
      int n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, n);
    }
    request_ = got;
    if (silent_) {
      while (!done_) Sleep(20);
    } else {
      std::string answer = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: text/plain\r\n"
                           "Content-Length: " + std::to_string(reply_.size()) +
                           "\r\nConnection: close\r\n\r\n" + reply_;
      send(client, answer.data(), static_cast<int>(answer.size()), 0);
      shutdown(client, SD_SEND);
      Sleep(200);
    }
    closesocket(client);
  }

  SOCKET listener_;
  bool listening_ = false;
  int status_;
  std::string reply_;
  bool silent_;
  std::atomic<bool> done_{false};
  std::string request_;
  std::thread thread_;
};

class WebhookTestSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfiguration();
    TestWebhookLimitMs = 1000;
  }
  void TearDown() override {
    TestWebhookLimitMs = 10000;
    ResetConfiguration();
  }

  // Opens the dialog with the webhook on, the URL typed and the log on.
  void Open(const std::string& url) {
    run_.reset(new ModalRun([] { return ShowMainSettingsDialog(nullptr); }));
    dlg = run_->WaitWindow(kCaption);
    ASSERT_NE(dlg, nullptr);
    SetText(dlg, IDC_MAIN_HOSTS, "files.example.lan");
    Click(dlg, IDC_MAIN_WEBHOOK);
    ASSERT_TRUE(Enabled(dlg, IDC_MAIN_WEBHOOK_TEST));
    SetText(dlg, IDC_MAIN_WEBHOOK_URL, url.c_str());
    Click(dlg, IDC_MAIN_LOG);
    Click(dlg, IDC_MAIN_ERR_LOG);
    SetText(dlg, IDC_MAIN_LOG_FILE, log_.c_str());
  }

  // Presses テスト送信, answers the box and cancels the dialog; the box text.
  std::string TestSend() {
    Outcome outcome = Press(*run_, dlg, IDC_MAIN_WEBHOOK_TEST, kBoxCaption);
    EXPECT_FALSE(outcome.closed);
    EXPECT_TRUE(outcome.box.shown);
    EXPECT_TRUE(IsWindowEnabled(dlg)) << "the dialog takes input again";
    EXPECT_EQ(Text(dlg, IDC_MAIN_WEBHOOK_TEST), "テスト送信");
    PostClick(dlg, IDCANCEL);
    run_->WaitResult();
    return outcome.box.text;
  }

  std::string log_ = WindowsPath("webhook-test.log");
  std::unique_ptr<ModalRun> run_;
  HWND dlg = nullptr;
};

std::string Url(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/hooks/" + kToken + "?key=" + kToken;
}

}  // namespace

// The built-in body of a failure, with the first host of the field marked
// as a test, goes to the URL's path; the user reads the status, and the
// log (with "システムエラーを記録する") gets the test's record. Nothing is
// saved, and the token is in neither text.
TEST_F(WebhookTestSend, PostThatIsTakenIsReportedWithItsStatus) {
  HttpPeer peer(2990, 200, "ok");
  ASSERT_TRUE(peer.Listening());
  RemoveFile(log_);
  Open(Url(2990));
  const std::string box = TestSend();
  EXPECT_EQ(box, "テスト送信しました\n送信先: http://127.0.0.1:2990\nサーバの応答: HTTP 200");
  const std::string request = peer.Request();
  EXPECT_EQ(request.rfind(std::string("POST /hooks/") + kToken + "?key=" + kToken + " HTTP/1.1", 0), 0u)
      << request;
  // The body as UTF-8 JSON naming the host as a test and the failure.
  EXPECT_NE(request.find(u8"{\"text\": \"[Kestrelon] 【テスト】files.example.lan が応答しません"),
            std::string::npos)
      << request;
  const std::string log = ReadFileBytes(log_);
  EXPECT_NE(log.find("Webhook テスト送信 127.0.0.1:2990 200"), std::string::npos) << log;
  EXPECT_NE(log.find("SUCCESS"), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  EXPECT_EQ(box.find(kToken), std::string::npos);
  EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
  RemoveFile(log_);
}

// A template in OxbellHook.json is what is posted, its tokens filled.
TEST_F(WebhookTestSend, TheTemplateIsPostedWhenThereIsOne) {
  HttpPeer peer(2991, 204, "");
  ASSERT_TRUE(peer.Listening());
  // With a character code page 932 lacks (U+1F6A8), which goes out as it is.
  const std::string siren = "\xF0\x9F\x9A\xA8";
  WriteFileBytes(WindowsPath(kWebhookBodyFile), u8"{\"content\": \"障害 %host% " + siren + "\"}");
  Open(Url(2991));
  EXPECT_EQ(TestSend(), "テスト送信しました\n送信先: http://127.0.0.1:2991\nサーバの応答: HTTP 204");
  EXPECT_NE(peer.Request().find(u8"{\"content\": \"障害 【テスト】files.example.lan " + siren + "\"}"),
            std::string::npos)
      << peer.Request();
}

// What a failure tells: the status and the reply's first bytes (its echo
// of the path masked), or the failing step; never the token, in the box
// or the record.
TEST_F(WebhookTestSend, FailuresNameTheStatusOrTheStepButNeverTheToken) {
  const struct {
    const char* name;
    uint16_t port;
    int status;  // 0: nobody listens
    bool silent;
    std::string reply;
    std::string box;
  } cases[] = {
      {"server error", 2992, 500, false, std::string("no hook at /hooks/") + kToken + "\nbye",
       "テスト送信できませんでした\n送信先: http://127.0.0.1:2992\nサーバの応答: HTTP 500\n"
       "理由: サーバがエラーを返しました\n応答の先頭: no hook at /***/*** bye"},
      {"refused connection", 2993, 0, false, "", ""},
      {"silent server", 2994, 200, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpPeer> peer;
    if (c.status != 0) {
      peer.reset(new HttpPeer(c.port, c.status, c.reply, c.silent));
      ASSERT_TRUE(peer->Listening());
    }
    RemoveFile(log_);
    Open(Url(c.port));
    const DWORD start = GetTickCount();
    const std::string box = TestSend();
    EXPECT_LT(GetTickCount() - start, 20000u) << "bounded by the test's limit";
    const std::string head = "テスト送信できませんでした\n送信先: http://127.0.0.1:" +
                             std::to_string(c.port) + "\n理由: ";
    if (!c.box.empty())
      EXPECT_EQ(box, c.box);
    else
      EXPECT_EQ(box.rfind(head, 0), 0u) << box;
    EXPECT_EQ(box.find(kToken), std::string::npos) << box;
    const std::string log = ReadFileBytes(log_);
    EXPECT_NE(log.find("Webhook テスト送信 127.0.0.1:" + std::to_string(c.port)), std::string::npos)
        << log;
    EXPECT_NE(log.find("FAILED"), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  }
  RemoveFile(log_);
}

// The URL is checked as "設定" checks it before anything is sent; the
// reason never quotes it.
TEST_F(WebhookTestSend, AUrlThatWouldBeRefusedAtSaveSendsNothing) {
  HttpPeer peer(2995, 200, "ok");
  ASSERT_TRUE(peer.Listening());
  Open(std::string("http://hooks.example.com:2995/") + kToken);
  Outcome outcome = Press(*run_, dlg, IDC_MAIN_WEBHOOK_TEST, kCaption);
  EXPECT_NE(outcome.box.text.find("https"), std::string::npos) << outcome.box.text;
  EXPECT_EQ(outcome.box.text.find(kToken), std::string::npos);
  EXPECT_EQ(outcome.box.text.find("hooks.example.com"), std::string::npos);
  EXPECT_EQ(run_->Focus(), Item(dlg, IDC_MAIN_WEBHOOK_URL));
  PostClick(dlg, IDCANCEL);
  run_->WaitResult();
  EXPECT_EQ(peer.Request(), "");
}
