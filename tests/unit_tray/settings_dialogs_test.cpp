// The settings dialogs of the tray edition: one host taken as typed,
// read-only window times set with a 30-minute slider, a window that may
// cross midnight, no program option and no service mail options.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/mail_dialog.h"
#include "settings_ui/main_dialog.h"
#include "settings_ui/message_dialog.h"
#include "support/dialog_driver.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

// Opens the main, mail and message settings dialogs, drives their controls and checks what they
// show and what reaches the INI file. OpenMain runs the main dialog in a ModalRun and keeps its
// window and slider for the test body; Press then clicks a button and tells whether the dialog
// closed or a message box came up. Stored values go in with SetIni before the dialog opens, and
// saved ones are read back with Key or as raw bytes. The configuration outlives a dialog, so the
// fixture resets it around each test, and loops that save reset it for each case.
constexpr char kCaption[] = "Kestrelon の設定";

// The default "<absent>" tells a key that was never written from one saved with an empty value.
std::string Key(const char* name) {
  char value[kTextCap];
  ReadIniText(name, "<absent>", value, sizeof value);
  return value;
}

class TraySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConfiguration(); }
  void TearDown() override { ResetConfiguration(); }

  // The dialog shows the configuration found when it opens, so a test that needs stored values
  // calls SetIni before this.
  void OpenMain() {
    run_.reset(new ModalRun([] { return ShowMainSettingsDialog(nullptr); }));
    dlg = run_->WaitWindow(kCaption);
    ASSERT_NE(dlg, nullptr);
    slider = Item(dlg, IDC_MAIN_SLIDER);
  }

  // Marks a window on the slider as a user does: thumb to the start, Ctrl
  // down, thumb to the end with the mouse, Ctrl up.
  void MarkWindow(int start, int end) {
    // Positions count half hours, so MarkWindow(16, 35) marks 8:00 to 17:30. SendMessage returns
    // after the slider has handled the message, which keeps the five steps in order.
    SendMessageA(slider, TBM_SETPOS, TRUE, start);
    SendMessageA(slider, WM_KEYDOWN, VK_CONTROL, 1);
    SendMessageA(slider, TBM_SETPOS, TRUE, end);
    // TBM_SETPOS sends the dialog no scroll notification, so the mouse move is what lets it notice
    // the new thumb position while Ctrl is still down.
    SendMessageA(slider, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    // The lParam is that of a real key release: repeat count 1, with the previous-state and
    // transition bits set.
    SendMessageA(slider, WM_KEYUP, VK_CONTROL, 0xC0000001);
  }

  // Owns the dialog run. dlg and slider are handles into that run, so those of an earlier loop
  // case are stale once OpenMain has replaced it.
  std::unique_ptr<ModalRun> run_;
  HWND dlg = nullptr;
  HWND slider = nullptr;
};

}  // namespace

TEST_F(TraySettingsTest, MainTemplateHasNoProgramOptionAndReadOnlyTimes) {
  OpenMain();
  // Controls without an id of their own, such as labels, have id -1, which reads as 0xFFFF in 16
  // bits.
  const int S = 0xFFFF;
  std::vector<int> order = {
      S,    1002, S,    S,    1001, 1301, S,    S,    1003, 1302, S,    S,    1004, 1303,
      S,    S,    1201, 1101, 1202, 2009, 1203, 1103, S,    1204, 2010, S,    1005, 1102,
      S,    2006, 2007, 2008, 1010, S,    1012, S,    1011, S,    1013, S,    1500, 1502,
      1504, 1506, 1508, 1510, 1512, 2001, 1014, S,    1015, S,    S,    1205, S,    1016,
      1105, 1106, 1,    2,    S};
  // The whole child list is compared in order, which for a dialog is also the tab order. A control
  // added, removed or moved in the template fails here, and so would a program option.
  EXPECT_EQ(ChildIds(dlg), order);
  for (int id : {IDC_MAIN_START_HOUR, IDC_MAIN_START_MINUTE, IDC_MAIN_END_HOUR,
                 IDC_MAIN_END_MINUTE, IDC_MAIN_THUMB_HOUR})
    EXPECT_EQ(StyleOf(dlg, id) & ES_READONLY, ES_READONLY) << id;
  // TBS_NOTICKS is in the mask but not in the expected value, so the check also proves that this
  // style is off.
  EXPECT_EQ(StyleOf(dlg, IDC_MAIN_SLIDER) & (TBS_AUTOTICKS | TBS_NOTICKS | TBS_ENABLESELRANGE),
            TBS_AUTOTICKS | TBS_ENABLESELRANGE);
  // 24 hours in half-hour steps make 48. With nothing stored, the selection reaches the end of the
  // day.
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 48);
  EXPECT_EQ(SendMessageA(slider, TBM_GETSELEND, 0, 0), 48);
  // The note has no id to look it up by, so it is found as the control right after Cancel, the
  // last S in the order above.
  HWND note = GetWindow(Item(dlg, IDCANCEL), GW_HWNDNEXT);
  EXPECT_EQ(WindowText(note), "保存した設定はすぐに監視に反映されます");
  ExpectTooltips(*run_, dlg,
                 {{IDC_MAIN_INTERVAL, IDS_TIP_INTERVAL}, {IDC_MAIN_HOSTS, IDS_TIP_HOSTS},
                  {IDC_MAIN_TIMEOUT, IDS_TIP_TIMEOUT},   {IDC_MAIN_RETRY, IDS_TIP_RETRY},
                  {IDC_MAIN_SEND_MAIL, IDS_TIP_SEND_MAIL}, {IDC_MAIN_MSG_BOX, IDS_TIP_MSG_BOX},
                  {IDC_MAIN_MSG_SRV, IDS_TIP_MSG_SRV},   {IDC_MAIN_LOG, IDS_TIP_LOG},
                  {IDC_MAIN_WEBHOOK, IDS_TIP_WEBHOOK},   {IDC_MAIN_WEBHOOK_URL, IDS_TIP_WEBHOOK_URL},
                  {IDC_MAIN_WEBHOOK_BODY, IDS_TIP_WEBHOOK_BODY},
                  {IDC_MAIN_WEBHOOK_TEST, IDS_TIP_WEBHOOK_TEST}});
}

TEST_F(TraySettingsTest, MailAndMessageTemplatesPutTheButtonsEarlier) {
  // The dialogs take the settings by reference, so work is declared before each ModalRun and
  // outlives it.
  std::unique_ptr<MonitorSettings> work(new MonitorSettings());
  const int S = 0xFFFF;
  {
    ModalRun run([&] { return ShowMailSettingsDialog(nullptr, *work); });
    HWND mail = run.WaitWindow("メール設定");
    ASSERT_NE(mail, nullptr);
    // OK and Cancel (1 and 2) stand in the middle of the list here, right after 1101, and not near
    // its end as in the main dialog.
    std::vector<int> order = {S,    1054, S,    1051, S,    1055, S, 1057, S, 1052, S,
                              1053, S,    S,    1001, S,    1002, 1301, S, 2000, S, 1003,
                              S,    1004, 1101, 1,    2,    S,    1005, S, 1006, 1302,
                              S,    S,    2002, 2014, S,    1007, S,    1008, S, 2003,
                              S,    2015, S,    1058, S,    1059};
    EXPECT_EQ(ChildIds(mail), order);
    std::vector<std::pair<int, int>> tips;
    // In the mail dialog a tooltip's string id equals the id of its control, so one list serves
    // for both.
    for (int id : {1001, 1002, 1003, 1004, 1005, 1006, 1051, 1052, 1053, 1054, 1055, 1057, 1101,
                   2000, 2002, 2014, 1007, 1008, 2003, 2015, 1058, 1059})
      tips.emplace_back(id, id);
    ExpectTooltips(run, mail, tips);
    PostClick(mail, IDCANCEL);
    // Cancel ends the mail dialog with the button's id, 2, while the message dialog below returns
    // 0 for it.
    EXPECT_EQ(run.WaitResult(), 2);
  }
  {
    ModalRun run([&] { return ShowMessageSettingsDialog(nullptr, *work); });
    HWND message = run.WaitWindow("メッセージ設定");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(ChildIds(message), (std::vector<int>{1, 2, S, IDC_MSG_HOST, S, IDC_MSG_BODY}));
    PostClick(message, IDCANCEL);
    EXPECT_EQ(run.WaitResult(), 0);
  }
}

TEST_F(TraySettingsTest, OneHostIsTakenAsTyped) {
  struct Case {
    const char* typed;
    // nullptr means that the text must be saved; otherwise this is the full text of the box that
    // refuses it. Separators don't split the field: "printer, router" is stored as one value,
    // comma and space included.
    const char* refusal;
  } cases[] = {{"printer, router", nullptr},
               {"ﾌﾟﾘﾝﾀ;表示機", nullptr},
               {"", "サーバ名が未指定です"},
               {"[2001:db8::5]:3389", nullptr},
               {"files:0", "ホストの指定が正しくありません\nfiles:0 : ポート番号は 1 から 65535 です (0 は使えません)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Without a reset for each case, a HostName saved by an earlier one could still be there when
    // Key reads it.
    ResetConfiguration();
    OpenMain();
    SetText(dlg, IDC_MAIN_HOSTS, c.typed);
    Outcome outcome = Press(*run_, dlg, IDOK, kCaption);
    if (c.refusal) {
      EXPECT_EQ(outcome.box.text, c.refusal);
      // After a refusal the dialog stays open with the focus on the field to correct.
      EXPECT_EQ(run_->Focus(), Item(dlg, IDC_MAIN_HOSTS));
    } else {
      EXPECT_TRUE(outcome.closed);
      EXPECT_EQ(Key("HostName"), c.typed);
    }
  }
}

// The service's list may be stored: the field shows the one host watched,
// and the list is rewritten only when the field is edited.
TEST_F(TraySettingsTest, AStoredListShowsItsFirstHostAndStaysUnlessEdited) {
  struct Case {
    // The leading ";" of the first case is skipped for display, and the comma ends the first name,
    // so "fileserver" is shown. The saved value keeps the list byte for byte, separators included.
    const char* stored;
    const char* shown;
    const char* typed;  // nullptr: the field is left as shown
    const char* saved;
  } cases[] = {{";fileserver,10.254.77.9 printer", "fileserver", nullptr, ";fileserver,10.254.77.9 printer"},
               {"fileserver 10.254.77.9", "fileserver", "router", "router"},
               {"fileserver", "fileserver", nullptr, "fileserver"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ResetConfiguration();
    SetIni("HostName", c.stored);
    SetIni("CheckCount", "60");
    OpenMain();
    EXPECT_EQ(Text(dlg, IDC_MAIN_HOSTS), c.shown);
    // An unedited case must not write to the field at all, not even the same text, as the test is
    // about a save without an edit. In the second case "router" replaces both stored hosts, not
    // just the first.
    if (c.typed) SetText(dlg, IDC_MAIN_HOSTS, c.typed);
    Outcome outcome = Press(*run_, dlg, IDOK, kCaption);
    EXPECT_TRUE(outcome.closed) << outcome.box.text;
    EXPECT_EQ(Key("HostName"), c.saved);
  }
}

TEST_F(TraySettingsTest, SliderStepsAreHalfHoursUpTo24) {
  SetIni("SetTime", "1");
  SetIni("Time-H1", "9");
  SetIni("Time-M1", "30");
  SetIni("Time-H2", "9");
  SetIni("Time-M2", "59");
  OpenMain();
  // 9:30 is step 9 * 2 + 1 = 19. The end, 9:59, isn't on a step and is rounded down to 9:30, so it
  // gives 19 too.
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 19);
  EXPECT_EQ(SendMessageA(slider, TBM_GETSELEND, 0, 0), 19);
  struct Case {
    int position;
    const char *hour, *minute;
  } cases[] = {{0, "0", "0"}, {1, "0", "30"}, {47, "23", "30"}, {48, "24", "0"}};
  for (const Case& c : cases) {
    SendMessageA(slider, TBM_SETPOS, TRUE, c.position);
    SendMessageA(slider, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(Text(dlg, IDC_MAIN_THUMB_HOUR), c.hour) << c.position;
    EXPECT_EQ(Text(dlg, IDC_MAIN_THUMB_MINUTE), c.minute) << c.position;
  }
}

TEST_F(TraySettingsTest, OnlyAnEmptyWindowIsRefused) {
  struct Case {
    // The radio button to click before the window is marked, as both kinds of window follow the
    // same rule.
    int mode;
    int start, end;
    // nullptr in h1 marks a window that must be refused. Start 44 is 22:00 and end 12 is 6:00, so
    // an end before the start is accepted and saved as it is; equal ends, 18 and 18, are refused.
    const char *h1, *m1, *h2, *m2;  // as saved
  } cases[] = {
      {IDC_MAIN_CHECK_TIMES, 44, 12, "22", "0", "6", "0"},  // across midnight
      {IDC_MAIN_FORBIDDEN_TIMES, 0, 48, "0", "0", "24", "0"},
      {IDC_MAIN_CHECK_TIMES, 18, 18, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
    ResetConfiguration();
    OpenMain();
    // An empty host field is refused with a message of its own, so a host is needed for the time
    // check to be what decides.
    SetText(dlg, IDC_MAIN_HOSTS, "host");
    Click(dlg, c.mode);
    MarkWindow(c.start, c.end);
    Outcome outcome = Press(*run_, dlg, IDOK, kCaption);
    if (c.h1) {
      EXPECT_TRUE(outcome.closed) << outcome.box.text;
      EXPECT_EQ(Key("Time-H1"), c.h1);
      EXPECT_EQ(Key("Time-M1"), c.m1);
      EXPECT_EQ(Key("Time-H2"), c.h2);
      EXPECT_EQ(Key("Time-M2"), c.m2);
    } else {
      EXPECT_EQ(outcome.box.text, "時間指定を行ってください");
      EXPECT_EQ(run_->Focus(), Item(dlg, IDC_MAIN_SLIDER));
      // A refused save leaves no INI file at all, which also proves that opening the dialog
      // doesn't create one.
      EXPECT_FALSE(FileExists(WindowsPath(kIniFile)));
    }
  }
}

TEST_F(TraySettingsTest, MainDialogWritesItsKeysInOrder) {
  OpenMain();
  SetText(dlg, IDC_MAIN_HOSTS, "router");
  Click(dlg, IDC_MAIN_MSG_BOX);
  Click(dlg, IDC_MAIN_LOG);
  SetText(dlg, IDC_MAIN_LOG_FILE, "C:\\k.log");
  Click(dlg, IDC_MAIN_CHECK_TIMES);
  MarkWindow(16, 35);
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kCaption).closed);
  // Comparing raw bytes fixes the key order, the CRLF line ends and the defaults of fields the
  // test never touched, such as TimeOut=1000. Both hours come before both minutes: steps 16 and 35
  // give 8, 17, 0, 30. No webhook key is written while that option is off.
  EXPECT_EQ(ReadFileBytes(WindowsPath(kIniFile)),
            "[Kestrelon]\r\nHostName=router\r\nCheckCount=60\r\nTimeOut=1000\r\nRetry=4\r\n"
            "SendMail=0\r\nMsgBox=1\r\nMsgSrv=0\r\nLog=1\r\nLogFileName=C:\\k.log\r\n"
            "SetTime=2\r\nTime-H1=8\r\nTime-H2=17\r\nTime-M1=0\r\nTime-M2=30\r\n"
            "ErrMsg=0\r\nErrLog=0\r\n");
}

// The tray edition keeps the webhook URL as it keeps its passwords: in the
// INI file, sealed for the user who runs it, never in clear.
TEST_F(TraySettingsTest, WebhookUrlIsSealedForTheUserInTheIniFile) {
  OpenMain();
  SetText(dlg, IDC_MAIN_HOSTS, "router");
  Click(dlg, IDC_MAIN_WEBHOOK);
  const std::string url = "https://chat.example.com/v1/spaces/AAAA/messages?key=K3Y&token=T0K3N";
  SetText(dlg, IDC_MAIN_WEBHOOK_URL, url.c_str());
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kCaption).closed);
  const std::string ini = ReadFileBytes(WindowsPath(kIniFile));
  // Host and token are searched for separately, so a save that hid just the token would still
  // fail.
  EXPECT_EQ(ini.find("T0K3N"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("chat.example.com"), std::string::npos) << ini;
  char stored[kSealedCap];
  ReadIniText("WebhookUrl", "", stored, sizeof stored);
  // rfind from position 0 can match at the very start alone, so this tests for the prefix of a
  // sealed value.
  EXPECT_EQ(std::string(stored).rfind("{KDU1}", 0), 0u) << stored;
  EXPECT_FALSE(FileExists(WindowsPath(kSecretFile)));
  EXPECT_EQ(Key("Webhook"), "1");
  std::unique_ptr<MonitorSettings> loaded(new MonitorSettings());
  LoadSettings(*loaded);
  // Loading must unseal the value to the exact URL, so the prefix above isn't enough by itself.
  EXPECT_EQ(std::string(loaded->WebhookUrl), url);
}

TEST_F(TraySettingsTest, MailDialogSavesNoServiceMailOptions) {
  SetIni("SysErrMail", "1");
  std::unique_ptr<MonitorSettings> work(new MonitorSettings());
  ModalRun run([&] { return ShowMailSettingsDialog(nullptr, *work); });
  HWND mail = run.WaitWindow("メール設定");
  ASSERT_NE(mail, nullptr);
  SetText(mail, IDC_MAIL_TO1, "admin@example.jp");
  SetText(mail, IDC_MAIL_FROM, "kestrelon@example.jp");
  SetText(mail, IDC_MAIL_SMTP_SERVER, "127.0.0.1");
  ASSERT_TRUE(Press(run, mail, IDOK, "メールの送信").closed);
  // The port was never typed: the default is saved too. It also shows that the save took place,
  // which gives the absent keys below their meaning.
  EXPECT_EQ(Key("PopPort"), "110");
  EXPECT_EQ(Key("SysErrMail"), "1");  // untouched
  EXPECT_EQ(Key("StartMail"), "<absent>");
  EXPECT_EQ(Key("TimeMail"), "<absent>");
  // The recovery mail is the tray edition's too, offered on here as the
  // mail settings are new.
  EXPECT_EQ(Key("RecoverMail"), "1");
  EXPECT_EQ(ReadFileBytes(WindowsPath(kRecoverBodyFile)), kDefaultRecoverBody);
}

// Needs no fixture, as it reads the resources linked into the test program itself and no
// configuration.
TEST(TrayResources, TooltipTextsMenuAndIcons) {
  HINSTANCE self = GetModuleHandleA(nullptr);
  char text[1024] = "";
  LoadStringA(self, IDS_TIP_HOSTS, text, sizeof text);
  EXPECT_STREQ(text, "チェックするホストの名前を入力してください\n"
                     "複数のホストが設定されているときは最初のホストだけをチェックします\n"
                     "書式: 名前または IPv4 アドレス (ICMP エコー)、IPv6 アドレス (fe80::1 または "
                     "[2001:db8::5])\n"
                     ":ポート番号 を付けると TCP 接続で確かめます (files.example.lan:445、"
                     "[2001:db8::5]:3389)");
  // LoadStringA returns 0 for an id that isn't in the string table, so these texts must be left
  // out of the tray resources.
  EXPECT_EQ(LoadStringA(self, IDS_TIP_SYS_ERR_MAIL, text, sizeof text), 0);
  EXPECT_EQ(LoadStringA(self, IDS_TIP_START_MAIL, text, sizeof text), 0);
  LoadStringA(self, IDS_TIP_MAIL_TYPE, text, sizeof text);
  EXPECT_STREQ(text, "SMTP への接続方法を指定します");

  HMENU menu = LoadMenuA(self, MAKEINTRESOURCEA(IDM_TRAY_MENU));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "メニュー(&M)");
  HMENU popup = GetSubMenu(menu, 0);
  struct Item {
    UINT id;
    const char* text;  // nullptr: separator
  } items[] = {{IDM_START, "開始"}, {IDM_STOP, "停止"}, {0, nullptr},
               {IDM_SETTINGS, "設定"}, {0, nullptr}, {IDM_EXIT, "終了"}};
  ASSERT_EQ(GetMenuItemCount(popup), 6);
  for (int i = 0; i < 6; ++i) {
    // Filled anew on each turn because GetMenuItemInfoA overwrites cch with the length of the text
    // it copied.
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = sizeof text;
    ASSERT_TRUE(GetMenuItemInfoA(popup, i, TRUE, &info));
    if (items[i].text == nullptr) {
      EXPECT_TRUE(info.fType & MFT_SEPARATOR) << i;
    } else {
      EXPECT_EQ(info.wID, items[i].id) << i;
      EXPECT_STREQ(text, items[i].text) << i;
    }
  }
  // A loaded menu that belongs to no window must be destroyed by its loader; this takes popup with
  // it.
  DestroyMenu(menu);

  struct Icon {
    int id, size;
  } icons[] = {{IDI_APP, 32}, {IDI_TRAY, 16}};
  for (const Icon& icon : icons) {
    // LR_DEFAULTSIZE * 0 is 0, and with zero sizes the icon loads at the size stored in the
    // resource. With the flag set, the 16-pixel tray icon would be scaled to the system's icon
    // size.
    HICON handle = static_cast<HICON>(
        LoadImageA(self, MAKEINTRESOURCEA(icon.id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE * 0));
    ASSERT_NE(handle, nullptr) << icon.id;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(handle, &info));
    BITMAP colour{};
    GetObjectA(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, icon.size) << icon.id;
    EXPECT_EQ(colour.bmHeight, icon.size) << icon.id;
    // GetIconInfo makes new copies of both bitmaps, which the caller must delete apart from the
    // icon.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(handle);
  }
  // Each state icon has its own image for the small icon at 100, 125, 150
  // and 200%, not one scaled by the system.
  for (int id : {IDI_TRAY_UP, IDI_TRAY_SILENT, IDI_TRAY_IDLE, IDI_TRAY_FAULT}) {
    for (int size : {16, 20, 24, 32}) {
      HRSRC group = FindResourceA(self, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_GROUP_ICON));
      ASSERT_NE(group, nullptr) << id;
      auto* bits = static_cast<BYTE*>(LockResource(LoadResource(self, group)));
      // Returns the id of the closest image, not necessarily an exact one, so the header's size
      // has to be checked as well.
      int image = LookupIconIdFromDirectoryEx(bits, TRUE, size, size, LR_DEFAULTCOLOR);
      HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(image), reinterpret_cast<LPCSTR>(RT_ICON));
      ASSERT_NE(found, nullptr) << id << " " << size;
      // The header of the image the system picks for that size.
      auto* header = static_cast<BITMAPINFOHEADER*>(LockResource(LoadResource(self, found)));
      EXPECT_EQ(header->biWidth, size) << id;
      EXPECT_EQ(header->biHeight, 2 * size) << id << ": colour and mask";
    }
  }
}
