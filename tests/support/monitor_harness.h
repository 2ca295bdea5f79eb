// A fixture that runs the real monitor thread with its outside world
// answered: probe results, message box answers, the time of day and the
// service mail come from scripts, every call is recorded, and the event log
// goes to a fresh file. Used by the tests of both builds.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/host_table.h"
#include "core/monitor.h"
#include "core/probe.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/notice_mail.h"
#include "support/windir.h"

namespace monitor_harness {

struct Probe {
  std::string host;
  DWORD thread;
  int clockReads;  // how often the clock had been read before this probe
};
struct Box {
  std::string text, caption;
  UINT flags;
};
struct Mail {
  kestrelon::ServiceMailKind kind;
  std::string host;  // the current host's name when it was sent
};
struct LogLine {
  std::string message, status;  // columns without their padding
  bool separator;
};

// Everything the fakes answer and record. Only the monitor thread touches
// it while the monitor runs; the test reads it after the thread has ended.
struct World {
  std::deque<int> answers;     // probe results in call order
  std::deque<int> boxAnswers;  // IDRETRY, IDCANCEL...; IDOK when empty
  std::deque<SYSTEMTIME> times;  // the last one stays
  int clockReadsBeforeEnd = 0;   // > 0: the script ends after this many reads
  int stopByMail = 0;            // the start mail stops monitoring
  std::vector<Probe> probes;    // the answered ones
  std::string heldHost;          // where the script ran out
  std::vector<Box> boxes;
  std::vector<Mail> mails;
  int clockReads = 0;
  HANDLE scriptEnded = nullptr;  // set when the script has run out
};

inline World& TheWorld() {
  static World world;
  return world;
}

// When the probe answers have run out the fake signals the end of the
// script and holds the monitor thread until a stop arrives, so a test sees
// exactly the probes it scripted.
inline int FakeProbe(kestrelon::HostSlot& slot) {
  World& w = TheWorld();
  if (w.answers.empty()) {
    w.heldHost = slot.Name;
    SetEvent(w.scriptEnded);
    WaitForSingleObject(kestrelon::StopEvent, INFINITE);
    return 0;
  }
  w.probes.push_back({slot.Name, GetCurrentThreadId(), w.clockReads});
  int answer = w.answers.front();
  w.answers.pop_front();
  return answer;
}

inline int FakeBox(HWND, const char* text, const char* caption, UINT flags) {
  World& w = TheWorld();
  w.boxes.push_back({text, caption, flags});
  if (w.boxAnswers.empty()) return IDOK;
  int answer = w.boxAnswers.front();
  w.boxAnswers.pop_front();
  return answer;
}

inline void FakeClock(SYSTEMTIME* now) {
  World& w = TheWorld();
  ++w.clockReads;
  if (w.clockReadsBeforeEnd > 0 && w.clockReads >= w.clockReadsBeforeEnd) SetEvent(w.scriptEnded);
  *now = w.times.front();
  if (w.times.size() > 1) w.times.pop_front();
}

inline int FakeMail(kestrelon::ServiceMailKind kind) {
  World& w = TheWorld();
  w.mails.push_back({kind, kestrelon::CurrentHostName()});
  if (w.stopByMail) {
    kestrelon::StopMonitor();
    return 0;
  }
  return 1;
}

inline SYSTEMTIME At(int hour, int minute) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 5;
  t.wDay = 17;
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  return t;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetConfiguration();
    // A pause left by an earlier test would hold every thread at its gate.
    kestrelon::ContinueMonitor();
    World& w = TheWorld();
    HANDLE ended = w.scriptEnded;
    w = World();
    w.scriptEnded = ended != nullptr ? ended : CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(w.scriptEnded);
    w.times.push_back(At(12, 0));
    if (kestrelon::StopEvent == nullptr)
      kestrelon::StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    kestrelon::ProbeHost = FakeProbe;
    kestrelon::ShowBox = FakeBox;
    kestrelon::ReadLocalTime = FakeClock;
    kestrelon::ServiceMail = FakeMail;

    logPath = testing_support::FreshTempDir("monitor") + "\\event.log";
    testing_support::RemoveFile(logPath);  // the folder may be one of this millisecond
    testing_support::SetIni("Log", "1");
    testing_support::SetIni("LogFileName", logPath.c_str());
    testing_support::SetIni("CheckCount", "0");
    testing_support::SetIni("MsgBox", "0");
  }

  void TearDown() override {
    EndThread();
    kestrelon::ProbeHost = kestrelon::PingHost;
    kestrelon::ServiceMail = kestrelon::SendServiceMail;
    kestrelon::StartThread = CreateThread;
    testing_support::ResetConfiguration();
  }

  // Stops the monitor if it still runs and waits until its thread is gone.
  void EndThread() {
    if (kestrelon::MonitorThreadHandle == nullptr) return;
    if (WaitForSingleObject(kestrelon::MonitorThreadHandle, 0) == WAIT_TIMEOUT)
      kestrelon::StopMonitor();
    ASSERT_EQ(WaitForSingleObject(kestrelon::MonitorThreadHandle, 5000), WAIT_OBJECT_0)
        << "the monitor thread did not end after a stop";
    CloseHandle(kestrelon::MonitorThreadHandle);
    kestrelon::MonitorThreadHandle = nullptr;
  }

  // Waits until the script has run out or the thread has ended by itself.
  // Returns true when the thread ended by itself.
  bool AwaitScript(DWORD limit = 10000) {
    HANDLE both[2] = {TheWorld().scriptEnded, kestrelon::MonitorThreadHandle};
    DWORD got = WaitForMultipleObjects(2, both, FALSE, limit);
    EXPECT_NE(got, static_cast<DWORD>(WAIT_TIMEOUT)) << "the monitor neither used up its script nor ended";
    return got == WAIT_OBJECT_0 + 1;
  }

  // Starts the monitor, lets it run its script, stops it (unless it stopped
  // itself) and waits for its thread to end. Returns true when it ended by
  // itself.
  bool Run() {
    EXPECT_EQ(kestrelon::StartMonitor(), 1);
    bool selfEnded = AwaitScript();
    EndThread();
    return selfEnded;
  }

  std::vector<LogLine> Log() {
    std::string text = testing_support::ReadFileBytes(logPath);
    std::vector<LogLine> lines;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 2;
      if (line.rfind("---", 0) == 0) {
        lines.push_back({"", "", true});
        continue;
      }
      size_t tab1 = line.find('\t');
      size_t tab2 = line.find('\t', tab1 + 1);
      std::string message = line.substr(tab1 + 1, tab2 - tab1 - 1);
      message.erase(message.find_last_not_of(' ') + 1);
      lines.push_back({message, line.substr(tab2 + 1), false});
    }
    return lines;
  }

  // The log as "message|status" strings, the separator as "----".
  std::vector<std::string> LogText() {
    std::vector<std::string> out;
    for (const LogLine& l : Log()) out.push_back(l.separator ? "----" : l.message + "|" + l.status);
    return out;
  }

  // Only the lines of the cycle's host rules and the failure box.
  std::vector<std::string> HostEvents() {
    std::vector<std::string> out;
    for (const std::string& l : LogText()) {
      if (l == "----" || l.rfind("Kestrelon", 0) == 0 || l.rfind("監視ホスト", 0) == 0) continue;
      out.push_back(l);
    }
    return out;
  }

  std::vector<std::string> ProbedHosts() {
    std::vector<std::string> out;
    for (const Probe& p : TheWorld().probes) out.push_back(p.host);
    return out;
  }

  std::string logPath;
};

}  // namespace monitor_harness
