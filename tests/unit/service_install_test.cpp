// "-a" and "-d" against Wine's service manager and registry, with what
// "-a" asks of ChangeServiceConfig2A recorded on the way: Wine keeps a
// service's description but not its recovery actions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/seams.h"
#include "service/command_line.h"
#include "service/registration.h"
#include "support/seams.h"

using namespace kestrelon;

namespace {

struct Asked {
  // The level decides which other fields are filled: description for SERVICE_CONFIG_DESCRIPTION,
  // reset and actions for SERVICE_CONFIG_FAILURE_ACTIONS. The rest keep their defaults.
  DWORD level = 0;
  std::string description;
  DWORD reset = 0;
  std::vector<std::pair<int, DWORD>> actions;  // type, delay
};
// In call order, refused calls included, so a test can check the sequence as well as the values.
std::vector<Asked> asked;
DWORD refusedLevel = 0;  // the level the manager refuses, 0 for none

// Stands in for ChangeServiceConfig2A. It copies the strings and actions out of info, since those
// pointers belong to the caller, then either refuses the call or passes it on to the real manager,
// which is why Description() can read the text back afterwards.
BOOL WINAPI RecordChange(SC_HANDLE service, DWORD level, LPVOID info) {
  Asked a;
  a.level = level;
  if (level == SERVICE_CONFIG_DESCRIPTION) {
    a.description = static_cast<SERVICE_DESCRIPTIONA*>(info)->lpDescription;
  } else if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
    auto* failure = static_cast<SERVICE_FAILURE_ACTIONSA*>(info);
    a.reset = failure->dwResetPeriod;
    for (DWORD i = 0; i < failure->cActions; ++i)
      a.actions.push_back({failure->lpsaActions[i].Type, failure->lpsaActions[i].Delay});
  }
  asked.push_back(a);
  // The real levels start at 1, so a refusedLevel of 0 matches no call.
  if (level == refusedLevel) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ChangeServiceConfig2A(service, level, info);
}

std::vector<std::string> boxes;
int RecordBox(HWND, const char* text, const char*, UINT) {
  boxes.push_back(text);
  return IDOK;
}

bool ServiceExists() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_STATUS);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // The handle is already closed here; only its value is compared with null.
  return service != nullptr;
}

std::string Description() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_CONFIG);
  // The query writes the structure and then the text it points to into one buffer. The union gives
  // that buffer the structure's alignment and leaves room for the text behind it.
  union {
    SERVICE_DESCRIPTIONA description;
    char bytes[4096];
  } buffer{};
  DWORD needed = 0;
  std::string text = "(none)";
  if (QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, reinterpret_cast<BYTE*>(&buffer),
                           sizeof buffer, &needed) &&
      buffer.description.lpDescription != nullptr)
    text = buffer.description.lpDescription;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return text;
}

// "EventMessageFile|TypesSupported" of the event source, or "" when there
// is none.
std::string EventSource() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return "";
  char file[MAX_PATH] = "";
  DWORD types = 0, size = sizeof file;
  RegQueryValueExA(key, "EventMessageFile", nullptr, nullptr, reinterpret_cast<BYTE*>(file), &size);
  // The size is in and out: the first query left the length of the file name in it, so it must be
  // set again for the DWORD.
  size = sizeof types;
  RegQueryValueExA(key, "TypesSupported", nullptr, nullptr, reinterpret_cast<BYTE*>(&types), &size);
  RegCloseKey(key);
  // A key without its values gives "|0", which stays distinct from the "" of a missing key.
  return std::string(file) + "|" + std::to_string(types);
}

std::string OwnPath() {
  char path[MAX_PATH];
  return std::string(path, GetModuleFileNameA(nullptr, path, sizeof path));
}

class ServiceInstall : public ::testing::Test {
 protected:
  // The seams go in first so that a box from the removal is recorded, not shown, and the lists are
  // cleared last so that nothing from this cleanup counts in the test. A test may call this again
  // for each of its cases.
  void SetUp() override {
    seams.Install(ShowBox, RecordBox);
    seams.Install(ChangeServiceConfigSeam, RecordChange);
    if (ServiceExists()) ManageService(ServiceMode::Remove);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kEventSourceKey);
    asked.clear();
    boxes.clear();
    refusedLevel = 0;
  }
  void TearDown() override {
    // Also reached after a failed ASSERT, so an installed service does not stay in the manager.
    if (ServiceExists()) ManageService(ServiceMode::Remove);
  }

  testing_support::Seams seams;
};

TEST_F(ServiceInstall, RegistersDescriptionRecoveryAndEventSourceAndRemovesThemAgain) {
  ASSERT_EQ(InstallService(), 1) << (boxes.empty() ? "" : boxes[0]);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].level, static_cast<DWORD>(SERVICE_CONFIG_DESCRIPTION));
  EXPECT_EQ(asked[0].description, kServiceDescription);
  EXPECT_EQ(asked[1].level, static_cast<DWORD>(SERVICE_CONFIG_FAILURE_ACTIONS));
  // The reset period is in seconds, 24 * 60 * 60 = 86400, while the action delays below are in
  // milliseconds.
  EXPECT_EQ(asked[1].reset, 86400u);
  // Two restarts a minute apart, then nothing: a third crash within a day
  // leaves the service stopped.
  using Action = std::pair<int, DWORD>;
  EXPECT_EQ(asked[1].actions, (std::vector<Action>{{SC_ACTION_RESTART, 60000},
                                                   {SC_ACTION_RESTART, 60000},
                                                   {SC_ACTION_NONE, 0}}));
  EXPECT_EQ(Description(), kServiceDescription) << "as the manager keeps it";
  // 7 is error (1), warning (2) and information (4) together.
  EXPECT_EQ(EventSource(), OwnPath() + "|7");

  EXPECT_EQ(ManageService(ServiceMode::Remove), 1);
  EXPECT_FALSE(ServiceExists());
  EXPECT_EQ(EventSource(), "") << "-d leaves no event source behind";
  EXPECT_TRUE(boxes.empty());
}

// "-a" is all or nothing: when a step after the creation fails, the
// service is taken out again and the report names the step, so that a
// second "-a" can simply be run.
TEST_F(ServiceInstall, AFailedStepLeavesNothingBehind) {
  struct Case {
    DWORD refused;
    const char* step;
  } cases[] = {
      {SERVICE_CONFIG_DESCRIPTION, "サービスの説明の設定に失敗"},
      {SERVICE_CONFIG_FAILURE_ACTIONS, "サービスの回復動作の設定に失敗"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Empties boxes between cases; otherwise the second case would find the first one's box too
    // and the count of 1 would fail.
    SetUp();
    refusedLevel = c.refused;
    EXPECT_EQ(InstallService(), 0);
    EXPECT_FALSE(ServiceExists());
    EXPECT_EQ(EventSource(), "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(std::string("Error : ") + c.step), std::string::npos) << boxes[0];
    refusedLevel = 0;
    EXPECT_EQ(InstallService(), 1) << "a second -a goes through";
    // Removes the service the second install has just created, before the next case starts.
    TearDown();
  }
}

}  // namespace
