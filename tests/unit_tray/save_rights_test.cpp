// The tray edition under a standard user: its passwords sealed for the
// user in the INI file, and a save the system refuses, offered again with
// administrator rights (played through ElevationSeams: Wine gives every
// program an administrator token and shows no prompt).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/seams.h"
#include "core/settings.h"
#include "core/settings_table.h"
#include "resources/resource.h"
#include "settings_ui/main_dialog.h"
#include "settings_ui/save_flow.h"
#include "support/dialog_driver.h"
#include "support/seams.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace dialog_driver;
using namespace testing_support;

namespace {

constexpr char kCaption[] = "Kestrelon の設定";

std::string Key(const char* name) {
  char value[kTextCap];
  ReadIniText(name, "<absent>", value, sizeof value);
  return value;
}

// The boxes the save raised, answered from a list; what the elevated
// start was asked to run.
struct Played {
  std::mutex lock;
  std::vector<std::string> boxes;
  std::vector<int> answers;
  std::vector<std::string> runs;
  DWORD refuseWith = 0;  // the elevated start fails with it
  std::string folder;
} played;

int AnswerBox(HWND, const char* text, const char*, UINT) {
  std::lock_guard<std::mutex> hold(played.lock);
  played.boxes.push_back(text);
  size_t n = played.boxes.size();
  return n <= played.answers.size() ? played.answers[n - 1] : IDOK;
}

bool NotElevated() { return false; }

// The elevated copy as a user who says Yes gets it: a process that may
// write the file. It runs the real switch on the staged folder.
BOOL PlayElevated(const char* parameters, DWORD* exitCode) {
  std::string text = parameters;
  {
    std::lock_guard<std::mutex> hold(played.lock);
    played.runs.push_back(text);
  }
  if (played.refuseWith != 0) {
    SetLastError(played.refuseWith);
    return FALSE;
  }
  size_t open = text.find('"'), close = text.rfind('"');
  played.folder = text.substr(open + 1, close - open - 1);
  for (const char* name : {kIniFile, kWebhookBodyFile})
    SetFileAttributesA(WindowsPath(name).c_str(), FILE_ATTRIBUTE_NORMAL);
  *exitCode = static_cast<DWORD>(InstallStagedSettings(played.folder.c_str()));
  return TRUE;
}

size_t Boxes() {
  std::lock_guard<std::mutex> hold(played.lock);
  return played.boxes.size();
}

class TraySaveRights : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfiguration();
    played.boxes.clear();
    played.answers.clear();
    played.runs.clear();
    played.refuseWith = 0;
    played.folder.clear();
  }
  void TearDown() override {
    seams.RestoreAll();
    SetFileAttributesA(WindowsPath(kIniFile).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(WindowsPath(kWebhookBodyFile).c_str(), FILE_ATTRIBUTE_NORMAL);
    ResetConfiguration();
  }
  Seams seams;
};

}  // namespace

TEST_F(TraySaveRights, PasswordsAreSealedForTheUserInTheIniFile) {
  SetIni("MailPass", "plain-from-an-old-file");
  MonitorSettings& s = Settings;
  LoadSettings(s);
  EXPECT_STREQ(s.MailPass, "plain-from-an-old-file");
  ASSERT_EQ(WriteSettingKeys(kMailDialogKeys, kMailDialogKeyCount, s, nullptr), 1);
  EXPECT_EQ(Key("MailPass").rfind("{KDU1}", 0), 0u) << Key("MailPass");
  EXPECT_FALSE(FileExists(WindowsPath(kSecretFile))) << "the service's file is not the tray's";
  std::memset(&s, 0, sizeof s);
  std::string unreadable;
  LoadSettings(s, &unreadable);
  EXPECT_STREQ(s.MailPass, "plain-from-an-old-file");
  EXPECT_EQ(unreadable, "");
}

// Refused, the save asks whether to save with administrator rights: No
// saves nothing; Yes with the prompt refused says so and saves nothing; Yes
// with the rights given puts the staged files in place, and the dialog
// closes as after any save.
TEST_F(TraySaveRights, ADeniedSaveIsOfferedWithAdministratorRights) {
  SetIni("HostName", "old-host");
  SetIni("CheckCount", "60");
  const std::string before = ReadFileBytes(WindowsPath(kIniFile));
  seams.Install(ShowBox, AnswerBox);
  seams.Install(ElevationSeams, ElevationCalls{NotElevated, PlayElevated});
  struct Case {
    const char* name;
    int answer;
    DWORD refuseWith;
    size_t boxes;
    bool saved;
  } cases[] = {
      {"No", IDNO, 0, 1, false},
      {"Yes, prompt refused", IDYES, ERROR_CANCELLED, 2, false},
      {"Yes, rights given", IDYES, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    played.boxes.clear();
    played.runs.clear();
    played.answers = {c.answer};
    played.refuseWith = c.refuseWith;
    ASSERT_TRUE(SetFileAttributesA(WindowsPath(kIniFile).c_str(), FILE_ATTRIBUTE_READONLY));
    std::atomic<bool> saved{false};
    ModalRun run{[&saved] {
      bool wrote = false;
      int result = ShowMainSettingsDialog(nullptr, nullptr, &wrote);
      saved = wrote;
      return result;
    }};
    HWND dialog = run.WaitWindow(kCaption);
    ASSERT_NE(dialog, nullptr);
    SetText(dialog, IDC_MAIN_HOSTS, "new-host");
    PostClick(dialog, IDOK);
    for (int i = 0; i < 500 && Boxes() < c.boxes; ++i) Sleep(10);
    if (IsWindow(dialog)) Sync(dialog);
    ASSERT_EQ(Boxes(), c.boxes);
    EXPECT_NE(played.boxes[0].find("管理者の権限で保存しますか？"), std::string::npos)
        << played.boxes[0];
    EXPECT_NE(played.boxes[0].find(WindowsPath(kIniFile)), std::string::npos) << played.boxes[0];
    EXPECT_EQ(played.runs.size(), c.answer == IDYES ? 1u : 0u);
    if (c.refuseWith == ERROR_CANCELLED)
      EXPECT_EQ(played.boxes[1], "管理者の権限が得られなかったため、設定は保存されていません。");
    if (!c.saved) {
      EXPECT_TRUE(IsWindow(dialog)) << "the dialog stays open";
      PostClick(dialog, IDCANCEL);
    }
    EXPECT_EQ(run.WaitResult(), 2);
    EXPECT_EQ(saved.load(), c.saved);
    SetFileAttributesA(WindowsPath(kIniFile).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (c.saved) {
      EXPECT_EQ(Key("HostName"), "new-host");
      EXPECT_EQ(played.runs[0].rfind("/install-settings \"", 0), 0u) << played.runs[0];
      EXPECT_FALSE(FileExists(played.folder)) << "the staged folder is removed";
    } else {
      EXPECT_EQ(ReadFileBytes(WindowsPath(kIniFile)), before);
    }
  }
}

// The webhook body's editor saves through the same offer: its file is
// one the elevated copy may put in place.
TEST_F(TraySaveRights, TheWebhookBodyTakesTheSameWayWithRights) {
  WriteFileBytes(WindowsPath(kWebhookBodyFile), "{}");
  ASSERT_TRUE(SetFileAttributesA(WindowsPath(kWebhookBodyFile).c_str(), FILE_ATTRIBUTE_READONLY));
  seams.Install(ShowBox, AnswerBox);
  seams.Install(ElevationSeams, ElevationCalls{NotElevated, PlayElevated});
  played.answers = {IDYES};
  const std::string body = u8"{\"text\": \"%host% \xF0\x9F\x9A\xA8\"}";
  EXPECT_TRUE(SaveSettings(nullptr, "Webhook の本文", [&body](SettingsSave& save) {
    return save.Body(kWebhookBodyFile, body.c_str());
  }));
  EXPECT_EQ(played.runs.size(), 1u);
  EXPECT_EQ(ReadFileBytes(WindowsPath(kWebhookBodyFile)), body);
}

// With administrator rights nothing is offered: the refusal is shown.
TEST_F(TraySaveRights, AnElevatedProcessOnlyShowsTheRefusal) {
  SetIni("HostName", "old-host");
  seams.Install(ShowBox, AnswerBox);
  seams.Install(ElevationSeams, ElevationCalls{[] { return true; }, PlayElevated});
  ASSERT_TRUE(SetFileAttributesA(WindowsPath(kIniFile).c_str(), FILE_ATTRIBUTE_READONLY));
  MonitorSettings& s = Settings;
  EXPECT_FALSE(SaveSettings(nullptr, kCaption, [&s](SettingsSave& save) {
    return save.Keys(kMainDialogKeys, kMainDialogKeyCount, s, "x");
  }));
  ASSERT_EQ(Boxes(), 1u);
  EXPECT_EQ(played.boxes[0].rfind("設定を保存できませんでした。何も保存されていません。", 0), 0u)
      << played.boxes[0];
  EXPECT_TRUE(played.runs.empty());
}
