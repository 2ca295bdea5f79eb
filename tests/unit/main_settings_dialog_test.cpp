// The main settings dialog of the service program, opened for real and
// driven as a user would: fields filled, buttons pressed, boxes answered,
// then the INI file checked.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/choosers.h"
#include "settings_ui/main_dialog.h"
#include "support/dialog_driver.h"
#include "support/seams.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

constexpr char kCaption[] = "Kestrelon の設定";

struct MainDialog {
  ModalRun run{[] { return ShowMainSettingsDialog(nullptr); }};
  HWND dlg = run.WaitWindow(kCaption);
};

using Keys = std::vector<std::pair<const char*, const char*>>;

// The INI file as the profile functions write it from scratch.
std::string IniFile(const Keys& keys) {
  std::string text = "[Kestrelon]\r\n";
  for (const auto& key : keys) text += std::string(key.first) + "=" + key.second + "\r\n";
  return text;
}

std::string IniBytes() { return ReadFileBytes(WindowsPath(kIniFile)); }

std::string Key(const char* name) {
  char value[kTextCap];
  ReadIniText(name, "<absent>", value, sizeof value);
  return value;
}

class MainSettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConfiguration(); }
  void TearDown() override { ResetConfiguration(); }

  Seams seams;
};

}  // namespace

TEST_F(MainSettingsDialogTest, OpensWithItsDefaultsAndWritesNothingOnCancel) {
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  struct Field {
    int id;
    const char* text;
  } fields[] = {
      {IDC_MAIN_HOSTS, ""},         {IDC_MAIN_INTERVAL, "60"},   {IDC_MAIN_TIMEOUT, "1000"},
      {IDC_MAIN_RETRY, "4"},        {IDC_MAIN_LOG_FILE, ""},     {IDC_MAIN_EXEC_FILE, ""},
      {IDC_MAIN_START_HOUR, "0"},   {IDC_MAIN_START_MINUTE, "0"}, {IDC_MAIN_END_HOUR, "0"},
      {IDC_MAIN_END_MINUTE, "0"},   {IDC_MAIN_THUMB_HOUR, ""},   {IDC_MAIN_THUMB_MINUTE, ""},
  };
  for (const Field& f : fields) EXPECT_EQ(Text(m.dlg, f.id), f.text) << "field " << f.id;
  for (int id : {IDC_MAIN_SEND_MAIL, IDC_MAIN_MSG_BOX, IDC_MAIN_ERR_MSG, IDC_MAIN_MSG_SRV,
                 IDC_MAIN_EXEC, IDC_MAIN_LOG, IDC_MAIN_ERR_LOG, IDC_MAIN_FORBIDDEN_TIMES,
                 IDC_MAIN_CHECK_TIMES})
    EXPECT_FALSE(Checked(m.dlg, id)) << "check box " << id;
  EXPECT_TRUE(Checked(m.dlg, IDC_MAIN_ALL_TIMES));
  // Everything that depends on an unchecked box or on a time window is off.
  for (int id : {IDC_MAIN_MAIL_SETUP, IDC_MAIN_ERR_MSG, IDC_MAIN_MESSAGE_SETUP, IDC_MAIN_EXEC_FILE,
                 IDC_MAIN_EXEC_BROWSE, IDC_MAIN_LOG_FILE, IDC_MAIN_LOG_BROWSE, IDC_MAIN_ERR_LOG,
                 IDC_MAIN_START_HOUR, IDC_MAIN_START_MINUTE, IDC_MAIN_END_HOUR,
                 IDC_MAIN_END_MINUTE, IDC_MAIN_THUMB_HOUR, IDC_MAIN_THUMB_MINUTE, IDC_MAIN_SLIDER,
                 IDC_MAIN_WEBHOOK_URL, IDC_MAIN_WEBHOOK_BODY, IDC_MAIN_WEBHOOK_TEST})
    EXPECT_FALSE(Enabled(m.dlg, id)) << "control " << id;
  EXPECT_FALSE(Checked(m.dlg, IDC_MAIN_WEBHOOK));
  HWND slider = Item(m.dlg, IDC_MAIN_SLIDER);
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), 0);
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 144);
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(SendMessageA(slider, TBM_GETSELSTART, 0, 0), 0);
  EXPECT_EQ(SendMessageA(slider, TBM_GETSELEND, 0, 0), 144);
  struct Spin {
    int id, buddy, low, high;
  } spins[] = {{IDC_MAIN_INTERVAL_SPIN, IDC_MAIN_INTERVAL, 1, 3600},
               {IDC_MAIN_TIMEOUT_SPIN, IDC_MAIN_TIMEOUT, 100, 99999},
               {IDC_MAIN_RETRY_SPIN, IDC_MAIN_RETRY, 0, 99}};
  for (const Spin& s : spins) {
    int low = -1, high = -1;
    SendMessageA(Item(m.dlg, s.id), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low),
                 reinterpret_cast<LPARAM>(&high));
    EXPECT_EQ(low, s.low) << "spin " << s.id;
    EXPECT_EQ(high, s.high) << "spin " << s.id;
    // Each spin is the buddy of the field just before it.
    HWND buddy = reinterpret_cast<HWND>(SendMessageA(Item(m.dlg, s.id), UDM_GETBUDDY, 0, 0));
    EXPECT_EQ(GetDlgCtrlID(buddy), s.buddy);
  }
  ExpectTooltips(m.run, m.dlg,
                 {{IDC_MAIN_INTERVAL, IDS_TIP_INTERVAL}, {IDC_MAIN_HOSTS, IDS_TIP_HOSTS},
                  {IDC_MAIN_TIMEOUT, IDS_TIP_TIMEOUT},   {IDC_MAIN_RETRY, IDS_TIP_RETRY},
                  {IDC_MAIN_SEND_MAIL, IDS_TIP_SEND_MAIL}, {IDC_MAIN_MSG_BOX, IDS_TIP_MSG_BOX},
                  {IDC_MAIN_MSG_SRV, IDS_TIP_MSG_SRV},   {IDC_MAIN_LOG, IDS_TIP_LOG},
                  {IDC_MAIN_WEBHOOK, IDS_TIP_WEBHOOK},   {IDC_MAIN_WEBHOOK_URL, IDS_TIP_WEBHOOK_URL},
                  {IDC_MAIN_WEBHOOK_BODY, IDS_TIP_WEBHOOK_BODY},
                  {IDC_MAIN_WEBHOOK_TEST, IDS_TIP_WEBHOOK_TEST}});

  SetText(m.dlg, IDC_MAIN_HOSTS, "typed but cancelled");
  PostClick(m.dlg, IDCANCEL);
  EXPECT_EQ(m.run.WaitResult(), 2);
  EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
}

TEST_F(MainSettingsDialogTest, ShowsWhatIsStored) {
  Keys stored = {{"HostName", "a b"},     {"CheckCount", "30"},          {"TimeOut", "500"},
                 {"Retry", "2"},          {"SendMail", "1"},             {"MsgBox", "1"},
                 {"ErrMsg", "1"},         {"MsgSrv", "1"},               {"Exec", "1"},
                 {"ExecFile", "C:\\x.exe"}, {"Log", "1"},                {"ErrLog", "1"},
                 {"LogFileName", "C:\\l.log"}, {"SetTime", "2"},         {"Time-H1", "9"},
                 {"Time-M1", "35"},       {"Time-H2", "17"},             {"Time-M2", "59"}};
  for (const auto& key : stored) SetIni(key.first, key.second);
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_HOSTS), "a b");
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_INTERVAL), "30");
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_TIMEOUT), "500");
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_RETRY), "2");
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_EXEC_FILE), "C:\\x.exe");
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_LOG_FILE), "C:\\l.log");
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_START_MINUTE), "35");
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_END_HOUR), "17");
  for (int id : {IDC_MAIN_SEND_MAIL, IDC_MAIN_MSG_BOX, IDC_MAIN_ERR_MSG, IDC_MAIN_MSG_SRV,
                 IDC_MAIN_EXEC, IDC_MAIN_LOG, IDC_MAIN_ERR_LOG, IDC_MAIN_CHECK_TIMES})
    EXPECT_TRUE(Checked(m.dlg, id)) << "check box " << id;
  for (int id : {IDC_MAIN_MAIL_SETUP, IDC_MAIN_ERR_MSG, IDC_MAIN_MESSAGE_SETUP, IDC_MAIN_EXEC_FILE,
                 IDC_MAIN_EXEC_BROWSE, IDC_MAIN_LOG_FILE, IDC_MAIN_LOG_BROWSE, IDC_MAIN_ERR_LOG,
                 IDC_MAIN_START_HOUR, IDC_MAIN_END_MINUTE, IDC_MAIN_THUMB_HOUR, IDC_MAIN_SLIDER})
    EXPECT_TRUE(Enabled(m.dlg, id)) << "control " << id;
  // 9:35 falls on the 9:30 step, 17:59 on 17:50.
  HWND slider = Item(m.dlg, IDC_MAIN_SLIDER);
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 57);
  EXPECT_EQ(SendMessageA(slider, TBM_GETSELSTART, 0, 0), 57);
  EXPECT_EQ(SendMessageA(slider, TBM_GETSELEND, 0, 0), 107);
}

TEST_F(MainSettingsDialogTest, TemplateOrderClassesAndSize) {
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  const int S = 0xFFFF;  // a label without an id
  std::vector<int> order = {
      S,    1002, S,    S,    1001, 1301, S,    S,    1003, 1302, S,    S,    1004, 1303,
      S,    S,    1201, 1101, 1202, 2009, 1203, 1103, 2012, 1006, 1104, S,    1204, 2010,
      S,    1005, 1102, S,    2006, 2007, 2008, 1010, S,    1012, S,    1011, S,    1013,
      S,    1500, 1502, 1504, 1506, 1508, 1510, 1512, 2001, 1014, S,    1015, S,    S,
      1205, S,    1016, 1105, 1106, 1,    2,    S};
  EXPECT_EQ(ChildIds(m.dlg), order);
  EXPECT_EQ(ClassOf(m.dlg, IDC_MAIN_INTERVAL_SPIN), "msctls_updown32");
  EXPECT_EQ(ClassOf(m.dlg, IDC_MAIN_SLIDER), "msctls_trackbar32");
  for (int id : {IDC_MAIN_INTERVAL, IDC_MAIN_TIMEOUT, IDC_MAIN_RETRY, IDC_MAIN_START_HOUR,
                 IDC_MAIN_THUMB_MINUTE})
    EXPECT_EQ(StyleOf(m.dlg, id) & (ES_NUMBER | ES_RIGHT), ES_NUMBER | ES_RIGHT) << id;
  for (int id : {IDC_MAIN_START_HOUR, IDC_MAIN_START_MINUTE, IDC_MAIN_END_HOUR,
                 IDC_MAIN_END_MINUTE}) {
    EXPECT_EQ(StyleOf(m.dlg, id) & (ES_READONLY | WS_TABSTOP), 0) << id;
  }
  EXPECT_EQ(StyleOf(m.dlg, IDC_MAIN_THUMB_HOUR) & ES_READONLY, ES_READONLY);
  const LONG spin = UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS |
                    UDS_NOTHOUSANDS;
  EXPECT_EQ(StyleOf(m.dlg, IDC_MAIN_RETRY_SPIN) & spin, spin);
  const LONG track = TBS_AUTOTICKS | TBS_TOP | TBS_NOTICKS | TBS_ENABLESELRANGE;
  EXPECT_EQ(StyleOf(m.dlg, IDC_MAIN_SLIDER) & track, track);
  EXPECT_EQ(GetWindowLongA(m.dlg, GWL_STYLE) & DS_MODALFRAME, DS_MODALFRAME);
  RECT units{0, 0, 399, 240}, client{};
  MapDialogRect(m.dlg, &units);
  GetClientRect(m.dlg, &client);
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
}

TEST_F(MainSettingsDialogTest, HostFieldIsSplitJoinedAndLimitedToTen) {
  struct Case {
    const char* typed;
    const char* saved;    // nullptr: refused
    const char* refusal;
  } cases[] = {
      {"a, b;;c  d", "a b c d", nullptr},
      {",,host;", "host", nullptr},
      {"h1,h2,h3,h4,h5,h6,h7,h8,h9,h10", "h1 h2 h3 h4 h5 h6 h7 h8 h9 h10", nullptr},
      {"h1 h2 h3 h4 h5 h6 h7 h8 h9 h10 h11", nullptr, "ホストの指定件数が多すぎます"},
      {"ｻｰﾊﾞ;表示", "ｻｰﾊﾞ 表示", nullptr},
      {"", nullptr, "サーバ名が未指定です"},
      // Separators only name no host at all.
      {" , ;", nullptr, "サーバ名が未指定です"},
      // IPv6 and TCP entries are kept as written; a bad one is named.
      {"files:445, [2001:db8::5]:3389;fe80::1", "files:445 [2001:db8::5]:3389 fe80::1", nullptr},
      {"gw [2001:db8::5 files:445", nullptr,
       "ホストの指定が正しくありません\n[2001:db8::5 : [ を閉じる ] がありません"},
      {"gw files:65536", nullptr,
       "ホストの指定が正しくありません\nfiles:65536 : ポート番号は 1 から 65535 です (65535 を超えています)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ResetConfiguration();
    MainDialog m;
    ASSERT_NE(m.dlg, nullptr);
    SetText(m.dlg, IDC_MAIN_HOSTS, c.typed);
    Outcome outcome = Press(m.run, m.dlg, IDOK, kCaption);
    if (c.saved) {
      EXPECT_TRUE(outcome.closed);
      EXPECT_EQ(m.run.WaitResult(), 2);
      EXPECT_EQ(Key("HostName"), c.saved);
    } else {
      EXPECT_EQ(outcome.box.text, c.refusal);
      EXPECT_EQ(m.run.Focus(), Item(m.dlg, IDC_MAIN_HOSTS));
      EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
    }
  }
}

TEST_F(MainSettingsDialogTest, NumbersAreCheckedAgainstTheirRanges) {
  struct Case {
    int field;
    const char* typed;
    const char* key;      // written as typed when accepted
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {IDC_MAIN_INTERVAL, "0", "CheckCount", "チェック間隔の値が不正です"},
      {IDC_MAIN_INTERVAL, "", "CheckCount", "チェック間隔の値が不正です"},
      {IDC_MAIN_INTERVAL, "3601", "CheckCount", "チェック間隔の値が不正です"},
      {IDC_MAIN_INTERVAL, "1", "CheckCount", nullptr},
      {IDC_MAIN_INTERVAL, "3600", "CheckCount", nullptr},
      {IDC_MAIN_TIMEOUT, "99", "TimeOut", "タイムアウトの値が不正です"},
      {IDC_MAIN_TIMEOUT, "100000", "TimeOut", "タイムアウトの値が不正です"},
      {IDC_MAIN_TIMEOUT, "100", "TimeOut", nullptr},
      {IDC_MAIN_TIMEOUT, "99999", "TimeOut", nullptr},
      {IDC_MAIN_RETRY, "100", "Retry", "リトライの回数が不正です"},
      {IDC_MAIN_RETRY, "0", "Retry", nullptr},
      {IDC_MAIN_RETRY, "99", "Retry", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.typed);
    ResetConfiguration();
    MainDialog m;
    ASSERT_NE(m.dlg, nullptr);
    SetText(m.dlg, IDC_MAIN_HOSTS, "host");
    SetText(m.dlg, c.field, c.typed);
    Outcome outcome = Press(m.run, m.dlg, IDOK, kCaption);
    if (c.refusal) {
      EXPECT_EQ(outcome.box.text, c.refusal);
      EXPECT_EQ(m.run.Focus(), Item(m.dlg, c.field));
      EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
    } else {
      EXPECT_TRUE(outcome.closed);
      EXPECT_EQ(Key(c.key), c.typed);
    }
  }
}

TEST_F(MainSettingsDialogTest, WritesEveryKeyInItsOrder) {
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  SetText(m.dlg, IDC_MAIN_HOSTS, "192.168.1.1; printer");
  SetText(m.dlg, IDC_MAIN_INTERVAL, "120");
  SetText(m.dlg, IDC_MAIN_TIMEOUT, "2000");
  SetText(m.dlg, IDC_MAIN_RETRY, "3");
  Click(m.dlg, IDC_MAIN_MSG_BOX);
  EXPECT_TRUE(Enabled(m.dlg, IDC_MAIN_ERR_MSG));
  Click(m.dlg, IDC_MAIN_ERR_MSG);
  Click(m.dlg, IDC_MAIN_MSG_SRV);
  EXPECT_TRUE(Enabled(m.dlg, IDC_MAIN_MESSAGE_SETUP));
  Click(m.dlg, IDC_MAIN_LOG);
  EXPECT_TRUE(Enabled(m.dlg, IDC_MAIN_LOG_FILE));
  EXPECT_TRUE(Enabled(m.dlg, IDC_MAIN_LOG_BROWSE));
  SetText(m.dlg, IDC_MAIN_LOG_FILE, "C:\\logs\\kestrelon.log");
  Click(m.dlg, IDC_MAIN_ERR_LOG);
  Click(m.dlg, IDC_MAIN_EXEC);
  EXPECT_TRUE(Enabled(m.dlg, IDC_MAIN_EXEC_FILE));
  EXPECT_TRUE(Enabled(m.dlg, IDC_MAIN_EXEC_BROWSE));
  SetText(m.dlg, IDC_MAIN_EXEC_FILE, "C:\\tools\\alert.exe");
  Click(m.dlg, IDC_MAIN_CHECK_TIMES);
  EXPECT_TRUE(Enabled(m.dlg, IDC_MAIN_SLIDER));
  SetText(m.dlg, IDC_MAIN_START_HOUR, "8");
  SetText(m.dlg, IDC_MAIN_START_MINUTE, "0");
  SetText(m.dlg, IDC_MAIN_END_HOUR, "17");
  SetText(m.dlg, IDC_MAIN_END_MINUTE, "30");
  Outcome outcome = Press(m.run, m.dlg, IDOK, kCaption);
  ASSERT_TRUE(outcome.closed) << outcome.box.text;
  EXPECT_EQ(m.run.WaitResult(), 2);
  EXPECT_EQ(IniBytes(), IniFile({{"HostName", "192.168.1.1 printer"},
                                 {"CheckCount", "120"},
                                 {"TimeOut", "2000"},
                                 {"Retry", "3"},
                                 {"SendMail", "0"},
                                 {"MsgBox", "1"},
                                 {"MsgSrv", "1"},
                                 {"Log", "1"},
                                 {"LogFileName", "C:\\logs\\kestrelon.log"},
                                 {"SetTime", "2"},
                                 {"Time-H1", "8"},
                                 {"Time-H2", "17"},
                                 {"Time-M1", "0"},
                                 {"Time-M2", "30"},
                                 {"SysErrMail", "0"},
                                 {"ErrMsg", "1"},
                                 {"ErrLog", "1"},
                                 {"Exec", "1"},
                                 {"ExecFile", "C:\\tools\\alert.exe"}}));
}

TEST_F(MainSettingsDialogTest, SwitchedOnNoticesNeedTheirFileNames) {
  struct Case {
    int box;
    int field;
    const char* refusal;
  } cases[] = {
      {IDC_MAIN_EXEC, IDC_MAIN_EXEC_FILE, "実行ファイル名を指定してください"},
      {IDC_MAIN_LOG, IDC_MAIN_LOG_FILE, "ログファイル名を指定してください"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ResetConfiguration();
    MainDialog m;
    ASSERT_NE(m.dlg, nullptr);
    SetText(m.dlg, IDC_MAIN_HOSTS, "host");
    Click(m.dlg, c.box);
    Outcome outcome = Press(m.run, m.dlg, IDOK, kCaption);
    EXPECT_EQ(outcome.box.text, c.refusal);
    EXPECT_EQ(m.run.Focus(), Item(m.dlg, c.field));
    EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
  }
}

TEST_F(MainSettingsDialogTest, MailNeedsSavedMailSettingsFirst) {
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  SetText(m.dlg, IDC_MAIN_HOSTS, "host");
  Click(m.dlg, IDC_MAIN_SEND_MAIL);
  ASSERT_TRUE(Enabled(m.dlg, IDC_MAIN_MAIL_SETUP));
  Outcome refused = Press(m.run, m.dlg, IDOK, kCaption);
  EXPECT_EQ(refused.box.text, "メールの設定を行ってください");
  EXPECT_EQ(m.run.Focus(), Item(m.dlg, IDC_MAIN_MAIL_SETUP));

  PostClick(m.dlg, IDC_MAIN_MAIL_SETUP);
  HWND mail = m.run.WaitWindow("メール設定", m.dlg);
  ASSERT_NE(mail, nullptr);
  SetText(mail, IDC_MAIL_TO1, "admin@example.jp");
  SetText(mail, IDC_MAIL_FROM, "kestrelon@example.jp");
  SetText(mail, IDC_MAIL_SMTP_SERVER, "127.0.0.1");
  ASSERT_TRUE(Press(m.run, mail, IDOK, "メールの送信").closed);
  EXPECT_EQ(Key("PopPort"), "110");

  ASSERT_TRUE(Press(m.run, m.dlg, IDOK, kCaption).closed);
  EXPECT_EQ(Key("SendMail"), "1");
  EXPECT_EQ(Key("HostName"), "host");
}

TEST_F(MainSettingsDialogTest, SysErrMailIsKeptOnlyWhileMailIsOn) {
  struct Case {
    const char* stored;
    bool sendMail;
    const char* saved;
  } cases[] = {{"1", true, "1"}, {"1", false, "0"}, {"0", true, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stored ") + c.stored + (c.sendMail ? " with mail" : " without"));
    ResetConfiguration();
    SetIni("SysErrMail", c.stored);
    SetIni("PopPort", "110");
    SetIni("SendMail", c.sendMail ? "1" : "0");
    MainDialog m;
    ASSERT_NE(m.dlg, nullptr);
    SetText(m.dlg, IDC_MAIN_HOSTS, "host");
    ASSERT_TRUE(Press(m.run, m.dlg, IDOK, kCaption).closed);
    EXPECT_EQ(Key("SysErrMail"), c.saved);
  }
}

TEST_F(MainSettingsDialogTest, TimeWindowMustLieWithinOneDay) {
  struct Case {
    int mode;
    const char *h1, *m1, *h2, *m2;
    bool accepted;
  } cases[] = {
      {IDC_MAIN_CHECK_TIMES, "8", "0", "17", "30", true},
      {IDC_MAIN_CHECK_TIMES, "9", "0", "9", "10", true},
      {IDC_MAIN_CHECK_TIMES, "17", "0", "8", "0", false},
      {IDC_MAIN_CHECK_TIMES, "9", "0", "9", "0", false},
      {IDC_MAIN_CHECK_TIMES, "9", "0", "9", "60", false},
      {IDC_MAIN_CHECK_TIMES, "24", "0", "24", "10", false},
      {IDC_MAIN_FORBIDDEN_TIMES, "12", "0", "12", "30", true},
      {IDC_MAIN_FORBIDDEN_TIMES, "23", "0", "1", "0", false},
      // With "all times" the fields are not looked at.
      {IDC_MAIN_ALL_TIMES, "17", "0", "8", "99", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.h1 + ":" + c.m1 + "-" + c.h2 + ":" + c.m2);
    ResetConfiguration();
    SetIni("SetTime", "2");  // so the time fields take input
    MainDialog m;
    ASSERT_NE(m.dlg, nullptr);
    SetText(m.dlg, IDC_MAIN_HOSTS, "host");
    SetText(m.dlg, IDC_MAIN_START_HOUR, c.h1);
    SetText(m.dlg, IDC_MAIN_START_MINUTE, c.m1);
    SetText(m.dlg, IDC_MAIN_END_HOUR, c.h2);
    SetText(m.dlg, IDC_MAIN_END_MINUTE, c.m2);
    Click(m.dlg, c.mode);
    Outcome outcome = Press(m.run, m.dlg, IDOK, kCaption);
    if (c.accepted) {
      EXPECT_TRUE(outcome.closed) << outcome.box.text;
      EXPECT_EQ(Key("SetTime"), std::to_string(c.mode - IDC_MAIN_ALL_TIMES));
      EXPECT_EQ(Key("Time-H1"), c.h1);
      EXPECT_EQ(Key("Time-M2"), c.m2);
    } else {
      EXPECT_EQ(outcome.box.text, "時間指定が不正です");
      EXPECT_EQ(m.run.Focus(), Item(m.dlg, IDC_MAIN_SLIDER));
      EXPECT_EQ(Key("HostName"), "<absent>");  // nothing written
    }
  }
}

TEST_F(MainSettingsDialogTest, LogFileNameIsCompletedWhenTheFieldLosesFocus) {
  struct Case {
    const char* typed;
    const char* completed;
  } cases[] = {
      {"", "Kestrelon.Log"},
      {"report", "report.Log"},
      {"C:\\logs.d\\report", "C:\\logs.d\\report"},
      {"C:\\logs\\kestrelon.txt", "C:\\logs\\kestrelon.txt"},
  };
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  Click(m.dlg, IDC_MAIN_LOG);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    FocusControl(m.dlg, IDC_MAIN_LOG_FILE);
    SetText(m.dlg, IDC_MAIN_LOG_FILE, c.typed);
    FocusControl(m.dlg, IDC_MAIN_HOSTS);
    EXPECT_EQ(Text(m.dlg, IDC_MAIN_LOG_FILE), c.completed);
  }
}

TEST_F(MainSettingsDialogTest, CancelAfterTheMailDialogSavedKeepsOnlyTheMailSettings) {
  SetIni("HostName", "old");
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  SetText(m.dlg, IDC_MAIN_HOSTS, "new");
  Click(m.dlg, IDC_MAIN_SEND_MAIL);
  PostClick(m.dlg, IDC_MAIN_MAIL_SETUP);
  HWND mail = m.run.WaitWindow("メール設定", m.dlg);
  ASSERT_NE(mail, nullptr);
  SetText(mail, IDC_MAIL_TO1, "admin@example.jp");
  SetText(mail, IDC_MAIL_FROM, "kestrelon@example.jp");
  SetText(mail, IDC_MAIL_SMTP_SERVER, "mail.example.jp");
  ASSERT_TRUE(Press(m.run, mail, IDOK, "メールの送信").closed);
  PostClick(m.dlg, IDCANCEL);
  EXPECT_EQ(m.run.WaitResult(), 2);
  EXPECT_EQ(Key("HostName"), "old");
  EXPECT_EQ(Key("SendMail"), "<absent>");
  EXPECT_EQ(Key("SmtpSrv"), "mail.example.jp");
  EXPECT_TRUE(FileExists(WindowsPath(kMailBodyFile)));
}

// ---- The choosers, answered through their seams ------------------------------

namespace {

struct FolderAnswer {
  std::string path;        // "" with special: the answer is that folder
  int special = -1;        // a shell folder outside the file system
  bool cancel = false;
} folderAnswer;

struct SeenBrowseInfo {
  HWND owner;
  std::string title;
  UINT flags;
  bool root, displayName, callback;
} seenBrowse;

PIDLIST_ABSOLUTE FakeBrowseForFolder(LPBROWSEINFOA info) {
  seenBrowse = {info->hwndOwner, info->lpszTitle ? info->lpszTitle : "", info->ulFlags,
                info->pidlRoot != nullptr, info->pszDisplayName != nullptr,
                info->lpfn != nullptr};
  if (folderAnswer.cancel) return nullptr;
  if (folderAnswer.special >= 0) {
    PIDLIST_ABSOLUTE item = nullptr;
    SHGetSpecialFolderLocation(nullptr, folderAnswer.special, &item);
    return item;
  }
  return ILCreateFromPathA(folderAnswer.path.c_str());
}

}  // namespace

TEST_F(MainSettingsDialogTest, LogFolderChooserFormsTheFileName) {
  std::string kanji = FreshTempDir("folder") + "\\表";  // 0x95 0x5C: ends in a backslash byte
  ASSERT_TRUE(CreateDirectoryA(kanji.c_str(), nullptr));
  struct Case {
    FolderAnswer answer;
    std::string field;
  } cases[] = {
      {{"C:\\", -1, false}, "C:\\Kestrelon.log"},
      {{"C:\\windows", -1, false}, "C:\\windows\\Kestrelon.log"},
      {{kanji, -1, false}, kanji + "\\Kestrelon.log"},
      {{"", -1, true}, "keep.log"},
      {{"", CSIDL_DRIVES, false}, "keep.log"},  // "My Computer" has no path
  };
  seams.Install(BrowseForFolder, FakeBrowseForFolder);
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  Click(m.dlg, IDC_MAIN_LOG);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    SetText(m.dlg, IDC_MAIN_LOG_FILE, "keep.log");
    folderAnswer = c.answer;
    Click(m.dlg, IDC_MAIN_LOG_BROWSE);
    EXPECT_EQ(Text(m.dlg, IDC_MAIN_LOG_FILE), c.field);
  }
  EXPECT_EQ(seenBrowse.owner, m.dlg);
  EXPECT_EQ(seenBrowse.title, "フォルダを指定してください");
  EXPECT_EQ(seenBrowse.flags, static_cast<UINT>(BIF_RETURNONLYFSDIRS));
  EXPECT_FALSE(seenBrowse.root || seenBrowse.displayName || seenBrowse.callback);
  RemoveDirectoryA(kanji.c_str());
}

namespace {

struct SeenOpenFile {
  DWORD size;
  HWND owner;
  std::string filter;
  DWORD filterIndex;
  DWORD maxFile;
  std::string initialFile, title, defaultExtension;
  DWORD flags;
} seenOpen;
const char* fileAnswer = nullptr;  // nullptr: cancel

BOOL FakeOpenFileName(LPOPENFILENAMEA record) {
  const char* end = record->lpstrFilter;
  while (*end) end += std::strlen(end) + 1;  // the list ends with an empty string
  seenOpen = {record->lStructSize,
              record->hwndOwner,
              std::string(record->lpstrFilter, end + 1),
              record->nFilterIndex,
              record->nMaxFile,
              record->lpstrFile,
              record->lpstrTitle,
              record->lpstrDefExt,
              record->Flags};
  if (fileAnswer == nullptr) return FALSE;
  std::strcpy(record->lpstrFile, fileAnswer);
  return TRUE;
}

}  // namespace

TEST_F(MainSettingsDialogTest, ProgramChooserSetsTheChosenFile) {
  seams.Install(OpenFileName, FakeOpenFileName);
  SetIni("Exec", "1");
  SetIni("ExecFile", "C:\\old.exe");
  MainDialog m;
  ASSERT_NE(m.dlg, nullptr);
  fileAnswer = nullptr;
  Click(m.dlg, IDC_MAIN_EXEC_BROWSE);
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_EXEC_FILE), "C:\\old.exe");
  fileAnswer = "C:\\tools\\alert.nem";
  Click(m.dlg, IDC_MAIN_EXEC_BROWSE);
  EXPECT_EQ(Text(m.dlg, IDC_MAIN_EXEC_FILE), "C:\\tools\\alert.nem");

  EXPECT_EQ(seenOpen.size, static_cast<DWORD>(OPENFILENAME_SIZE_VERSION_400A));
  EXPECT_EQ(seenOpen.owner, m.dlg);
  const char filter[] = "実行ファイル(*.exe)\0*.exe\0すべてのファイル(*.*)\0*.*\0";
  EXPECT_EQ(seenOpen.filter, std::string(filter, sizeof filter));
  EXPECT_EQ(seenOpen.filterIndex, 1u);
  EXPECT_EQ(seenOpen.maxFile, 1024u);
  EXPECT_EQ(seenOpen.initialFile, "");
  EXPECT_EQ(seenOpen.title, "比較読込");
  EXPECT_EQ(seenOpen.defaultExtension, "nem");
  EXPECT_EQ(seenOpen.flags, 0x1804u);
}

TEST(ServiceStringTable, TooltipTexts) {
  struct Case {
    int id;
    const char* text;  // nullptr: not in this program
  } cases[] = {
      {1001, "SMTP サーバの名前か IP アドレスを入力してください"},
      {1002, "SMTP のポート番号を入力してください\n未指定(0)にすると自動取得されます"},
      {1003, "ユーザ ID を入力してください"},
      {1004, "パスワードを入力してください"},
      {1005, "POP サーバの名前か IP アドレスを入力してください"},
      {1006, "POP のポート番号を入力してください\n未指定(0)にすると自動取得されます"},
      {1051, "メールの送信先を入力してください\nメールの送信先は最大3件まで指定できます"},
      {1052, "メールのタイトルを入力してください\n%host% はホスト名、%date% は日付、%time% は時刻に"
             "置き換わります"},
      {1053, "メールの内容を入力してください\n%host% はホスト名、%date% は日付、%time% は時刻に"
             "置き換わります"},
      {1054, "メールの発信者のアドレスを指定してください"},
      {1055, "メールの送信先を入力してください\nメールの送信先は最大3件まで指定できます"},
      {1057, "メールの送信先を入力してください\nメールの送信先は最大3件まで指定できます"},
      {1101, "現在の設定でメールを送信します"},
      {1102, "ホストへのチェック間隔を秒単位で入力してください"},
      {1103, "チェックするホストの名前を入力してください\nカンマ( , )もしくはスペースで区切ることで"
             "複数ホストが指定できます\n"
             "書式: 名前または IPv4 アドレス (ICMP エコー)、IPv6 アドレス (fe80::1 または [2001:db8::5])\n"
             ":ポート番号 を付けると TCP 接続で確かめます (files.example.lan:445、[2001:db8::5]:3389)"},
      {1104, "PING がタイムアウトになるまでの時間を\nミリ秒単位で入力してください"},
      {1105, "PING が失敗した場合に再試行を行う場合は\nその回数を入力してください"},
      {1201, "エラー発生時にメールを送信します\nメールの詳細は右のボタンで設定してください"},
      {1202, "エラー発生時にダイアログボックスを表示します\nOKボタンを押すまでチェックは行われ無く"
             "なります"},
      {1203, "エラー発生時に他のPCにメッセージを送信します\n詳細は右のボタンで設定してください"},
      {1204, "指定したファイルにログを保存します"},
      {2000, "SMTP への接続方法を指定します"},
      {2010, "システムエラーをメールで通知します\n(メール送信エラーは通知されません)"},
      {2011, "Kestrelon サービスの起動時にメールで通知されます"},
  };
  for (const Case& c : cases) {
    char text[1024] = "";
    LoadStringA(GetModuleHandleA(nullptr), c.id, text, sizeof text);
    EXPECT_STREQ(text, c.text) << "string " << c.id;
  }
  // The service program has no tray menu.
  EXPECT_EQ(LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDM_TRAY_MENU)), nullptr);
}

// ---- The webhook group ------------------------------------------------------

// With the webhook on, the URL must be one the client would post to; the
// reason never quotes it, the focus goes to it and nothing is written.
// With the webhook off, what is typed is kept as it is.
TEST_F(MainSettingsDialogTest, WebhookUrlIsCheckedWhenTheWebhookIsOn) {
  struct Case {
    bool on;
    const char* url;
    const char* refusal;  // nullptr: saved
  } cases[] = {
      {true, "", "Webhook の URL を入力してください"},
      {true, "http://hooks.example.com/T0K3N",
       "Webhook URL は https にしてください (http はこのコンピュータ自身 (127.0.0.1, ::1, "
       "localhost) 宛てだけ使えます)"},
      {true, "https://user:T0K3N@hooks.example.com/x",
       "Webhook URL にユーザー名やパスワードは書けません"},
      {true, "https://hooks.example.com/T0K3N x", "Webhook URL に空白か制御文字があります"},
      {true, "ftp://hooks.example.com/T0K3N", "Webhook URL は https:// で始めてください"},
      {true, "https://hooks.example.com:70000/T0K3N",
       "Webhook URL のポート番号が正しくありません (1 から 65535)"},
      {true, "https://hooks.example.com/services/T0K3N", nullptr},
      {true, "http://127.0.0.1:8080/T0K3N", nullptr},
      {false, "http://hooks.example.com/T0K3N", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ResetConfiguration();
    MainDialog m;
    ASSERT_NE(m.dlg, nullptr);
    SetText(m.dlg, IDC_MAIN_HOSTS, "host");
    if (c.on) {
      Click(m.dlg, IDC_MAIN_WEBHOOK);
      for (int id : {IDC_MAIN_WEBHOOK_URL, IDC_MAIN_WEBHOOK_BODY, IDC_MAIN_WEBHOOK_TEST})
        EXPECT_TRUE(Enabled(m.dlg, id)) << id;
    }
    SetText(m.dlg, IDC_MAIN_WEBHOOK_URL, c.url);
    Outcome outcome = Press(m.run, m.dlg, IDOK, kCaption);
    if (c.refusal) {
      EXPECT_EQ(outcome.box.text, c.refusal);
      EXPECT_EQ(outcome.box.text.find("T0K3N"), std::string::npos);
      EXPECT_EQ(outcome.box.text.find("hooks.example.com"), std::string::npos);
      EXPECT_EQ(m.run.Focus(), Item(m.dlg, IDC_MAIN_WEBHOOK_URL));
      EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
      PostClick(m.dlg, IDCANCEL);
      m.run.WaitResult();
      continue;
    }
    ASSERT_TRUE(outcome.closed) << outcome.box.text;
    // Off as never set: the key stays out of a file that never had it.
    EXPECT_EQ(Key("Webhook"), c.on ? "1" : "<absent>");
    // Sealed in the secret file, never in the INI file.
    EXPECT_EQ(IniBytes().find("T0K3N"), std::string::npos) << IniBytes();
    EXPECT_EQ(Key("WebhookUrl"), "<absent>");
    EXPECT_EQ(ReadFileBytes(WindowsPath(kSecretFile)).find("T0K3N"), std::string::npos);
    // The dialog shows it again as typed.
    MainDialog again;
    ASSERT_NE(again.dlg, nullptr);
    EXPECT_EQ(Text(again.dlg, IDC_MAIN_WEBHOOK_URL), c.url);
    EXPECT_EQ(Checked(again.dlg, IDC_MAIN_WEBHOOK), c.on);
    EXPECT_EQ(Enabled(again.dlg, IDC_MAIN_WEBHOOK_TEST), c.on);
    PostClick(again.dlg, IDCANCEL);
    again.run.WaitResult();
  }
}

// A stored URL that cannot be unsealed (another machine's, damaged) is
// named when the dialog opens; a save that leaves the field empty keeps
// it, even with the webhook on, as the password fields keep theirs.
TEST_F(MainSettingsDialogTest, AnUnreadableStoredUrlIsNamedAndKept) {
  const std::string damaged = "{KDP2}QUJDREVGR0g=";
  WritePrivateProfileStringA(kIniSection, "WebhookUrl", damaged.c_str(),
                             WindowsPath(kSecretFile).c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, WindowsPath(kSecretFile).c_str());
  SetIni("Webhook", "1");
  MainDialog m;
  HWND box = m.run.WaitWindow(kCaption, nullptr);
  ASSERT_NE(box, nullptr);
  Box warning = AnswerBox(m.run, nullptr, kCaption);
  EXPECT_NE(warning.text.find("WebhookUrl"), std::string::npos) << warning.text;
  HWND dlg = m.run.WaitWindow(kCaption);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(Text(dlg, IDC_MAIN_WEBHOOK_URL), "");
  EXPECT_TRUE(Checked(dlg, IDC_MAIN_WEBHOOK));
  SetText(dlg, IDC_MAIN_HOSTS, "host");
  Outcome outcome = Press(m.run, dlg, IDOK, kCaption);
  ASSERT_TRUE(outcome.closed) << outcome.box.text;
  char stored[kSealedCap];
  GetPrivateProfileStringA(kIniSection, "WebhookUrl", "", stored, sizeof stored,
                           WindowsPath(kSecretFile).c_str());
  EXPECT_EQ(std::string(stored), damaged);
}
