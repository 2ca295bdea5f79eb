// The failure notices of the tray build: the messenger mailslot named by
// the whole official name, no program launch and no service mails, and
// the boxes captioned Tallowmere.
#include "support/notices_harness.h"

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
