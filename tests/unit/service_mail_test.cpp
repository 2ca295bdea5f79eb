// The service's own mails, to a real SMTP server on loopback: their
// subjects and bodies, their switches, and the start mail of a real
// monitor thread that cannot go out.
#include "support/notices_harness.h"

#include <string>
#include <vector>

using namespace kestrelon;
using namespace monitor_harness;
using namespace notices_harness;
using testing_support::SetIni;

namespace {

class ServiceMails : public NoticesTest {
 protected:
  ServiceMails() : NoticesTest({2621, 2622, 2623}) {}
};

}  // namespace

TEST_F(ServiceMails, EachKindHasItsSubjectAndBodyWithCrLfLineBreaks) {
  SetIni("StartMail", "1");
  SetIni("SysErrMail", "1");
  PrepareDirectCall();

  EXPECT_EQ(SendServiceMail(Direct(), ServiceMailKind::Start), 1);
  EXPECT_EQ(SendServiceMail(Direct(), ServiceMailKind::SystemError), 1);
  std::vector<SentMail> mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  // The subjects are their own, never MailTitle; the start body, which
  // ends without a line break, gets the one every mail text ends with.
  EXPECT_EQ(mails[0].subject, Iso2022Jp("サービス開始通知"));
  EXPECT_EQ(mails[0].body, Iso2022Jp("gw の監視を開始しました\r\n開始日時 : 2024/5/17 12:00:00\r\n"));
  EXPECT_EQ(mails[1].subject, Iso2022Jp("サービス停止通知"));
  EXPECT_EQ(mails[1].body,
            Iso2022Jp("gw を監視中のサービスでシステムエラーが発生しました\r\n"
                      "停止日時 : 2024/5/17 12:00:00\r\n"
                      "エラーログの確認をお願い致します\r\n"));
  for (const SentMail& m : mails) EXPECT_EQ(m.rcpts, "admin@kestrelon.test|ops@kestrelon.test");
  EXPECT_TRUE(Events(logPath).empty()) << "nothing is logged without ErrLog";
}

TEST_F(ServiceMails, AKindWhoseSwitchIsOffSendsNothing) {
  struct Case {
    ServiceMailKind kind;
    const char* on;  // the other kind's switch
  };
  for (const Case& c : {Case{ServiceMailKind::Start, "SysErrMail"},
                        Case{ServiceMailKind::SystemError, "StartMail"}}) {
    SCOPED_TRACE(c.on);
    SetUp();
    SetIni(c.on, "1");
    SetIni("SendMail", "1");
    SetIni("MailType", "1");
    PrepareDirectCall();
    EXPECT_EQ(SendServiceMail(Direct(), c.kind), 1);
    EXPECT_TRUE(smtp_->Conversations().empty());
    EXPECT_TRUE(pop_->Conversations().empty());
    TearDown();
  }
}

// Through the real monitor thread: the start mail names the first host;
// one that cannot go out is logged with ErrLog, and with ErrMsg it is
// shown and monitoring ends before any host is probed.
TEST_F(ServiceMails, TheStartMailOfTheMonitorAndWhatItsFailureDoes) {
  struct Case {
    const char* name;
    const char* smtpPort;  // nullptr: the working server
    const char* errLog;
    const char* errMsg;
    bool stops;
    Lines events;
    Lines boxes;
    size_t mails;
  };
  const std::string refused = std::to_string(ports_.refused);
  const std::string smtpError = "Mail Send Error(Connect SMTP) 127.0.0.1:" + refused + " 接続拒否|ERROR";
  const Case cases[] = {
      {"sent", nullptr, "0", "0", false, {"Kestrelon停止|SUCCESS"}, {}, 1},
      {"SMTP unreachable, logged", refused.c_str(), "1", "0", false,
       {smtpError, "Kestrelon停止|SUCCESS"}, {}, 0},
      {"SMTP unreachable with ErrMsg", refused.c_str(), "1", "1", true,
       {smtpError, "Kestrelon停止|SUCCESS"}, {OkBox(std::string(kSmtpBox) + "\n接続拒否")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("StartMail", "1");
    SetIni("MsgBox", "1");
    SetIni("ErrLog", c.errLog);
    SetIni("ErrMsg", c.errMsg);
    if (c.smtpPort != nullptr) SetIni("SmtpPort", c.smtpPort);
    TheWorld().answers = {1, 1};

    EXPECT_EQ(Run(), c.stops);
    EXPECT_EQ(ProbedHosts(), c.stops ? Lines{} : Lines({"gw", "next"}));
    EXPECT_EQ(Events(logPath), c.events);
    EXPECT_EQ(Boxes(), c.boxes);
    std::vector<SentMail> mails = Mails();
    ASSERT_EQ(mails.size(), c.mails);
    if (c.mails == 1) {
      // Every watched host is named, not the first only.
      EXPECT_EQ(mails[0].subject, Iso2022Jp("サービス開始通知"));
      EXPECT_EQ(mails[0].body,
                Iso2022Jp("gw, next の監視を開始しました\r\n開始日時 : 2024/5/17 12:00:00\r\n"));
    }
    TearDown();
  }
}
