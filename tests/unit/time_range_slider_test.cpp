// The time-range slider of the service program's main dialog, driven with
// key and mouse messages on the real trackbar.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "resources/resource.h"
#include "settings_ui/main_dialog.h"
#include "support/dialog_driver.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

constexpr char kCaption[] = "Kestrelon の設定";

class TimeRangeSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfiguration();
    SetIni("SetTime", "2");
    SetIni("Time-H1", "9");
    SetIni("Time-M1", "35");
    SetIni("Time-H2", "12");
    SetIni("Time-M2", "0");
  }
  void TearDown() override { ResetConfiguration(); }

  void Open() {
    run_.reset(new ModalRun([] { return ShowMainSettingsDialog(nullptr); }));
    dlg = run_->WaitWindow(kCaption);
    ASSERT_NE(dlg, nullptr);
    slider = Item(dlg, IDC_MAIN_SLIDER);
  }

  void Thumb(int position) { SendMessageA(slider, TBM_SETPOS, TRUE, position); }
  int Position() { return static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0)); }
  int SelStart() { return static_cast<int>(SendMessageA(slider, TBM_GETSELSTART, 0, 0)); }
  int SelEnd() { return static_cast<int>(SendMessageA(slider, TBM_GETSELEND, 0, 0)); }
  void KeyDown(WPARAM key) { SendMessageA(slider, WM_KEYDOWN, key, 1); }
  void KeyUp(WPARAM key) { SendMessageA(slider, WM_KEYUP, key, 0xC0000001); }
  void MouseMove() { SendMessageA(slider, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)); }

  // The four window fields and the thumb's two, as "h:m h:m h:m".
  std::string Readouts() {
    return Text(dlg, IDC_MAIN_START_HOUR) + ":" + Text(dlg, IDC_MAIN_START_MINUTE) + " " +
           Text(dlg, IDC_MAIN_END_HOUR) + ":" + Text(dlg, IDC_MAIN_END_MINUTE) + " " +
           Text(dlg, IDC_MAIN_THUMB_HOUR) + ":" + Text(dlg, IDC_MAIN_THUMB_MINUTE);
  }

  std::unique_ptr<ModalRun> run_;
  HWND dlg = nullptr;
  HWND slider = nullptr;
};

}  // namespace

TEST_F(TimeRangeSliderTest, StoredWindowIsPlacedOnTenMinuteSteps) {
  Open();
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 144);
  EXPECT_EQ(Position(), 57);  // 9:35 shows as 9:30
  EXPECT_EQ(SelStart(), 57);
  EXPECT_EQ(SelEnd(), 72);
  // The read-outs of the thumb stay empty until the mouse moves.
  EXPECT_EQ(Readouts(), "9:35 12:0 :");
}

TEST_F(TimeRangeSliderTest, CtrlOrShiftDragMarksTheWindow) {
  Open();
  Thumb(30);
  KeyDown(VK_CONTROL);
  EXPECT_EQ(SelStart(), 30);
  Thumb(60);
  MouseMove();
  EXPECT_EQ(SelEnd(), 60);
  EXPECT_EQ(Readouts(), "5:0 10:0 10:0");

  // A Shift press while Ctrl is still held does not start again.
  Thumb(91);
  KeyDown(VK_SHIFT);
  KeyDown(VK_CONTROL);  // key repeat
  MouseMove();
  EXPECT_EQ(SelStart(), 30);
  EXPECT_EQ(Readouts(), "5:0 15:10 15:10");

  // The end may lie left of the start.
  Thumb(12);
  MouseMove();
  EXPECT_EQ(Readouts(), "5:0 2:0 2:0");

  // Releasing any key, even a letter, ends selecting; the selection stays.
  KeyUp('A');
  Thumb(144);
  MouseMove();
  EXPECT_EQ(SelStart(), 30);
  EXPECT_EQ(SelEnd(), 12);
  EXPECT_EQ(Readouts(), "5:0 2:0 23:59");

  // The next press starts a new selection at the thumb.
  KeyDown(VK_SHIFT);
  EXPECT_EQ(SelStart(), 144);
  Thumb(143);
  SendMessageA(slider, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(SelEnd(), 143);
  EXPECT_EQ(Readouts(), "5:0 2:0 23:59");  // a button release writes no field
}

TEST_F(TimeRangeSliderTest, MouseMovesWithoutAKeyOnlyMoveTheThumbReadout) {
  Open();
  Thumb(0);
  MouseMove();
  EXPECT_EQ(Readouts(), "9:35 12:0 0:0");
  Thumb(143);
  MouseMove();
  EXPECT_EQ(Readouts(), "9:35 12:0 23:50");
  EXPECT_EQ(SelStart(), 57);
  EXPECT_EQ(SelEnd(), 72);
  SendMessageA(slider, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(SelEnd(), 72);
}

TEST_F(TimeRangeSliderTest, OtherKeysReachTheTrackbar) {
  Open();
  Thumb(10);
  KeyDown(VK_RIGHT);
  EXPECT_EQ(Position(), 11);
  // Keyboard movement of the thumb updates no field by itself.
  EXPECT_EQ(Text(dlg, IDC_MAIN_THUMB_HOUR), "");
}

TEST_F(TimeRangeSliderTest, ModeChangesMoveAndLockTheSlider) {
  Open();
  Thumb(100);
  Click(dlg, IDC_MAIN_ALL_TIMES);
  EXPECT_EQ(Position(), 0);
  EXPECT_EQ(SelStart(), 0);
  EXPECT_EQ(SelEnd(), 144);
  EXPECT_FALSE(Enabled(dlg, IDC_MAIN_SLIDER));
  EXPECT_FALSE(Enabled(dlg, IDC_MAIN_START_HOUR));
  // Back to a window: the held times, not what was typed since.
  SetText(dlg, IDC_MAIN_START_HOUR, "1");
  Click(dlg, IDC_MAIN_FORBIDDEN_TIMES);
  EXPECT_TRUE(Enabled(dlg, IDC_MAIN_SLIDER));
  EXPECT_TRUE(Enabled(dlg, IDC_MAIN_THUMB_MINUTE));
  EXPECT_EQ(Position(), 57);
  EXPECT_EQ(SelStart(), 57);
  EXPECT_EQ(SelEnd(), 72);
}

TEST_F(TimeRangeSliderTest, SelectedWindowIsSaved) {
  Open();
  Thumb(48);
  KeyDown(VK_CONTROL);
  Thumb(105);
  MouseMove();
  KeyUp(VK_CONTROL);
  Outcome outcome = Press(*run_, dlg, IDOK, kCaption);
  // No host was entered.
  EXPECT_EQ(outcome.box.text, "サーバ名が未指定です");
  SetText(dlg, IDC_MAIN_HOSTS, "host");
  ASSERT_TRUE(Press(*run_, dlg, IDOK, kCaption).closed);
  char value[16];
  ReadIniText("Time-H1", "", value, sizeof value);
  EXPECT_STREQ(value, "8");
  ReadIniText("Time-M1", "", value, sizeof value);
  EXPECT_STREQ(value, "0");
  ReadIniText("Time-H2", "", value, sizeof value);
  EXPECT_STREQ(value, "17");
  ReadIniText("Time-M2", "", value, sizeof value);
  EXPECT_STREQ(value, "30");
}
