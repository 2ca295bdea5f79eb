// The monitor cycle of the service build, run on its real thread with the
// probe, the boxes, the clock and the service mail answered by scripts.
#include "support/monitor_harness.h"

#include <aclapi.h>
#include <sddl.h>

#include "core/metrics_file.h"
#include "notify/seams.h"
#include "notify/windows_event_log.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <string>
#include <thread>
#include <vector>


using namespace kestrelon;
using namespace monitor_harness;
using testing_support::SetIni;

namespace {

using Lines = std::vector<std::string>;

const char kNotConfigured[] = "設定が行われていません\n設定後にサービスを開始してください";
const char kTooMany[] = "監視対象ホスト数が多すぎます";
constexpr UINT kNoticeFlags = MB_OK | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;
constexpr UINT kFailureFlags = MB_RETRYCANCEL | MB_SETFOREGROUND | MB_DEFAULT_DESKTOP_ONLY;

std::string FailureBox(const std::string& host) {
  return "サーバ " + host +
         " からの応答が有りません\n[再試行]を押すと監視を続行します\n"
         "[キャンセル]を押すとサービスを停止します";
}

class ServiceMonitor : public MonitorTest {};

// What the metrics file's folder was given: "SID MASK FLAGS" per ACE.
struct FolderSecurity {
  std::string folder;
  SECURITY_INFORMATION what = 0;
  Lines aces;
} folderSecurity;

DWORD WINAPI RecordFolderSecurity(LPSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                                  PSID group, PACL dacl, PACL sacl) {
  folderSecurity.folder = name;
  folderSecurity.what = what;
  folderSecurity.aces.clear();
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    char* sid = nullptr;
    ConvertSidToStringSidA(&ace->SidStart, &sid);
    char line[128];
    std::snprintf(line, sizeof line, "%s %lx %x", sid != nullptr ? sid : "?",
                  static_cast<unsigned long>(ace->Mask), ace->Header.AceFlags);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) line[0] = '!';
    LocalFree(sid);
    folderSecurity.aces.push_back(line);
  }
  return SetNamedSecurityInfoA(name, type, what, owner, group, dacl, sacl);
}

TEST_F(ServiceMonitor, HostsAreSplitAtEveryRunOfSeparatorsAndLoggedInOrder) {
  struct Case {
    const char* hostName;
    Lines hosts;
  };
  const Case cases[] = {
      {"alpha,beta;;gamma  delta", {"alpha", "beta", "gamma", "delta"}},
      {" ;,alpha, ", {"alpha"}},
      {"h1 h2 h3 h4 h5 h6 h7 h8 h9 h10", {"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9", "h10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostName);
    SetUp();
    SetIni("HostName", c.hostName);
    TheWorld().answers.assign(c.hosts.size(), 1);
    EXPECT_FALSE(Run());
    EXPECT_EQ(ProbedHosts(), c.hosts);
    EXPECT_EQ(TheWorld().heldHost, c.hosts[0]) << "the second pass starts again at the first host";

    Lines expected = {"----", "Kestrelon実行開始|SUCCESS"};
    for (size_t i = 0; i < c.hosts.size(); ++i)
      expected.push_back("監視ホスト " + std::to_string(i + 1) + "|" + c.hosts[i]);
    expected.push_back("Kestrelon停止|SUCCESS");
    EXPECT_EQ(LogText(), expected);
    TearDown();
  }
}

// Entries are kept as written. One that does not parse (only a hand-edited
// file holds one) is named with its reason at the start, never probed, and
// silent: its notices come as for a name that never resolves.
TEST_F(ServiceMonitor, AnEntryThatDoesNotParseIsNamedAtTheStartAndSilentUnprobed) {
  SetIni("HostName", "[fd00::2]:22,gw:99999 fe80::1");
  SetIni("Retry", "1");
  SetIni("MsgBox", "0");
  TheWorld().answers = {1, 1};
  EXPECT_FALSE(Run());
  EXPECT_EQ(ProbedHosts(), (Lines{"[fd00::2]:22", "fe80::1"}));
  EXPECT_EQ(LogText(),
            (Lines{"----", "Kestrelon実行開始|SUCCESS", "監視ホスト 1|[fd00::2]:22",
                   "監視ホスト 2|gw:99999",
                   "監視ホストの書式が正しくありません: gw:99999 : ポート番号は 1 から 65535 です "
                   "(65535 を超えています)|ERROR",
                   "監視ホスト 3|fe80::1", "gw:99999 ホスト無応答 (リトライ 1 回)|FAILED",
                   "Kestrelon停止|SUCCESS"}));
}

TEST_F(ServiceMonitor, SettingsNeverSavedOrTooManyHostsAreRefusedBeforeAnyProbe) {
  struct Case {
    const char* hostName;    // nullptr: key absent
    const char* checkCount;  // nullptr: key absent
    const char* box;
  };
  const Case cases[] = {
      {nullptr, "1", kNotConfigured},
      {"999.999.999.999", "1", kNotConfigured},
      {"999.999.999.999 alpha", "1", kNotConfigured},
      {"alpha", nullptr, kNotConfigured},
      {"alpha", "9999", kNotConfigured},
      {"h1 h2 h3 h4 h5 h6 h7 h8 h9 h10 h11", "1", kTooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hostName ? c.hostName : "(none)") + " / " +
                 (c.checkCount ? c.checkCount : "(none)"));
    SetUp();
    if (c.hostName) SetIni("HostName", c.hostName);
    SetIni("CheckCount", c.checkCount);  // a null value removes the key
    EXPECT_TRUE(Run()) << "the monitor must stop by itself";
    EXPECT_TRUE(TheWorld().probes.empty());
    EXPECT_TRUE(TheWorld().heldHost.empty());
    EXPECT_TRUE(TheWorld().mails.empty());
    ASSERT_EQ(TheWorld().boxes.size(), 1u);
    EXPECT_EQ(TheWorld().boxes[0].text, c.box);
    EXPECT_EQ(TheWorld().boxes[0].caption, "Kestrelon");
    EXPECT_EQ(TheWorld().boxes[0].flags, kNoticeFlags);
    EXPECT_FALSE(MonitorIsRunning());
    Lines log = LogText();
    EXPECT_EQ(log.back(), "Kestrelon停止|SUCCESS");
    TearDown();
  }
}

TEST_F(ServiceMonitor, EmptyHostListKeepsCyclingWithoutProbing) {
  SetIni("HostName", "");
  TheWorld().clockReadsBeforeEnd = 3;
  ASSERT_EQ(StartMonitor(), 1);
  EXPECT_FALSE(AwaitScript());
  EXPECT_TRUE(MonitorIsRunning());
  EndThread();
  EXPECT_TRUE(TheWorld().probes.empty());
  EXPECT_TRUE(TheWorld().heldHost.empty());
}

// The host state rules with the service's retries, and the failure box.
TEST_F(ServiceMonitor, RetriesDownFlagsAndTheFailureBox) {
  struct Case {
    const char* name;
    const char* hostName;
    const char* retry;
    const char* msgBox;
    std::vector<int> answers;
    std::vector<int> boxAnswers;
    Lines probed;
    Lines events;
    bool stopsItself;
  };
  const Case cases[] = {
      {"an answer on a retry is no failure", "alpha", "4", "0", {0, 1}, {},
       {"alpha", "alpha"}, {}, false},
      {"silent through all retries", "alpha", "4", "0", {0, 0, 0, 0, 0}, {},
       Lines(5, "alpha"), {"alpha ホスト無応答 (リトライ 4 回)|FAILED"}, false},
      {"Retry 0: one silent probe is down", "alpha", "0", "0", {0}, {},
       {"alpha"}, {"alpha ホスト無応答 (リトライ 0 回)|FAILED"}, false},
      {"one failure line per outage, then one recovery line", "alpha", "1", "0",
       {0, 0, 0, 0, 0, 0, 1, 1}, {}, Lines(8, "alpha"),
       {"alpha ホスト無応答 (リトライ 1 回)|FAILED", "alpha ホスト応答 (応答時間 3 ms)|SUCCESS"}, false},
      {"the retry count starts again for every host", "alpha beta", "2", "0",
       {0, 0, 0, 0, 1}, {}, {"alpha", "alpha", "alpha", "beta", "beta"},
       {"alpha ホスト無応答 (リトライ 2 回)|FAILED"}, false},
      {"Retry in the box raises everything again next pass", "alpha", "0", "1", {0, 0}, {IDRETRY, IDRETRY},
       {"alpha", "alpha"},
       {"alpha ホスト無応答 (リトライ 0 回)|FAILED", "再試行ボタンによる再開| ",
        "alpha ホスト無応答 (リトライ 0 回)|FAILED", "再試行ボタンによる再開| "}, false},
      {"Cancel in the box stops before the next host", "alpha beta", "0", "1", {0}, {IDCANCEL},
       {"alpha"}, {"alpha ホスト無応答 (リトライ 0 回)|FAILED", "キャンセルボタンによる停止| "}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("HostName", c.hostName);
    SetIni("Retry", c.retry);
    SetIni("MsgBox", c.msgBox);
    TheWorld().answers.assign(c.answers.begin(), c.answers.end());
    TheWorld().boxAnswers.assign(c.boxAnswers.begin(), c.boxAnswers.end());
    EXPECT_EQ(Run(), c.stopsItself);
    EXPECT_EQ(ProbedHosts(), c.probed);
    EXPECT_EQ(HostEvents(), c.events);
    ASSERT_EQ(TheWorld().boxes.size(), c.boxAnswers.size());
    for (const Box& box : TheWorld().boxes) {
      EXPECT_EQ(box.text, FailureBox("alpha"));
      EXPECT_EQ(box.caption, "Kestrelon");
      EXPECT_EQ(box.flags, kFailureFlags);
    }
    if (c.stopsItself) {
      EXPECT_TRUE(TheWorld().heldHost.empty()) << "nothing is probed after Cancel";
      EXPECT_EQ(LogText().back(), "Kestrelon停止|SUCCESS");
      EXPECT_FALSE(MonitorIsRunning());
    }
    TearDown();
  }
}

// A probe this machine could not make is neither an answer nor a silence:
// it is logged once as this machine's fault, with its cause, and once when
// a whole pass works again; no host is reported silent, down or back for
// it, and no notice goes out.
TEST_F(ServiceMonitor, ALocalFaultIsLoggedOnceAndRaisesNothingForTheHosts) {
  const std::string noRight =
      "このコンピュータから ICMP エコー要求を送れません: 権限がありません (エラー 5)|ERROR";
  const std::string noNetwork =
      "このコンピュータから ICMP エコー要求を送れません: ネットワークに接続できません (エラー 11050)|ERROR";
  const std::string ended = "このコンピュータから ICMP エコー要求を再び送れます|SUCCESS";
  struct Case {
    const char* name;
    const char* hostName;
    const char* retry;
    std::vector<int> answers;
    Lines probed;
    Lines events;
    const char* msgBox = "1";  // a box only for a host that was really silent
  };
  const Case cases[] = {
      {"no retry after a fault, the next host is probed, no line for either host", "alpha beta", "2",
       {kNoRight, 1}, {"alpha", "beta"}, {noRight}},
      {"one line while it lasts, one when a whole pass works again", "alpha beta", "0",
       {kNoRight, kNoRight, kNoRight, kNoRight, 1, 1}, Lines{"alpha", "beta", "alpha", "beta", "alpha", "beta"},
       {noRight, ended}},
      {"a fault on some hosts only: one line, and no end while it stays", "alpha beta", "0",
       {1, kNoRight, 1, kNoRight}, {"alpha", "beta", "alpha", "beta"}, {noRight}},
      {"silent retries cut short by a fault are no silence", "alpha", "2", {0, 0, kNoRight, 0, 0, 0},
       Lines(6, "alpha"), {noRight, "alpha ホスト無応答 (リトライ 2 回)|FAILED", "再試行ボタンによる再開| ", ended}},
      {"a host down before the fault answers after it with its recovery line", "alpha", "0",
       {0, kNoRight, 1}, Lines(3, "alpha"),
       {"alpha ホスト無応答 (リトライ 0 回)|FAILED", noRight, "alpha ホスト応答 (応答時間 3 ms)|SUCCESS", ended}, "0"},
      {"another cause is a new line", "alpha", "0", {kNoRight, -11050}, Lines(2, "alpha"),
       {noRight, noNetwork}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("HostName", c.hostName);
    SetIni("Retry", c.retry);
    SetIni("MsgBox", c.msgBox);
    TheWorld().answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_FALSE(Run());
    EXPECT_EQ(ProbedHosts(), c.probed);
    EXPECT_EQ(HostEvents(), c.events);
    size_t silentLines = 0;
    for (const std::string& line : c.events) silentLines += line.find("ホスト無応答") != std::string::npos;
    EXPECT_EQ(TheWorld().boxes.size(), c.msgBox[0] == '1' ? silentLines : 0);
    TearDown();
  }
}

// The service's Application log: an error naming the cause and the code
// when the fault begins, information when it ends.
TEST_F(ServiceMonitor, ALocalFaultIsAnApplicationLogErrorUntilItEnds) {
  static std::vector<std::string> reports;
  reports.clear();
  seams.Install(WindowsEventSink, [](WORD type, DWORD id, WORD count, const char** strings) {
    std::string line = std::to_string(type) + " " + std::to_string(id);
    for (WORD i = 0; i < count; ++i) line += std::string(i ? "|" : " ") + strings[i];
    reports.push_back(line);
  });
  EnableWindowsEventLog(true);
  SetIni("HostName", "alpha");
  SetIni("Retry", "3");
  TheWorld().answers = {kNoRight, kNoRight, 1};
  EXPECT_FALSE(Run());
  EnableWindowsEventLog(false);
  EXPECT_EQ(reports, (Lines{"1 9 権限がありません|5", "4 10"}))
      << "1: EVENTLOG_ERROR_TYPE, 4: EVENTLOG_INFORMATION_TYPE";
}

// The state at a glance after a pass: each host up or silent from its
// first probe in that state (a silent host before its retries report it),
// the round trip of its last answer; the metrics file and its copy in
// MetricsDir hold the same, whole, with no temporary file left.
TEST_F(ServiceMonitor, APassPublishesEachHostsStateAndWritesTheMetricsFile) {
  SetIni("HostName", "alpha beta");
  SetIni("Retry", "2");
  const std::string copyDir = testing_support::FreshTempDir("metrics");
  SetIni("MetricsDir", copyDir.c_str());
  // The folder made beforehand by someone else, with what it inherits
  // from %ProgramData% (where every user may create and write).
  const std::string folder = MetricsFolder();
  DeleteFileA((folder + "\\kestrelon.prom").c_str());
  RemoveDirectoryA(folder.c_str());
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << GetLastError();
  folderSecurity = FolderSecurity{};
  seams.Install(SetFolderSecurity, RecordFolderSecurity);
  // alpha answers in 12 ms; beta stays silent through both retries.
  TheWorld().answers.assign({13, 0, 0, 0});
  const int64_t before = UnixNow();
  Run();
  StatusSnapshot s = StatusOfMonitor(*ProcessMonitor());
  ASSERT_EQ(s.Hosts.size(), 2u);
  EXPECT_EQ(s.Hosts[0].Entry, "alpha");
  EXPECT_EQ(s.Hosts[0].State, HostState::Up);
  EXPECT_EQ(s.Hosts[0].RttMs, 12);
  EXPECT_GE(s.Hosts[0].Since, before);
  EXPECT_EQ(s.Hosts[1].State, HostState::Silent);
  EXPECT_EQ(s.Hosts[1].RttMs, -1);
  EXPECT_GE(s.Hosts[1].Since, before);
  EXPECT_GE(s.LastPass, s.Hosts[1].Since);

  std::string text;
  ASSERT_TRUE(ReadMetricsFile(&text)) << MetricsFilePath();
  StatusSnapshot written;
  ASSERT_TRUE(ParseMetricsText(text, &written)) << text;
  ASSERT_EQ(written.Hosts.size(), 2u) << text;
  EXPECT_EQ(written.Hosts[0].State, HostState::Up);
  EXPECT_EQ(written.Hosts[0].RttMs, 12);
  EXPECT_EQ(written.Hosts[1].State, HostState::Silent);
  EXPECT_EQ(written.LastPass, s.LastPass);
  EXPECT_EQ(testing_support::ReadFileBytes(copyDir + "\\kestrelon.prom"), text);
  for (const std::string& folder : {MetricsFolder(), copyDir})
    EXPECT_EQ(GetFileAttributesA((folder + "\\kestrelon.prom.tmp").c_str()), INVALID_FILE_ATTRIBUTES)
        << folder;

  // The folder's DACL as handed to the system (Wine keeps none to read
  // back): protected, full control for SYSTEM and Administrators, read
  // and list for Everyone, each inherited by files and subfolders.
  EXPECT_EQ(folderSecurity.folder, folder);
  EXPECT_EQ(folderSecurity.what,
            static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION));
  EXPECT_EQ(folderSecurity.aces, (Lines{"S-1-5-18 1f01ff 3", "S-1-5-32-544 1f01ff 3", "S-1-1-0 1200a9 3"}));

  // What the host shows now: stopped, with the hosts as last published.
  StatusSnapshot shown = ProgramHost()->Status();
  EXPECT_EQ(shown.Watch, WatchState::Stopped);
  ASSERT_EQ(shown.Hosts.size(), 2u);
  EXPECT_EQ(shown.Hosts[1].State, HostState::Silent);
}

// The window skips passes by the clock; when it opens again after having
// closed, the start notice goes out once more (TimeMail), naming the first
// host before any pass has run and no host afterwards.
TEST_F(ServiceMonitor, CheckTimeWindowSkipsPassesAndResendsTheStartMail) {
  struct Case {
    const char* name;
    const char* timeMail;
    std::vector<SYSTEMTIME> times;
    int probes;
    std::vector<int> clockReadsAtProbe;
    Lines mailHosts;
  };
  const Case cases[] = {
      {"closed at both ends, open a minute later", "1", {At(12, 0), At(12, 30), At(12, 31)}, 1,
       {3}, {"alpha", "alpha"}},
      {"a pass ran before the window closed", "1", {At(11, 59), At(12, 10), At(12, 31)}, 2,
       {1, 3}, {"alpha", ""}},
      {"TimeMail 0 sends only the mail at start", "0", {At(12, 10), At(12, 31)}, 1, {2}, {"alpha"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetIni("HostName", "alpha beta");
    SetIni("SetTime", "1");
    SetIni("Time-H1", "12");
    SetIni("Time-M1", "0");
    SetIni("Time-H2", "12");
    SetIni("Time-M2", "30");
    SetIni("TimeMail", c.timeMail);
    World& w = TheWorld();
    w.times.assign(c.times.begin(), c.times.end());
    // Each probing pass probes both hosts; the script ends at the next one.
    w.answers.assign(2 * c.probes, 1);
    Run();
    std::vector<int> reads;
    for (size_t i = 0; i < w.probes.size(); i += 2) reads.push_back(w.probes[i].clockReads);
    EXPECT_EQ(reads, c.clockReadsAtProbe);
    Lines hosts;
    for (const Mail& m : w.mails) {
      EXPECT_EQ(m.kind, ServiceMailKind::Start);
      hosts.push_back(m.host);
    }
    EXPECT_EQ(hosts, c.mailHosts);
    TearDown();
  }
}

TEST_F(ServiceMonitor, StartMailThatStopsMonitoringEndsTheThreadBeforeAnyProbe) {
  SetIni("HostName", "alpha");
  TheWorld().stopByMail = 1;
  EXPECT_TRUE(Run());
  EXPECT_TRUE(TheWorld().heldHost.empty());
  EXPECT_EQ(TheWorld().mails.size(), 1u);
  EXPECT_FALSE(MonitorIsRunning());
}

// A stop that arrives while a probe is under way: the probe's result is
// dropped (no failure line, no notice), the thread ends, and the next start
// gets a fresh thread with fresh down flags that alone goes on probing.
TEST_F(ServiceMonitor, StopThenStartEndsTheOldThreadAndStartsAfresh) {
  SetIni("HostName", "alpha");
  SetIni("Retry", "0");
  SetIni("MsgBox", "1");
  World& w = TheWorld();
  w.answers = {0};
  w.boxAnswers = {IDRETRY};
  ASSERT_EQ(StartMonitor(), 1);
  ASSERT_FALSE(AwaitScript());  // held inside its second probe
  DWORD first = w.probes[0].thread;

  StopMonitor();
  ResetEvent(w.scriptEnded);
  w.answers = {0, 1};
  w.boxAnswers = {IDCANCEL};
  ASSERT_EQ(StartMonitor(), 1);
  EXPECT_TRUE(AwaitScript()) << "the new thread stops itself on Cancel";
  EndThread();

  ASSERT_EQ(w.probes.size(), 2u);
  EXPECT_NE(w.probes[1].thread, first);
  EXPECT_EQ(w.boxes.size(), 2u) << "the new thread raises the notices again";
  EXPECT_EQ(LogText(), (Lines{"----", "Kestrelon実行開始|SUCCESS", "監視ホスト 1|alpha",
                              "alpha ホスト無応答 (リトライ 0 回)|FAILED",
                              "再試行ボタンによる再開| ", "Kestrelon停止|SUCCESS",
                              "----", "Kestrelon実行開始|SUCCESS", "監視ホスト 1|alpha",
                              "alpha ホスト無応答 (リトライ 0 回)|FAILED",
                              "キャンセルボタンによる停止| ", "Kestrelon停止|SUCCESS"}));
}

TEST_F(ServiceMonitor, StartWhileRunningLeavesOnlyTheNewThread) {
  SetIni("HostName", "alpha");
  World& w = TheWorld();
  ASSERT_EQ(StartMonitor(), 1);
  ASSERT_FALSE(AwaitScript());
  ResetEvent(w.scriptEnded);
  w.answers = {1, 1};
  ASSERT_EQ(StartMonitor(), 1);
  EXPECT_FALSE(AwaitScript());
  DWORD second = GetThreadId(Thread());
  EndThread();
  ASSERT_EQ(w.probes.size(), 2u);
  for (const Probe& p : w.probes) EXPECT_EQ(p.thread, second);
}

TEST_F(ServiceMonitor, PausedThreadProbesNothingAndAStopEndsIt) {
  SetIni("HostName", "alpha");
  SetIni("CheckCount", "1");
  ASSERT_EQ(StartMonitor(), 1);
  PauseMonitor();
  EXPECT_TRUE(MonitorIsPaused());
  // Well past the interval: the thread waits at the gate.
  EXPECT_EQ(WaitForSingleObject(TheWorld().scriptEnded, 1600), static_cast<DWORD>(WAIT_TIMEOUT));
  StopMonitor();
  EXPECT_EQ(WaitForSingleObject(Thread(), 2000), WAIT_OBJECT_0);
  EndThread();
  EXPECT_TRUE(TheWorld().heldHost.empty());
  EXPECT_TRUE(TheWorld().probes.empty());
  // The thread's host line may land before or after the pause line.
  Lines log = LogText();
  log.erase(std::remove(log.begin(), log.end(), "監視ホスト 1|alpha"), log.end());
  EXPECT_EQ(log, (Lines{"----", "Kestrelon実行開始|SUCCESS", "Kestrelon一時停止|SUCCESS",
                        "Kestrelon停止|SUCCESS"}));
}

TEST_F(ServiceMonitor, ContinueLetsAPausedThreadGoOnAtOnce) {
  SetIni("HostName", "alpha");
  SetIni("CheckCount", "1");
  ASSERT_EQ(StartMonitor(), 1);
  PauseMonitor();
  EXPECT_EQ(WaitForSingleObject(TheWorld().scriptEnded, 1600), static_cast<DWORD>(WAIT_TIMEOUT));
  ContinueMonitor();
  EXPECT_FALSE(MonitorIsPaused());
  // The interval ran out during the pause, so the pass follows at once.
  EXPECT_EQ(WaitForSingleObject(TheWorld().scriptEnded, 1500), WAIT_OBJECT_0);
  EndThread();
  Lines log = LogText();
  log.erase(std::remove(log.begin(), log.end(), "監視ホスト 1|alpha"), log.end());
  EXPECT_EQ(log, (Lines{"----", "Kestrelon実行開始|SUCCESS", "Kestrelon一時停止|SUCCESS",
                        "Kestrelon再開|SUCCESS", "Kestrelon停止|SUCCESS"}));
}

HANDLE WINAPI NoThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                       LPDWORD) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

TEST_F(ServiceMonitor, FailedThreadCreationIsLoggedAndLeavesTheMonitorStopped) {
  SetIni("HostName", "alpha");
  seams.Install(StartThread, NoThread);
  EXPECT_EQ(StartMonitor(), 0);
  // The service reports this as its exit code: the thread's error, not
  // that of the start line written after it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_FALSE(MonitorIsRunning());
  EXPECT_EQ(Thread(), nullptr);
  EXPECT_EQ(LogText(), (Lines{"----", "Kestrelon実行開始|FAILED"}));
}

// A host owns what it started: while it lives it is the program's host,
// and its end stops its monitor and waits for the thread before the
// handles close, giving the program its earlier host back.
TEST_F(ServiceMonitor, AHostEndsItsMonitorAndWaitsForItsThread) {
  SetIni("HostName", "alpha");
  MonitorHost* outer = ProgramHost();
  HANDLE thread = nullptr;
  {
    MonitorHost host;
    EXPECT_EQ(ProgramHost(), &host);
    ASSERT_EQ(host.Start(), 1);
    ASSERT_NE(host.Current(), nullptr);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), host.Current()->ThreadHandle(),
                                GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0));
    EXPECT_TRUE(host.Running());
  }
  EXPECT_EQ(ProgramHost(), outer);
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the host ended before its monitor thread";
  CloseHandle(thread);
}

}  // namespace

// The service reports stopped, and its process ends, right after the stop
// is awaited: a stop line still being written then would be lost.
TEST_F(ServiceMonitor, AStopIsAwaitedOnlyOnceItsLineIsWritten) {
  ResetEvent(HostStopSignal());
  // Holding the byte every writer of the log locks first holds StopMonitor
  // between its signal and its line.
  HANDLE file = CreateFileA(logPath.c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  OVERLAPPED region{};
  region.OffsetHigh = 0x7FFFFFFF;
  ASSERT_TRUE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region));
  std::thread stopper([] { StopMonitor(); });
  ASSERT_EQ(WaitForSingleObject(HostStopSignal(), 5000), WAIT_OBJECT_0);
  std::atomic<bool> awaited{false};
  std::thread awaiter([&] {
    AwaitStopLine();
    awaited = true;
  });
  Sleep(300);
  EXPECT_FALSE(awaited) << "the stop was awaited before its line was written";
  UnlockFileEx(file, 0, 1, 0, &region);
  CloseHandle(file);
  awaiter.join();
  stopper.join();
  EXPECT_TRUE(awaited);
  ASSERT_FALSE(LogText().empty());
  EXPECT_EQ(LogText().back(), "Kestrelon停止|SUCCESS");
}

TEST_F(ServiceMonitor, AStopEndsTheThreadInEveryState) { CheckAStopEndsTheThreadInEveryState(); }

// A pause that comes after the monitor stopped itself (Cancel) is refused:
// the service never reports paused after the stop, and the stop line stays
// the last line.
TEST_F(ServiceMonitor, APauseAfterASelfStopIsRefused) {
  SetIni("HostName", "alpha");
  SetIni("Retry", "0");
  SetIni("MsgBox", "1");
  TheWorld().answers = {0};
  TheWorld().boxAnswers = {IDCANCEL};
  EXPECT_TRUE(Run()) << "Cancel stops the monitor";
  EXPECT_FALSE(PauseMonitor());
  EXPECT_FALSE(MonitorIsPaused());
  EXPECT_FALSE(ContinueMonitor());
  EXPECT_EQ(LogText().back(), "Kestrelon停止|SUCCESS");
}

