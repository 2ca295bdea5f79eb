// The messenger notice of the service build, called on the test thread:
// the block read back from a real local mailslot byte for byte, the
// 380-byte limit, and the lookups and the open that fail with their log
// suffixes.
#include "support/notices_harness.h"

#include <string>
#include <vector>

using namespace kestrelon;
using namespace monitor_harness;
using namespace notices_harness;
using testing_support::SetIni;
using testing_support::WindowsPath;
using testing_support::WriteFileBytes;

namespace {

class Messenger : public NoticesTest {
 protected:
  Messenger() : NoticesTest({2611, 2612, 2613}) {}

  void SetBody(const std::string& text) { WriteFileBytes(WindowsPath(kMessageBodyFile), text); }
};

std::string Block(const std::string& official, const std::string& text) {
  return std::string("Kestrelin\0", 10) + official + std::string(1, '\0') + text + "\r\n";
}

}  // namespace

TEST_F(Messenger, TheBlockIsTheSenderTheOfficialNameAndTheTextWithCrLf) {
  struct Case {
    const char* msgHost;
    const char* body;
    const char* question;  // to the name service
    const char* slot;      // the mailslot the block must land in
    const char* official;
    const char* text;  // as sent
  };
  const Case cases[] = {
      {"pc01", "%host% サーバからの応答がありません %date% %time%", "name pc01", "pc01",
       "pc01.lan.example", "gw サーバからの応答がありません 2024/5/17 12:00:00"},
      {"10.9.8.7", "%host% 無応答", "address 10.9.8.7 length 4 family 2", "pc07",
       "pc07.lan.example", "gw 無応答"},
      {"pc01", "", "name pc01", "pc01", "pc01.lan.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msgHost + std::string(" / ") + c.body);
    SetUp();
    LocalSlot slot(c.slot);
    ASSERT_TRUE(slot.Made());
    SetIni("MsgHost", c.msgHost);
    SetBody(c.body);
    PrepareDirectCall();

    EXPECT_EQ(SendMessengerNotice(Direct()), 1);
    Lines messages = slot.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], Block(c.official, c.text));
    EXPECT_EQ(Names().questions, Lines{c.question});
    ASSERT_EQ(Opens().size(), 1u);
    const Opened& open = Opens()[0];
    EXPECT_EQ(open.path, std::string("\\\\") + c.slot + "\\mailslot\\messngr");
    EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_WRITE));
    EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ));
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(open.attributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(open.security || open.templateFile);
    EXPECT_EQ(Events(logPath),
              Lines{"メッセージ送信 " + std::string(c.msgHost) + "(" + c.official + ")|SUCCESS"});
    EXPECT_TRUE(TheWorld().boxes.empty());
    TearDown();
  }
}

// The limit counts the text after expansion: "%host%" (6 bytes) becomes
// "gateway01" (9 bytes), so the template alone would pass both times.
TEST_F(Messenger, ExactlyThreeHundredEightyBytesGoOutAndOneMoreIsRefused) {
  // 10 (sender) + 17 ("pc01.lan.example" and NUL) + 2 (CR LF) leave 351
  // bytes of text: the host (9), 100 double-byte characters and 142 more.
  std::string japanese;
  for (int i = 0; i < 100; ++i) japanese += "あ";
  const std::string fits = "%host%" + japanese + std::string(142, 'x');

  struct Case {
    std::string body;
    const char* errMsg;
    size_t sent;  // bytes that arrive; 0: nothing
    int result;
    Lines events;
    Lines boxes;
  };
  const Case cases[] = {
      {fits, "0", 380, 1, {"メッセージ送信 pc01(pc01.lan.example)|SUCCESS"}, {}},
      {fits + "x", "0", 0, 1, {"メッセージ送信 pc01(MMsg Size)|FAILED"}, {}},
      {fits + "x", "1", 0, 0,
       {"メッセージ送信 pc01(MMsg Size)|FAILED", "Kestrelon停止|SUCCESS"},
       {OkBox(kTooLargeBox)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body.size()) + " bytes, ErrMsg " + c.errMsg);
    SetUp();
    LocalSlot slot("pc01");
    SetIni("ErrLog", "1");
    SetIni("MsgBox", "1");
    SetIni("ErrMsg", c.errMsg);
    SetBody(c.body);
    PrepareDirectCall();
    CopyText(Direct().Hosts[0].Entry, kTextCap, "gateway01");

    EXPECT_EQ(SendMessengerNotice(Direct()), c.result);
    EXPECT_EQ(StopRequested(), c.result == 0);
    Lines messages = slot.Messages();
    if (c.sent == 0) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].size(), c.sent);
      EXPECT_EQ(messages[0],
                Block("pc01.lan.example", "gateway01" + japanese + std::string(142, 'x')));
    }
    EXPECT_EQ(Events(logPath), c.events);
    EXPECT_EQ(Boxes(), c.boxes);
    TearDown();
  }
}

TEST_F(Messenger, FailedLookupsAndOpensCarryTheirSuffixes) {
  struct Case {
    const char* msgHost;
    const char* suffix;
    size_t opens;  // open attempts
  };
  const Case cases[] = {
      {"nobody", "(gethostbyname)", 0},
      {"10.0.0.99", "(gethostbyaddr)", 0},
      {"ghost", "(Mailslot Open)", 1},  // known, but no mailslot answers
      // A name with a path separator never becomes part of a path.
      {"crooked", "(Mailslot Open)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msgHost);
    SetUp();
    LocalSlot slot("pc01");
    Names().byName["crooked"] = "evil\\share\\x.lan.example";
    SetIni("MsgHost", c.msgHost);
    SetIni("ErrLog", "1");
    PrepareDirectCall();

    EXPECT_EQ(SendMessengerNotice(Direct()), 1);
    EXPECT_FALSE(StopRequested());
    EXPECT_EQ(Opens().size(), c.opens);
    EXPECT_TRUE(slot.Messages().empty());
    EXPECT_EQ(Events(logPath), Lines{"メッセージ送信 " + std::string(c.msgHost) + c.suffix + "|FAILED"});
    EXPECT_TRUE(TheWorld().boxes.empty());
    TearDown();
  }
}

// With every report switched on: the system-error mail first (naming the
// host that went down), then the log line, then the box and the stop.
TEST_F(Messenger, AFailureIsMailedThenLoggedThenShownAndStopsMonitoring) {
  SetIni("MsgHost", "nobody");
  for (const char* key : {"SendMail", "SysErrMail", "ErrLog", "MsgBox", "ErrMsg"}) SetIni(key, "1");
  PrepareDirectCall();

  EXPECT_EQ(SendMessengerNotice(Direct()), 0);
  EXPECT_TRUE(StopRequested());
  EXPECT_EQ(Events(logPath), (Lines{"通知メールの送信|SUCCESS",
                                    "メッセージ送信 nobody(gethostbyname)|FAILED",
                                    "Kestrelon停止|SUCCESS"}));
  EXPECT_EQ(Boxes(), Lines{OkBox(kNoConnectionBox)});
  std::vector<SentMail> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, Iso2022Jp("サービス停止通知"));
  EXPECT_EQ(mails[0].body, Iso2022Jp("gw を監視中のサービスでシステムエラーが発生しました\r\n"
                                     "停止日時 : 2024/5/17 12:00:00\r\n"
                                     "エラーログの確認をお願い致します\r\n"));
}
