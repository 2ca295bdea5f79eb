// "テスト送信" in the real mail dialog, through the real mail client, against
// servers on loopback: the three outcomes the user is told.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "notify/iso2022jp.h"
#include "notify/mail_client.h"
#include "resources/resource.h"
#include "settings_ui/mail_dialog.h"
#include "support/dialog_driver.h"
#include "support/scripted_server.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

constexpr char kCaption[] = "メール設定";
constexpr char kBoxCaption[] = "メールの送信";

// A port that listens but never accepts: tells whether anyone knocked.
class Knockable {
 public:
  explicit Knockable(uint16_t port) {
    s_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    ok_ = bind(s_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(s_, 4) == 0;
  }
  ~Knockable() { closesocket(s_); }
  bool Listening() const { return ok_; }
  bool Knocked() const {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_, &set);
    timeval none{0, 0};
    return select(0, &set, nullptr, nullptr, &none) > 0;
  }

 private:
  SOCKET s_;
  bool ok_ = false;
};

class MailTestSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfiguration();
    MailClient::ConnectTimeLimit = 3000;
    MailClient::ReplyTimeLimit = 3000;
    MailClient::FinalReplyTimeLimit = 3000;
  }
  void TearDown() override {
    MailClient::ConnectTimeLimit = 30000;
    MailClient::ReplyTimeLimit = 30000;
    MailClient::FinalReplyTimeLimit = 180000;
    ResetConfiguration();
  }

  void Open(uint16_t smtpPort) {
    run_.reset(new ModalRun([this] { return ShowMailSettingsDialog(nullptr, *work_); }));
    dlg = run_->WaitWindow(kCaption);
    ASSERT_NE(dlg, nullptr);
    SetText(dlg, IDC_MAIL_TO1, "admin@example.jp");
    SetText(dlg, IDC_MAIL_FROM, "kestrelon@example.jp");
    SetText(dlg, IDC_MAIL_SMTP_SERVER, "127.0.0.1");
    SetText(dlg, IDC_MAIL_SMTP_PORT, std::to_string(smtpPort).c_str());
    SetText(dlg, IDC_MAIL_TITLE, "試験");
  }

  void UsePop(uint16_t popPort) {
    HWND list = Item(dlg, IDC_MAIL_TYPE);
    SendMessageA(list, CB_SETCURSEL, 1, 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_MAIL_TYPE, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    SetText(dlg, IDC_MAIL_USER, "kestrel");
    SetText(dlg, IDC_MAIL_PASSWORD, "pw");
    SetText(dlg, IDC_MAIL_POP_SERVER, "127.0.0.1");
    SetText(dlg, IDC_MAIL_POP_PORT, std::to_string(popPort).c_str());
  }

  // Presses テスト送信, answers the box and closes the dialog; the box text.
  std::string TestSend() {
    Outcome outcome = Press(*run_, dlg, IDC_MAIL_TEST_SEND, kBoxCaption);
    EXPECT_FALSE(outcome.closed) << "a test send leaves the dialog open";
    PostClick(dlg, IDCANCEL);
    run_->WaitResult();
    return outcome.box.text;
  }

  std::unique_ptr<MonitorSettings> work_{new MonitorSettings()};
  std::unique_ptr<ModalRun> run_;
  HWND dlg = nullptr;
};

std::vector<std::string> GoodReplies() {
  return {"250 scripted.test\r\n", "250 2.1.0 Ok\r\n", "250 2.1.5 Ok\r\n",
          "354 go ahead\r\n", "250 2.0.0 Ok: queued\r\n", "221 2.0.0 Bye\r\n"};
}

}  // namespace

TEST_F(MailTestSend, MailThatGoesOutIsReportedSentAndNothingIsSaved) {
  ScriptedServer smtp("127.0.0.1", 2680, GoodReplies());
  ASSERT_TRUE(smtp.Listening());
  Open(2680);
  SetText(dlg, IDC_MAIL_TITLE, "test %host%%date% %time%");  // plain ASCII: sent unencoded
  EXPECT_EQ(TestSend(), "テストメールを送信しました\nサーバ: 127.0.0.1:2680");
  smtp.Join();
  const std::string& dialogue = smtp.Received();
  // Marked as a test in subject (an encoded word, being Japanese now) and
  // body, with the templates expanded as in the real mail.
  EXPECT_NE(dialogue.find("\r\nSubject: =?ISO-2022-JP?B?"), std::string::npos) << dialogue;
  std::string line;
  ConvertToIso2022Jp("このメールはメール設定の「テスト送信」から送られました", line);
  line = line.substr(3, line.size() - 6);  // inside the opening ESC $ B and closing ESC ( B
  EXPECT_NE(dialogue.find(line), std::string::npos) << dialogue;
  EXPECT_NE(dialogue.find("MAIL FROM:<kestrelon@example.jp>"), std::string::npos) << dialogue;
  EXPECT_NE(dialogue.find("RCPT TO:<admin@example.jp>"), std::string::npos) << dialogue;
  // The subject's and the body's tokens are expanded; the service's
  // dialogs name no host.
  EXPECT_EQ(dialogue.find("%host%"), std::string::npos) << dialogue;
  EXPECT_EQ(dialogue.find("%date%"), std::string::npos) << dialogue;
  EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
  EXPECT_FALSE(FileExists(WindowsPath(kMailBodyFile)));
}

TEST_F(MailTestSend, UnreachableServerCannotBeConnected) {
  Open(2681);  // nobody listens there
  EXPECT_EQ(TestSend(),
            "テストメールを送れませんでした\n失敗した手順: SMTP サーバへの接続\n"
            "サーバ: 127.0.0.1:2681\n理由: 接続拒否");
}

TEST_F(MailTestSend, UnreachablePopServerIsASettingsErrorAndNoMailIsTried) {
  Knockable smtp(2682);
  ASSERT_TRUE(smtp.Listening());
  Open(2682);
  UsePop(2683);  // nobody listens there
  EXPECT_EQ(TestSend(),
            "テストメールを送れませんでした\n失敗した手順: POP サーバへのログイン (POP before SMTP)\n"
            "サーバ: 127.0.0.1:2683\n理由: 接続拒否");
  EXPECT_FALSE(smtp.Knocked()) << "the SMTP server was contacted after the POP step failed";
}

TEST_F(MailTestSend, PopLoginThenMail) {
  ScriptedServer pop("127.0.0.1", 2684, {"+OK\r\n", "+OK\r\n", "+OK\r\n"}, "+OK ready\r\n");
  ScriptedServer smtp("127.0.0.1", 2685, GoodReplies());
  ASSERT_TRUE(pop.Listening() && smtp.Listening());
  Open(2685);
  UsePop(2684);
  EXPECT_EQ(TestSend(), "テストメールを送信しました\nサーバ: 127.0.0.1:2685");
  pop.Join();
  EXPECT_NE(pop.Received().find("USER kestrel"), std::string::npos) << pop.Received();
  EXPECT_NE(pop.Received().find("PASS pw"), std::string::npos);
}

// A refusal during the exchange is told in a box whatever the notice
// switches say (none is on here): the step in words, the server and port,
// and the server's reply. A server that closes after taking the mail is a
// mail that went out.
TEST_F(MailTestSend, EveryOutcomeIsToldWhateverTheNoticeSwitches) {
  const struct {
    const char* name;
    uint16_t port;
    std::vector<std::string> replies;
    std::string greeting;
    std::string box;
  } cases[] = {
      {"recipient refused", 2686,
       {"250 scripted.test\r\n", "250 2.1.0 Ok\r\n", "550 5.1.1 no such user\r\n"}, "220 hi\r\n",
       "テストメールを送れませんでした\n失敗した手順: 宛先の指定 (RCPT TO)\n"
       "サーバ: 127.0.0.1:2686\nサーバの応答: 550 5.1.1 no such user"},
      {"554 greeting", 2687, {}, "554 5.7.1 go away\r\n",
       "テストメールを送れませんでした\n失敗した手順: SMTP サーバへの接続\n"
       "サーバ: 127.0.0.1:2687\n理由: サーバが接続を断りました (挨拶 554): 554 5.7.1 go away"},
      {"closed after the mail was taken", 2688,
       {"250 scripted.test\r\n", "250 2.1.0 Ok\r\n", "250 2.1.5 Ok\r\n", "354 go ahead\r\n",
        "250 2.0.0 Ok: queued\r\n", ScriptedServer::kDrop},
       "220 hi\r\n",
       "テストメールを送信しました\nサーバ: 127.0.0.1:2688\n"
       "(メールはサーバが受け付け済み (QUIT: 応答なし))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer smtp("127.0.0.1", c.port, c.replies, c.greeting);
    ASSERT_TRUE(smtp.Listening());
    Open(c.port);
    EXPECT_EQ(TestSend(), c.box);
    smtp.Join();
  }
}
