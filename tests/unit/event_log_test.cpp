/*
 * Checks the event log by writing through EventLog and reading the resulting file back as bytes.
 * The fixture points the shared Settings at a file in a fresh directory, so what a test finds
 * there came from its own writes. Settings outlives a single test, which is why it is reset both
 * before and after. The last test adds threads and a second process, and must wait for both before
 * it reads.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "notify/event_log.h"
#include "notify/log_line.h"
#include "support/windir.h"

using namespace kestrelon;
using namespace testing_support;

namespace {

class EventLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfiguration();
    dir = FreshTempDir("log");
    path = dir + "\\event.log";
    Settings.Log = 1;
    CopyText(Settings.LogFileName, kPathCap, path.c_str());
  }
  void TearDown() override { ResetConfiguration(); }

  std::vector<std::string> Lines() {
    std::string text = ReadFileBytes(path);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      // A final CR LF leaves at equal to the size, so a properly ended file yields no empty last
      // entry.
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) {
        lines.push_back(text.substr(at));  // a line without CR LF shows up whole
        break;
      }
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  std::string dir, path;
};

// Date, time, TAB: the stamp every event line starts with.
const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\t)");

}  // namespace

TEST_F(EventLogFile, NothingIsWrittenAndNoFileCreatedWhileLogIsOff) {
  Settings.Log = 0;
  EventLog::Write("Kestrelon停止", "SUCCESS");
  EventLog::WriteWithSeparator("Kestrelon実行開始", "SUCCESS");
  EXPECT_FALSE(FileExists(path));
}

TEST_F(EventLogFile, EmptyOrUnopenableNameDropsTheLineQuietly) {
  Settings.LogFileName[0] = '\0';
  EventLog::Write("a", "b");
  // Opening a file does not create its parent folders, so this name cannot be opened.
  std::string bad = dir + "\\missing\\sub\\event.log";
  CopyText(Settings.LogFileName, kPathCap, bad.c_str());
  EventLog::Write("a", "b");
  EXPECT_FALSE(FileExists(bad));
}

TEST_F(EventLogFile, LinesAreAppendedWithTheirLayout) {
  EventLog::WriteWithSeparator("Kestrelon実行開始", "SUCCESS");
  EventLog::Write("監視ホスト 1", "127.0.0.1");
  EventLog::Write("キャンセルボタンによる停止", nullptr);
  EventLog::Write("Kestrelon停止", "SUCCESS");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  // kLogSeparator includes its CR LF, which Lines() has cut off, so it is put back for the
  // comparison.
  EXPECT_EQ(lines[0] + "\r\n", kLogSeparator);
  // The message is padded to 50 bytes, with a Japanese character counting as two: "Kestrelon停止" is
  // 9 + 4 = 13 bytes, plus 37 spaces. A null status is written as one space.
  const std::string columns[] = {
      "Kestrelon実行開始" + std::string(33, ' ') + "\tSUCCESS",
      "監視ホスト 1" + std::string(38, ' ') + "\t127.0.0.1",
      "キャンセルボタンによる停止" + std::string(24, ' ') + "\t ",
      "Kestrelon停止" + std::string(37, ' ') + "\tSUCCESS",
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::regex_search(lines[i + 1], kStamp)) << lines[i + 1];
    // The stamp takes 20 characters: 10 for the date, a space, 8 for the time and the TAB.
    EXPECT_EQ(lines[i + 1].substr(20), columns[i]);
  }
  // The file only grows: a second run adds its own separator.
  EventLog::WriteWithSeparator("Kestrelon実行開始", "SUCCESS");
  lines = Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5] + "\r\n", kLogSeparator);
  EXPECT_EQ(lines[6].substr(20), columns[0]);
}

TEST_F(EventLogFile, LongMessageStaysWithinTheLineLimit) {
  EventLog::Write(std::string(3000, 'x').c_str(), "FAILED");
  std::string text = ReadFileBytes(path);
  // The limit of 1024 bytes includes the CR LF, which therefore survives the cut at offset 1022.
  EXPECT_EQ(text.size(), 1024u);
  EXPECT_EQ(text.substr(1022), "\r\n");
}

TEST_F(EventLogFile, RelativeNameIsTakenFromTheCurrentDirectory) {
  char saved[MAX_PATH];
  GetCurrentDirectoryA(sizeof saved, saved);
  SetCurrentDirectoryA(dir.c_str());
  CopyText(Settings.LogFileName, kPathCap, "Kestrelon.log");
  EventLog::Write("here", "SUCCESS");
  // The current directory belongs to the whole process, so it is restored before anything is
  // checked.
  SetCurrentDirectoryA(saved);
  EXPECT_EQ(ReadFileBytes(dir + "\\Kestrelon.log").substr(20, 4), "here");
}

TEST_F(EventLogFile, FileCanBeRemovedBetweenLines) {
  EventLog::Write("one", "SUCCESS");
  // Deletion would fail if the writer still held the file open without delete sharing. The next
  // write then has to create the file anew.
  ASSERT_TRUE(DeleteFileA(path.c_str()));
  EventLog::Write("two", "SUCCESS");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20, 3), "two");
}

// Every line written by any writer must be in the file exactly once and
// whole: several threads here, and a second process appending at once.
TEST_F(EventLogFile, ConcurrentAppendsKeepEveryLineWhole) {
  const int kThreads = 4, kPerThread = 300, kOtherProcess = 600;

  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string writer = std::string(self);
  // Two cuts, first the program's name and then its folder, lead to the sibling folder helpers.
  writer = writer.substr(0, writer.rfind('\\'));
  writer = writer.substr(0, writer.rfind('\\')) + "\\helpers\\log_writer.exe";
  ASSERT_TRUE(FileExists(writer)) << writer;
  std::string command = "\"" + writer + "\" \"" + path + "\" P " + std::to_string(kOtherProcess);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));

  // Nothing between here and the joins may return early: destroying a joinable std::thread
  // terminates the program.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string message = "T" + std::to_string(t) + " " + std::to_string(i);
        if (i % 50 == 0)
          EventLog::WriteWithSeparator(message.c_str(), "SUCCESS");
        else
          EventLog::Write(message.c_str(), "SUCCESS");
      }
    });
  // Meanwhile the host's thread reloads the log settings, as the host
  // operations do; the name must never be seen half-replaced.
  SetIni("Log", "1");
  SetIni("LogFileName", path.c_str());
  // Both keys are set before the first reload and repeat the values from SetUp, so lines keep
  // going to the same file.
  for (int i = 0; i < 50; ++i) ReadLogSettings(Settings);
  for (std::thread& t : threads) t.join();
  WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 1;
  // If the wait ran out, this gives STILL_ACTIVE, not 0, and the check below fails.
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);

  std::map<std::string, int> seen;
  int separators = 0;
  const std::regex event(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\t((T\d|P) \d+) +\tSUCCESS$)");
  for (const std::string& l : Lines()) {
    if (l + "\r\n" == kLogSeparator) {
      ++separators;
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, event)) << "torn line: " << l;
    ++seen[m[1]];
  }
  // Each thread writes a separator at i = 0, 50, ... 250, six in all, so four threads give 1200 /
  // 50 = 24.
  EXPECT_EQ(separators, kThreads * kPerThread / 50);
  // 1200 thread messages and 600 from the other process make 1800 distinct keys. A lost line
  // lowers this number, and a doubled one shows in the counts below.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread + kOtherProcess));
  for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << entry.first;
}
