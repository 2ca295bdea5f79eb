// The message settings dialog, opened for real and driven as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/main_dialog.h"
#include "settings_ui/message_dialog.h"
#include "support/dialog_driver.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

constexpr char kCaption[] = "メッセージ設定";

// The default "<absent>" lets a test tell a missing key from one stored with an empty value, which
// reads back as "".
std::string Key(const char* name) {
  char value[kTextCap];
  ReadIniText(name, "<absent>", value, sizeof value);
  return value;
}

std::string BodyBytes() { return ReadFileBytes(WindowsPath(kMessageBodyFile)); }

class MessageSettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConfiguration(); }
  void TearDown() override { ResetConfiguration(); }

  void Open() {
    // ModalRun holds the blocking dialog call, so the test can go on to find the window and drive
    // it while the dialog is still open.
    run_.reset(new ModalRun([this] { return ShowMessageSettingsDialog(nullptr, *work_); }));
    dlg = run_->WaitWindow(kCaption);
    ASSERT_NE(dlg, nullptr);
  }

  // Waits for the dialog function to return, so the key and the body file are read only after the
  // dialog has finished with them.
  int Save() {
    PostClick(dlg, IDOK);
    return run_->WaitResult();
  }

  // WM_CHAR goes through the edit control's typing limit, which text set by a program does not.
  // One byte per message, so pass ASCII only.
  void Type(int id, char c, int times) {
    for (int i = 0; i < times; ++i) SendMessageA(Item(dlg, id), WM_CHAR, c, 1);
  }

  // Declared before run_ and so destroyed after it: the running dialog holds a reference to these
  // settings.
  std::unique_ptr<MonitorSettings> work_{new MonitorSettings()};
  std::unique_ptr<ModalRun> run_;
  HWND dlg = nullptr;
};

}  // namespace

TEST_F(MessageSettingsDialogTest, DefaultTextIsShownAndSavedExactly) {
  Open();
  EXPECT_EQ(Text(dlg, IDC_MSG_HOST), "");
  EXPECT_EQ(Text(dlg, IDC_MSG_BODY), kDefaultBodyText);
  // 0xFFFF is the ID the static labels share; 1 and 2 are IDOK and IDCANCEL.
  EXPECT_EQ(ChildIds(dlg), (std::vector<int>{0xFFFF, IDC_MSG_HOST, 0xFFFF, IDC_MSG_BODY, 1, 2}));
  // The size is in dialog units. MapDialogRect turns it into pixels with the dialog's own font, so
  // the check does not depend on the font metrics of the machine.
  RECT units{0, 0, 181, 133}, client{};
  MapDialogRect(dlg, &units);
  GetClientRect(dlg, &client);
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
  SetText(dlg, IDC_MSG_HOST, "ADMIN-PC");
  EXPECT_EQ(Save(), 1);
  std::string written = BodyBytes();
  EXPECT_EQ(written, kDefaultBodyText);
  EXPECT_EQ(written.find('\0'), std::string::npos);
  // sizeof counts the terminating NUL, which must not reach the file.
  EXPECT_EQ(written.size(), sizeof kDefaultBodyText - 1);
  EXPECT_EQ(Key("MsgHost"), "ADMIN-PC");
  EXPECT_EQ(ReadFileBytes(WindowsPath(kIniFile)), "[Kestrelon]\r\nMsgHost=ADMIN-PC\r\n");
}

TEST_F(MessageSettingsDialogTest, TypingStopsAtTheLimits) {
  Open();
  EXPECT_EQ(SendMessageA(Item(dlg, IDC_MSG_HOST), EM_GETLIMITTEXT, 0, 0), 64);
  EXPECT_EQ(SendMessageA(Item(dlg, IDC_MSG_BODY), EM_GETLIMITTEXT, 0, 0), 300);
  Type(IDC_MSG_HOST, 'h', 70);
  EXPECT_EQ(Text(dlg, IDC_MSG_HOST), std::string(64, 'h'));
  // The default text would use up part of the 300 bytes, so the field is emptied before typing.
  SetText(dlg, IDC_MSG_BODY, "");
  Type(IDC_MSG_BODY, 'b', 310);
  EXPECT_EQ(Text(dlg, IDC_MSG_BODY), std::string(300, 'b'));
  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(BodyBytes(), std::string(300, 'b'));
}

TEST_F(MessageSettingsDialogTest, LongerTextFromTheFileIsKeptUpTo1023Bytes) {
  struct Case {
    std::string stored;
    std::string saved;
  } cases[] = {
      // Longer than typing allows, shorter than the field: kept whole.
      {std::string(500, 'x') + "\r\n" + std::string(400, 'y'),
       std::string(500, 'x') + "\r\n" + std::string(400, 'y')},
      // Beyond 1023 bytes: cut, never inside a double-byte character.
      {"a" + [] { std::string s; for (int i = 0; i < 600; ++i) s += "表"; return s; }(),
       "a" + [] { std::string s; for (int i = 0; i < 511; ++i) s += "表"; return s; }()},
  };
  // The first text is 500 + 2 + 400 = 902 bytes and fits. The second is 1 + 600 * 2 = 1201 bytes;
  // the leading "a" makes 511 whole characters end at exactly 1 + 511 * 2 = 1023.
  for (const Case& c : cases) {
    // SetUp runs once per test, not per case, so the previous case's file is cleared here.
    ResetConfiguration();
    WriteFileBytes(WindowsPath(kMessageBodyFile), c.stored);
    Open();
    EXPECT_EQ(Save(), 1);
    EXPECT_EQ(BodyBytes(), c.saved);
  }
}

TEST_F(MessageSettingsDialogTest, EmptyFieldsAreSavedEmpty) {
  SetIni("MsgHost", "OLD-PC");
  Open();
  EXPECT_EQ(Text(dlg, IDC_MSG_HOST), "OLD-PC");
  SetText(dlg, IDC_MSG_HOST, "");
  SetText(dlg, IDC_MSG_BODY, "");
  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(Key("MsgHost"), "");
  // Checked apart from the content, so that "" below means an empty file and not a missing one.
  EXPECT_TRUE(FileExists(WindowsPath(kMessageBodyFile)));
  EXPECT_EQ(BodyBytes(), "");
}

TEST_F(MessageSettingsDialogTest, CancelLeavesKeyAndFileAsTheyWere) {
  SetIni("MsgHost", "OLD-PC");
  WriteFileBytes(WindowsPath(kMessageBodyFile), "old text");
  Open();
  SetText(dlg, IDC_MSG_HOST, "NEW-PC");
  SetText(dlg, IDC_MSG_BODY, "new text");
  PostClick(dlg, IDCANCEL);
  EXPECT_EQ(run_->WaitResult(), 0);
  EXPECT_EQ(Key("MsgHost"), "OLD-PC");
  EXPECT_EQ(BodyBytes(), "old text");
}

TEST_F(MessageSettingsDialogTest, OpensAtTheTopLeftOfTheMainDialog) {
  ModalRun main([] { return ShowMainSettingsDialog(nullptr); });
  HWND mainDlg = main.WaitWindow("Kestrelon の設定");
  ASSERT_NE(mainDlg, nullptr);
  Click(mainDlg, IDC_MAIN_MSG_SRV);
  // The message dialog is modal inside the main one, so this call must return while that dialog is
  // still open.
  PostClick(mainDlg, IDC_MAIN_MESSAGE_SETUP);
  HWND message = main.WaitWindow(kCaption, mainDlg);
  ASSERT_NE(message, nullptr);
  // The template's 0, 0 is where the dialog's client area starts.
  POINT origin{0, 0}, placed{0, 0};
  ClientToScreen(mainDlg, &origin);
  ClientToScreen(message, &placed);
  EXPECT_EQ(placed.x, origin.x);
  EXPECT_EQ(placed.y, origin.y);
  SetText(message, IDC_MSG_HOST, "ADMIN-PC");
  PostClick(message, IDOK);
  // The nested dialog's result goes to the main dialog, not to the test, so its window is polled
  // until it is gone, for about 5 seconds at most (500 * 10 ms).
  for (int i = 0; i < 500 && IsWindow(message); ++i) Sleep(10);
  // Saved by its own "設定", whatever the main dialog does next.
  PostClick(mainDlg, IDCANCEL);
  EXPECT_EQ(main.WaitResult(), 2);
  EXPECT_EQ(Key("MsgHost"), "ADMIN-PC");
  // The option clicked in the main dialog is dropped by its cancel, while the host and body saved
  // by the nested dialog stay.
  EXPECT_EQ(Key("MsgSrv"), "<absent>");
  EXPECT_EQ(BodyBytes(), kDefaultBodyText);
}
