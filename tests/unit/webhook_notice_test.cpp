// The webhook as a notice of the service build, raised by the real monitor
// thread: a post when a host goes down and when it answers again, under
// the same rules as the mails (once per outage, a recovery only after a
// failure post that went out, a failed post sent again while the host
// stays silent), its records, its box and its Application log line, and
// never the URL's token in any of them. The post itself is answered by the
// test (support/webhook_fake.h); the client is tested against real HTTPS
// servers in tests/webhook and in the webhook scenario.
#include "support/notices_harness.h"
#include "support/webhook_fake.h"

#include <string>
#include <utility>
#include <vector>

#include "notify/windows_event_log.h"

using namespace kestrelon;
using namespace monitor_harness;
using namespace notices_harness;
using testing_support::SetIni;
using webhook_fake::TheScript;

namespace {

const char kUrl[] = "https://hooks.test/services/T0KEN-SECRET?sig=QUERY-SECRET";
const std::string kSilent = "gw ホスト無応答 (リトライ 0 回)|FAILED";
const std::string kAnswers = "gw ホスト応答 (応答時間 3 ms)|SUCCESS";
const std::string kStop = "Kestrelon停止|SUCCESS";
const std::string kPosted = "Webhook 送信 hooks.test 200|SUCCESS";
const std::string kRefused500 = "Webhook 送信 hooks.test 500 サーバがエラーを返しました : busy|FAILED";
const std::string kNoConnection = "Webhook 送信 hooks.test 接続に失敗しました : 接続を拒否されました|FAILED";

std::vector<std::string> reports;
void CaptureReport(WORD type, DWORD id, WORD count, const char** strings) {
  std::string line = std::to_string(type) + " " + std::to_string(id);
  for (WORD i = 0; i < count; ++i) line += std::string(i ? "|" : " ") + strings[i];
  reports.push_back(line);
}

class WebhookNotices : public NoticesTest {
 protected:
  WebhookNotices() : NoticesTest({2641, 2642, 2643}) {}
  void SetUp() override {
    NoticesTest::SetUp();
    webhook_fake::Reset();
    seams.Install(PostWebhook, webhook_fake::FakePost);
    seams.Install(WindowsEventSink, CaptureReport);
    reports.clear();
    EnableWindowsEventLog(true);
    SetIni("HostName", "gw");
    SetIni("Webhook", "1");
    SetIni("WebhookUrl", kUrl);
  }
  void TearDown() override {
    EnableWindowsEventLog(false);
    NoticesTest::TearDown();
  }
  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (const webhook_fake::Post& p : TheScript().posts) out.push_back(p.body);
    return out;
  }
};

// The default bodies, in UTF-8 as they are posted (the literals here are
// code page 932).
std::string FailureBody() {
  return WebhookUtf8("{\"text\": \"[Kestrelon] gw が応答しません (停止日時 : 2024/5/17 12:00:00)\"}");
}
std::string RecoveryBody() {
  return WebhookUtf8("{\"text\": \"[Kestrelon] gw が応答を再開しました (復旧日時 : 2024/5/17 12:00:00, "
                     "応答時間 : 3 ms)\"}");
}

}  // namespace

// Host "gw" alone, its probes scripted pass by pass, each probe moving the
// test's clock on by ten minutes (every resend is due at the next pass).
TEST_F(WebhookNotices, PostsFollowTheOutageRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> ini;
    std::vector<int> answers;
    std::vector<int> statuses;  // of the posts, in order (then 200)
    Lines events;               // after the failure line, before the stop line
    std::vector<std::string> bodies;  // of the posts that reached the server
    uint64_t sent, lost;
    uint64_t msPerProbe = 10 * 60 * 1000;
  };
  const std::string fail = FailureBody(), back = RecoveryBody();
  const Case cases[] = {
      {"down and back: one failure post, one recovery post", {}, {0, 0, 1, 1}, {},
       {kPosted, kAnswers, kPosted}, {fail, back}, 2, 0},
      {"500, then 200 at the next pass: one late post, then the recovery", {}, {0, 0, 1}, {500},
       {kRefused500, kPosted, "gw Webhook 通知再送 (1 回目)|SUCCESS", kAnswers, kPosted},
       {fail, fail, back}, 2, 1},
      {"the failure post never went out: no recovery post", {}, {0, 1, 1}, {0},
       {kNoConnection, kAnswers}, {}, 0, 1},
      {"the host answers before the resend: it is dropped", {}, {0, 1, 0}, {500},
       {kRefused500, kAnswers, kSilent, kPosted}, {fail, fail}, 1, 1},
      {"Webhook off: nothing is posted", {{"Webhook", "0"}}, {0, 1}, {}, {kAnswers}, {}, 0, 0},
      {"without ErrLog no records, but the resend line", {{"ErrLog", "0"}}, {0, 0}, {500},
       {"gw Webhook 通知再送 (1 回目)|SUCCESS"}, {fail, fail}, 1, 1},
      // Twelve hours a probe and a pass: the resends at 24 and 36 hours
      // fail, and a third would pass the day.
      {"the server stays away for a day: resends, then it gives up", {{"ErrLog", "0"}},
       {0, 0, 0, 0}, {0, 0, 0},
       {"gw Webhook 通知再送 (1 回目)|FAILED", "gw Webhook 通知再送 (2 回目)|FAILED",
        "gw Webhook 通知の再送を断念 (再送 2 回、24 時間)|FAILED"},
       {}, 0, 3, 12ull * 60 * 60 * 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("ErrLog", "1");
    for (const auto& kv : c.ini) SetIni(kv.first, kv.second);
    TheWorld().answers.assign(c.answers.begin(), c.answers.end());
    TheWorld().msPerProbe = c.msPerProbe;
    TheScript().statuses.assign(c.statuses.begin(), c.statuses.end());

    EXPECT_FALSE(Run());
    Lines events = {kSilent};
    events.insert(events.end(), c.events.begin(), c.events.end());
    events.push_back(kStop);
    EXPECT_EQ(Events(logPath), events) << Joined(Events(logPath));
    EXPECT_EQ(Bodies(), c.bodies);
    for (const webhook_fake::Post& p : TheScript().posts) EXPECT_EQ(p.url, kUrl);
    const Monitor& m = *ProcessMonitor();
    EXPECT_EQ(m.NoticesSent[static_cast<size_t>(NoticeChannel::Webhook)], c.sent);
    EXPECT_EQ(m.NoticesLost[static_cast<size_t>(NoticeChannel::Webhook)], c.lost);
    TearDown();
  }
}

// The template of OxbellHook.json: its tokens filled in with the values
// escaped for JSON; %rtt% only for the recovery, whose answer has one,
// and %state% telling the two apart.
TEST_F(WebhookNotices, TheTemplateCarriesHostDateTimeStateAndTheRecoverysRoundTrip) {
  testing_support::WriteFileBytes(testing_support::WindowsPath(kWebhookBodyFile),
                                  "\xEF\xBB\xBF{\"content\": \"%host% %state% %date% %time% [%rtt%]\"}");
  TheWorld().answers = {0, 5};
  EXPECT_FALSE(Run());
  EXPECT_EQ(Bodies(),
            (std::vector<std::string>{WebhookUtf8("{\"content\": \"gw 応答なし 2024/5/17 12:00:00 []\"}"),
                                      WebhookUtf8("{\"content\": \"gw 応答あり 2024/5/17 12:00:00 [4]\"}")}));
}

// The mail and the webhook keep their own books: a recovery goes out on
// the channel whose failure notice did, and only there.
TEST_F(WebhookNotices, EachChannelReportsBackWhatItReported) {
  const std::string refused = std::to_string(ports_.refused);
  const struct Case {
    const char* name;
    bool mailRefused;
    std::vector<int> statuses;
    Lines subjects;
    size_t posts;
  } cases[] = {
      {"the mail server is away: the webhook alone recovers", true, {}, {}, 2},
      {"the chat service is away: the mail alone recovers", false, {0},
       {Iso2022Jp("障害 gw"), Iso2022Jp("【復旧】gw 応答あり")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("SendMail", "1");
    SetIni("RecoverMail", "1");
    if (c.mailRefused) SetIni("SmtpPort", refused.c_str());
    TheScript().statuses.assign(c.statuses.begin(), c.statuses.end());
    TheWorld().answers = {0, 1};
    EXPECT_FALSE(Run());
    EXPECT_EQ(Subjects(), c.subjects);
    EXPECT_EQ(TheScript().posts.size(), c.posts);
    TearDown();
  }
}

// A post that fails with ErrMsg: the box names the URL's host and what
// came back, the Application log has it, and monitoring ends before the
// messenger notice. No text anywhere holds the URL's path or query.
TEST_F(WebhookNotices, AFailedPostWithErrMsgIsShownAndStopsWithoutTheToken) {
  LocalSlot slot("pc01");
  for (const char* key : {"ErrLog", "MsgBox", "ErrMsg", "MsgSrv"}) SetIni(key, "1");
  TheScript().statuses = {500};
  TheWorld().answers = {0};

  EXPECT_TRUE(Run());
  EXPECT_EQ(Events(logPath), (Lines{kSilent, kRefused500, kStop})) << Joined(Events(logPath));
  EXPECT_EQ(Boxes(), Lines{OkBox("Webhook 送信でエラーが発生しました\n通知設定を見直してください\n"
                                 "送信先 : hooks.test\n原因 : HTTP 500 サーバがエラーを返しました : busy")});
  EXPECT_TRUE(slot.Messages().empty());
  EXPECT_EQ(reports, (Lines{"2 5 gw|0",
                            "1 7 gw|Webhook: Webhook 送信 hooks.test 500 サーバがエラーを返しました : busy"}))
      << "2: warning, 1: error";
  std::string everything = testing_support::ReadFileBytes(logPath) + Joined(Boxes()) + Joined(reports);
  for (const char* secret : {"T0KEN", "QUERY", "/services"})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

// A stop while a post waits ends it at once; nothing of it is logged.
TEST_F(WebhookNotices, AStopEndsAPostUnderWay) {
  SetIni("ErrLog", "1");
  TheScript().hang = true;
  TheWorld().answers = {0, 1};
  ASSERT_EQ(StartMonitor(), 1);
  ASSERT_EQ(WaitForSingleObject(TheScript().started, 10000), WAIT_OBJECT_0) << "no post";
  DWORD asked = GetTickCount();
  StopMonitor();
  ASSERT_EQ(WaitForSingleObject(Thread(), 5000), WAIT_OBJECT_0);
  EXPECT_LT(GetTickCount() - asked, 2500u);
  EXPECT_EQ(ProbedHosts(), Lines{"gw"});
  EXPECT_EQ(Events(logPath), (Lines{kSilent, kStop})) << Joined(Events(logPath));
}
