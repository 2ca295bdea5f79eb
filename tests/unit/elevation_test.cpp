// The service program's switches and administrator rights: a switch that
// changes the machine, run without them, starts the program again with
// them and hands its exit code back; a refused prompt says that they are
// needed; a switch that only shows something asks for nothing. Played
// through ElevationSeams (Wine gives every program an administrator token
// and shows no prompt).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/seams.h"
#include "service/command_line.h"
#include "settings_ui/save_flow.h"
#include "support/seams.h"

using namespace kestrelon;
using namespace testing_support;

namespace {

struct Played {
  bool elevated = false;
  BOOL started = TRUE;
  DWORD error = 0;
  DWORD exitCode = 1;
  std::vector<std::string> runs;
  std::vector<std::string> boxes;
} played;

bool IsElevated() { return played.elevated; }

BOOL RunElevated(const char* parameters, DWORD* exitCode) {
  played.runs.push_back(parameters);
  if (!played.started) {
    SetLastError(played.error);
    return FALSE;
  }
  *exitCode = played.exitCode;
  return TRUE;
}

int RecordBox(HWND, const char* text, const char*, UINT) {
  played.boxes.push_back(text);
  return IDOK;
}

class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    played = Played{};
    seams.Install(ElevationSeams, ElevationCalls{IsElevated, RunElevated});
    seams.Install(ShowBox, RecordBox);
  }
  Seams seams;
};

}  // namespace

TEST_F(Elevation, ASwitchThatChangesTheMachineAsksForRightsAndPassesTheExitCodeOn) {
  for (const char* argument : {"-a", "/d", "-s", "-E", "/c"}) {
    SCOPED_TRACE(argument);
    for (DWORD code : {0u, 1u}) {
      played.runs.clear();
      played.boxes.clear();
      played.exitCode = code;
      EXPECT_EQ(RunCommandLine(argument), static_cast<int>(code));
      ASSERT_EQ(played.runs.size(), 1u);
      EXPECT_EQ(played.runs[0], std::string(argument) + " /elevated");
      EXPECT_TRUE(played.boxes.empty()) << "the elevated copy reports for itself";
    }
  }
}

TEST_F(Elevation, ARefusedPromptSaysThatAdministratorRightsAreNeeded) {
  played.started = FALSE;
  played.error = ERROR_CANCELLED;
  EXPECT_EQ(RunCommandLine("-a"), 0);
  ASSERT_EQ(played.boxes.size(), 1u);
  EXPECT_EQ(played.boxes[0],
            "この操作には管理者の権限が必要です。\n"
            "ユーザー アカウント制御の確認で許可されなかったため、何も変更していません。");

  // Any other reason is named with the system's text.
  played.boxes.clear();
  played.error = ERROR_FILE_NOT_FOUND;
  EXPECT_EQ(RunCommandLine("-s"), 0);
  ASSERT_EQ(played.boxes.size(), 1u);
  EXPECT_NE(played.boxes[0].find("管理者の権限での起動に失敗"), std::string::npos);
  EXPECT_NE(played.boxes[0].find("Error Code = 2"), std::string::npos);
}

TEST_F(Elevation, NoPromptWhereNoneIsNeededOrAlreadyGiven) {
  // Only showing the usage: no rights needed.
  EXPECT_EQ(RunCommandLine("-x"), 0);
  EXPECT_TRUE(played.runs.empty());
  ASSERT_EQ(played.boxes.size(), 1u);
  EXPECT_EQ(played.boxes[0].rfind("このプログラムはサービスプログラムです", 0), 0u);

  // The elevated copy runs the switch with whatever it got, and never asks
  // again (no copies without end where an elevation changes nothing).
  played.boxes.clear();
  RunCommandLine("-e /elevated");
  EXPECT_TRUE(played.runs.empty());

  // Already elevated: the switch runs here.
  played.elevated = true;
  played.boxes.clear();
  RunCommandLine("-e");
  EXPECT_TRUE(played.runs.empty());
}

// The real check, as Wine answers it (every program has an administrator
// token there); on Windows it is false for a standard user and for an
// administrator's filtered token.
TEST(ElevationCheck, WineReportsAnElevatedToken) {
  EXPECT_TRUE(ProcessIsElevated());
}
