// The Application event log texts: the message table that the service
// program carries, read the way Event Viewer reads it, and which reports
// reach the event log.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/seams.h"
#include "notify/windows_event_log.h"
#include "support/seams.h"

using namespace kestrelon;

namespace {

// The service program, next to the tests' folder in the build.
std::string ServiceProgram() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string self(path, length);
  return self.substr(0, self.find_last_of('\\')) + "\\..\\Kestrelon.exe";
}

template <typename Text>
Text TrimEnd(Text text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::vector<std::string> captured;
void Capture(WORD type, DWORD id, WORD count, const char** strings) {
  std::string line = std::to_string(type) + " " + std::to_string(id);
  for (WORD i = 0; i < count; ++i) line += std::string(i ? "|" : " ") + strings[i];
  captured.push_back(line);
}

}  // namespace

// Event Viewer formats a record with FormatMessageW from the module named
// by EventMessageFile, in the reader's language, inserting the record's
// strings; the texts must come out as written, in Japanese.
TEST(WindowsEventLog, ServiceProgramCarriesTheJapaneseTexts) {
  HMODULE program = LoadLibraryExA(ServiceProgram().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr) << ServiceProgram();
  const wchar_t* host = L"gw.example.jp";
  const wchar_t* two[] = {L"gw.example.jp", L"3"};
  const wchar_t* notice[] = {L"gw.example.jp", L"通知メール: 障害"};
  const wchar_t* box[] = {L"サーバ gw からの応答が有りません"};
  const wchar_t* fault[] = {L"権限がありません", L"5"};
  struct Case {
    WindowsEvent event;
    const wchar_t** inserts;
    const wchar_t* expected;
  } cases[] = {
      {WindowsEvent::MonitorStarted, nullptr, L"Kestrelon の監視を開始しました。"},
      {WindowsEvent::MonitorStopped, nullptr, L"Kestrelon の監視を停止しました。"},
      {WindowsEvent::MonitorPaused, nullptr, L"Kestrelon の監視を一時停止しました。"},
      {WindowsEvent::MonitorContinued, nullptr, L"Kestrelon の監視を再開しました。"},
      {WindowsEvent::HostSilent, two, L"ホスト gw.example.jp から応答がありません (リトライ 3 回)。"},
      {WindowsEvent::HostAnswers, &host, L"ホスト gw.example.jp が再び応答しています。"},
      {WindowsEvent::NoticeFailed, notice,
       L"ホスト gw.example.jp についての通知を送れませんでした: 通知メール: 障害"},
      {WindowsEvent::BoxUnanswered, box,
       L"応答できる利用者がいないため、次のボックスは答えを得られませんでした:\r\n"
       L"サーバ gw からの応答が有りません"},
      {WindowsEvent::ProbeFaultBegan, fault,
       L"このコンピュータから ICMP エコー要求を送れないため、ホストを監視できません: 権限がありません "
       L"(エラー 5)。ホストの応答の有無はわからないため、無応答とはしません。"},
      {WindowsEvent::ProbeFaultEnded, nullptr,
       L"このコンピュータから ICMP エコー要求を再び送れるようになりました。監視を続けます。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.event));
    wchar_t* text = nullptr;
    DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                  (c.inserts ? FORMAT_MESSAGE_ARGUMENT_ARRAY : FORMAT_MESSAGE_IGNORE_INSERTS);
    DWORD length = FormatMessageW(flags, program, static_cast<DWORD>(c.event), 0x411,
                                  reinterpret_cast<wchar_t*>(&text), 0,
                                  reinterpret_cast<va_list*>(const_cast<wchar_t**>(c.inserts)));
    ASSERT_NE(length, 0u) << "error " << GetLastError();
    EXPECT_EQ(TrimEnd(std::wstring(text)), c.expected);
    LocalFree(text);
  }
  // A program reading the table in the ANSI code page gets code page 932.
  char* ansi = nullptr;
  ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           program, static_cast<DWORD>(WindowsEvent::MonitorStarted), 0x411,
                           reinterpret_cast<char*>(&ansi), 0, nullptr),
            0u);
  EXPECT_EQ(TrimEnd(std::string(ansi)), "Kestrelon の監視を開始しました。");  // code page 932
  LocalFree(ansi);
  FreeLibrary(program);
}

TEST(WindowsEventLog, ReportsCarryTheirTypeAndStringsOnlyWhileEnabled) {
  captured.clear();
  testing_support::Seams seams;
  seams.Install(WindowsEventSink, Capture);
  ReportWindowsEvent(WindowsEvent::MonitorStarted);  // off: the tray edition, or the command line
  EnableWindowsEventLog(true);
  ReportWindowsEvent(WindowsEvent::MonitorStarted);
  ReportWindowsEvent(WindowsEvent::HostSilent, "gw", "2");
  ReportWindowsEvent(WindowsEvent::HostAnswers, "gw");
  ReportWindowsEvent(WindowsEvent::NoticeFailed, nullptr, "通知メール: 障害");
  ReportWindowsEvent(WindowsEvent::BoxUnanswered, "text");
  EnableWindowsEventLog(false);
  ReportWindowsEvent(WindowsEvent::MonitorStopped);
  EXPECT_EQ(captured, (std::vector<std::string>{"4 1", "2 5 gw|2", "4 6 gw", "1 7 |通知メール: 障害",
                                                "2 8 text"}));
}
