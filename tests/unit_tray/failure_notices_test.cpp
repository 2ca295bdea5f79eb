// The failure notices of the tray build: the messenger mailslot named by
// the whole official name, no program launch and no service mails, and
// the boxes captioned Tallowmere.
#include "support/notices_harness.h"
#include "support/webhook_fake.h"

#include <string>
#include <vector>

using namespace kestrelon;
using namespace monitor_harness;
using namespace notices_harness;
using testing_support::SetIni;

namespace {

class TrayNotices : public NoticesTest {
 protected:
  TrayNotices() : NoticesTest({2631, 2632, 2633}) {}
};

}  // namespace

TEST_F(TrayNotices, TheMailslotIsNamedByTheWholeOfficialName) {
  LocalSlot full("pc01.lan.example");
  LocalSlot shortName("pc01");
  PrepareDirectCall();
  EXPECT_EQ(SendMessengerNotice(Direct()), 1);
  ASSERT_EQ(Opens().size(), 1u);
  EXPECT_EQ(Opens()[0].path, "\\\\pc01.lan.example\\mailslot\\messngr");
  EXPECT_TRUE(shortName.Messages().empty());
  Lines messages = full.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], std::string("Kestrelin", 10) + std::string("pc01.lan.example", 17) +
                             "gw 無応答 12:00:00\r\n");
}

// Every notice and report switched on: the failure mail, the messenger
// notice that fails (logged, no system-error mail), no launch, and the
// messenger's error box captioned Tallowmere before the stop.
TEST_F(TrayNotices, NoLaunchNoServiceMailAndTallowmereBoxes) {
  MarkerProgram program;
  ASSERT_TRUE(program.Ready());
  SetIni("HostName", "gw");
  SetIni("ExecFile", program.Path().c_str());
  SetIni("MsgHost", "nobody");
  for (const char* key : {"SendMail", "SysErrMail", "StartMail", "TimeMail", "MsgSrv", "Exec",
                          "MsgBox", "ErrLog", "ErrMsg"})
    SetIni(key, "1");
  TheWorld().answers = {0};

  EXPECT_TRUE(Run());
  EXPECT_EQ(Events(logPath), (Lines{"gw ホスト無応答 (リトライ 0 回)|FAILED",
                                    "通知メールの送信|SUCCESS",
                                    "メッセージ送信 nobody(gethostbyname)|FAILED",
                                    "Kestrelon停止|SUCCESS"}));
  ASSERT_EQ(TheWorld().boxes.size(), 1u);
  EXPECT_EQ(TheWorld().boxes[0].caption, "Tallowmere");
  EXPECT_EQ(TheWorld().boxes[0].text, kNoConnectionBox);
  EXPECT_EQ(Subjects(), Lines{Iso2022Jp("障害 gw")});
  EXPECT_EQ(program.Runs(0), 0);

  // Asked directly, the service mails send nothing here either.
  PrepareDirectCall();
  smtp_->Reset();
  EXPECT_EQ(SendServiceMail(Direct(), ServiceMailKind::Start), 1);
  EXPECT_EQ(SendServiceMail(Direct(), ServiceMailKind::SystemError), 1);
  EXPECT_TRUE(smtp_->Conversations().empty());
}

TEST_F(TrayNotices, TheFailureBoxIsCaptionedTallowmere) {
  SetIni("HostName", "gw");
  SetIni("MsgBox", "1");
  TheWorld().answers = {0};
  TheWorld().boxAnswers = {IDCANCEL};
  EXPECT_TRUE(Run());
  EXPECT_EQ(Boxes(), Lines{FailureBox("gw")});
  EXPECT_EQ(TheWorld().boxes[0].caption, "Tallowmere");
  EXPECT_EQ(Events(logPath), (Lines{"gw ホスト無応答 (リトライ 0 回)|FAILED",
                                    "キャンセルボタンによる停止| ", "Kestrelon停止|SUCCESS"}));
}

// The tray edition probes once a pass: a host reported down (after Retry
// more silent passes) gets its failure mail that could not go out sent
// again at the following passes once due (each probe moves the test clock
// on by ten minutes, so every resend is due at the next pass), not only
// after Retry more.
TEST_F(TrayNotices, AFailureMailThatCouldNotGoOutIsSentAgainAtEachPass) {
  const std::string refused = "Mail Send Error(Connect SMTP) 127.0.0.1:" +
                              std::to_string(ports_.refused) + " 接続拒否|ERROR";
  SetIni("HostName", "gw");
  SetIni("Retry", "1");
  SetIni("SendMail", "1");
  SetIni("ErrLog", "1");
  SetIni("SmtpPort", std::to_string(ports_.refused).c_str());
  TheWorld().answers = {0, 0, 0, 0, 0};
  EXPECT_FALSE(Run());
  EXPECT_EQ(Events(logPath),
            (Lines{"gw ホスト無応答 (リトライ 1 回)|FAILED", refused,
                   refused, "gw 通知メール再送 (1 回目)|FAILED",
                   refused, "gw 通知メール再送 (2 回目)|FAILED",
                   refused, "gw 通知メール再送 (3 回目)|FAILED", "Kestrelon停止|SUCCESS"}))
      << Joined(Events(logPath));
}

// The tray edition sends the recovery mail as the service does: after a
// reported failure, once, and not while RecoverMail is absent.
TEST_F(TrayNotices, RecoveryMailAfterAReportedFailure) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "RecoverMail 1" : "RecoverMail absent");
    SetUp();
    SetIni("HostName", "gw");
    SetIni("SendMail", "1");
    if (on) SetIni("RecoverMail", "1");
    TheWorld().answers = {0, 1, 1};
    EXPECT_FALSE(Run());
    Lines expected{Iso2022Jp("障害 gw")};
    if (on) expected.push_back(Iso2022Jp("【復旧】gw 応答あり"));
    EXPECT_EQ(Subjects(), expected);
    EXPECT_EQ(Events(logPath), (Lines{"gw ホスト無応答 (リトライ 0 回)|FAILED",
                                      "gw ホスト応答 (応答時間 3 ms)|SUCCESS", "Kestrelon停止|SUCCESS"}));
    TearDown();
  }
}

// The tray edition posts to the webhook as the service does: the failure
// after Retry more silent passes, the failure post that could not go out
// again at the next pass, and the recovery after it.
TEST_F(TrayNotices, TheWebhookPostsTheFailureLateAndThenTheRecovery) {
  webhook_fake::Reset();
  seams.Install(PostWebhook, webhook_fake::FakePost);
  webhook_fake::TheScript().statuses = {503};
  SetIni("HostName", "gw");
  SetIni("Retry", "1");
  SetIni("ErrLog", "1");
  SetIni("Webhook", "1");
  SetIni("WebhookUrl", "https://hooks.test/T0KEN");
  TheWorld().answers = {0, 0, 0, 1};
  EXPECT_FALSE(Run());
  EXPECT_EQ(Events(logPath),
            (Lines{"gw ホスト無応答 (リトライ 1 回)|FAILED",
                   "Webhook 送信 hooks.test 503 サーバがエラーを返しました : busy|FAILED",
                   "Webhook 送信 hooks.test 200|SUCCESS", "gw Webhook 通知再送 (1 回目)|SUCCESS",
                   "gw ホスト応答 (応答時間 3 ms)|SUCCESS", "Webhook 送信 hooks.test 200|SUCCESS",
                   "Kestrelon停止|SUCCESS"}))
      << Joined(Events(logPath));
  ASSERT_EQ(webhook_fake::TheScript().posts.size(), 3u);
  EXPECT_NE(webhook_fake::TheScript().posts[2].body.find("gw"), std::string::npos);
}
