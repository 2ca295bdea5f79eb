// A fixture that runs the real monitor thread with its outside world
// answered: probe results, message box answers, the time of day and the
// service mail come from scripts, every call is recorded, and the event log
// goes to a fresh file. Used by the tests of both builds.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/watched_host.h"
#include "core/monitor.h"
#include "core/probe.h"
#include "core/seams.h"
#include "core/settings.h"
#include "core/notice_mail.h"
#include "support/scripted_server.h"
#include "support/seams.h"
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
// A scripted probe result that is no answer and no silence: the probe
// could not be made, for the code -answer (here ERROR_ACCESS_DENIED).
constexpr int kNoRight = -5;

struct World {
  // Probe results in call order: 1 answered, 0 silent, a negative value
  // a local fault with that code negated (kNoRight).
  std::deque<int> answers;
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
  // The clock that only goes forward (when a resend is due): each scripted
  // probe moves it on by msPerProbe. Ten minutes make every resend due at
  // the next pass of a silent host, as the gaps never pass 30 minutes.
  uint64_t monotonicMs = 0;
  uint64_t msPerProbe = 10 * 60 * 1000;
};

inline World& TheWorld() {
  static World world;
  return world;
}

// When the probe answers have run out the fake signals the end of the
// script and holds the monitor thread until a stop arrives, so a test sees
// exactly the probes it scripted.
// Every scripted answer of 1 took kFakeRtt ms; an answer above 1 answers
// in answer - 1 ms.
constexpr uint32_t kFakeRtt = 3;
inline kestrelon::ProbeOutcome Outcome(int answer) {
  if (answer < 0) return kestrelon::NoAnswer(static_cast<uint32_t>(-answer));
  if (answer == 0) return kestrelon::SilentOutcome(11010);
  kestrelon::ProbeOutcome answered = kestrelon::kAnswered;
  answered.Rtt = answer == 1 ? kFakeRtt : static_cast<uint32_t>(answer - 1);
  return answered;
}

inline kestrelon::ProbeOutcome FakeProbe(kestrelon::WatchedHost& slot, uint32_t, HANDLE stop) {
  World& w = TheWorld();
  if (w.answers.empty()) {
    w.heldHost = slot.Entry;
    SetEvent(w.scriptEnded);
    WaitForSingleObject(stop, INFINITE);
    return Outcome(0);
  }
  w.probes.push_back({slot.Entry, GetCurrentThreadId(), w.clockReads});
  w.monotonicMs += w.msPerProbe;
  int answer = w.answers.front();
  w.answers.pop_front();
  return Outcome(answer);
}

inline int FakeBox(HWND, const char* text, const char* caption, UINT flags) {
  World& w = TheWorld();
  w.boxes.push_back({text, caption, flags});
  if (w.boxAnswers.empty()) return IDOK;
  int answer = w.boxAnswers.front();
  w.boxAnswers.pop_front();
  return answer;
}

inline uint64_t FakeMonotonic() { return TheWorld().monotonicMs; }

inline void FakeClock(SYSTEMTIME* now) {
  World& w = TheWorld();
  ++w.clockReads;
  if (w.clockReadsBeforeEnd > 0 && w.clockReads >= w.clockReadsBeforeEnd) SetEvent(w.scriptEnded);
  *now = w.times.front();
  if (w.times.size() > 1) w.times.pop_front();
}

inline int FakeMail(kestrelon::Monitor& m, kestrelon::ServiceMailKind kind) {
  World& w = TheWorld();
  w.mails.push_back({kind, m.CurrentHostName()});
  if (w.stopByMail) {
    m.Stop();
    return 0;
  }
  return 1;
}

// Boxes that stay up until the test answers them, as a user away from the
// screen leaves them: box i signals shown[i] and returns answers[i] once
// answered[i] is set. More than kHeld boxes are answered IDOK at once.
struct HeldBoxes {
  static constexpr int kHeld = 4;
  HANDLE shown[kHeld] = {};
  HANDLE answered[kHeld] = {};
  int answers[kHeld] = {};
  std::atomic<int> count{0};
};

inline HeldBoxes& Held() {
  static HeldBoxes held;
  return held;
}

inline void ResetHeldBoxes() {
  HeldBoxes& h = Held();
  for (int i = 0; i < HeldBoxes::kHeld; ++i) {
    if (h.shown[i] == nullptr) h.shown[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (h.answered[i] == nullptr) h.answered[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(h.shown[i]);
    ResetEvent(h.answered[i]);
    h.answers[i] = IDCANCEL;
  }
  h.count = 0;
}

// Answers every box still held, so that no box thread outlives its test.
inline void ReleaseHeldBoxes() {
  for (HANDLE answered : Held().answered)
    if (answered != nullptr) SetEvent(answered);
}

inline int HeldBox(HWND, const char*, const char*, UINT) {
  HeldBoxes& h = Held();
  int i = h.count++;
  if (i >= HeldBoxes::kHeld) return IDOK;
  SetEvent(h.shown[i]);
  WaitForSingleObject(h.answered[i], INFINITE);
  return h.answers[i];
}

// Waits out the time-out on the stop request it is handed, as the real
// probe waits for the reply of a silent host.
inline kestrelon::ProbeOutcome WaitingProbe(kestrelon::WatchedHost&, uint32_t timeOut, HANDLE stop) {
  SetEvent(TheWorld().scriptEnded);
  WaitForSingleObject(stop, timeOut);
  return Outcome(0);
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
    ReleaseHeldBoxes();
    ResetHeldBoxes();
    // The test program's host, as the service runtime holds one; it lives
    // as long as the program.
    if (kestrelon::ProgramHost() == nullptr) new kestrelon::MonitorHost;
    seams.RestoreAll();
    seams.Install(kestrelon::ProbeHost, FakeProbe);
    seams.Install(kestrelon::ShowBox, FakeBox);
    seams.Install(kestrelon::ReadLocalTime, FakeClock);
    seams.Install(kestrelon::ReadMonotonicMs, FakeMonotonic);
    seams.Install(kestrelon::ServiceMail, FakeMail);

    logPath = testing_support::FreshTempDir("monitor") + "\\event.log";
    testing_support::RemoveFile(logPath);  // the folder may be one of this millisecond
    testing_support::SetIni("Log", "1");
    testing_support::SetIni("LogFileName", logPath.c_str());
    testing_support::SetIni("CheckCount", "0");
    testing_support::SetIni("MsgBox", "0");
  }

  void TearDown() override {
    EndThread();
    ReleaseHeldBoxes();
    EXPECT_TRUE(kestrelon::EndMonitors(5000)) << "a replaced monitor thread did not end";
    seams.RestoreAll();
    testing_support::ResetConfiguration();
  }

  // The thread of the process's monitor, or nullptr.
  static HANDLE Thread() {
    kestrelon::Monitor* m = kestrelon::ProcessMonitor();
    return m != nullptr ? m->ThreadHandle() : nullptr;
  }

  // Stops the monitor if it still runs and waits until its thread is gone.
  // The monitor object stays, so its host table and down flags can still
  // be read.
  void EndThread() {
    HANDLE thread = Thread();
    if (thread == nullptr) return;
    if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) kestrelon::StopMonitor();
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0)
        << "the monitor thread did not end after a stop";
  }

  // Waits until the script has run out or the thread has ended by itself.
  // Returns true when the thread ended by itself.
  bool AwaitScript(DWORD limit = 10000) {
    HANDLE both[2] = {TheWorld().scriptEnded, Thread()};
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

  // A stop reaches every wait the thread can be in: the interval, the
  // probe (TimeOut 60000), the failure mail to a server that never replies
  // (30 s per reply) and an unanswered failure box. The thread ends on the
  // stop, far inside the time it was waiting out, and nothing is logged
  // after the stop line; the box answered later is not acted on.
  void CheckAStopEndsTheThreadInEveryState() {
    enum class State { Interval, Probe, Mail, Box };
    const struct {
      const char* name;
      State state;
    } cases[] = {{"the interval (CheckCount 60)", State::Interval},
                 {"a probe (TimeOut 60000)", State::Probe},
                 {"a mail to a silent server", State::Mail},
                 {"a failure box nobody answers", State::Box}};
    // An address of its own, so that no other test's servers are in the way.
    const uint16_t mailPort = kestrelon::kTrayBuild ? 2797 : 2796;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SetUp();
      std::unique_ptr<testing_support::ScriptedServer> server;
      testing_support::SetIni("HostName", "alpha");
      testing_support::SetIni("Retry", "0");
      testing_support::SetIni("TimeOut", "60000");
      HANDLE reached = TheWorld().scriptEnded;
      switch (c.state) {
        case State::Interval:
          testing_support::SetIni("CheckCount", "60");
          reached = nullptr;
          break;
        case State::Probe:
          seams.Install(kestrelon::ProbeHost, WaitingProbe);
          break;
        case State::Mail:
          server.reset(new testing_support::ScriptedServer(
              "127.47.0.4", mailPort, {}, testing_support::ScriptedServer::kSilent));
          ASSERT_TRUE(server->Listening());
          testing_support::SetIni("SendMail", "1");
          testing_support::SetIni("SmtpSrv", "127.47.0.4");
          testing_support::SetIni("SmtpPort", std::to_string(mailPort).c_str());
          testing_support::SetIni("MailFrom", "kestrelon@kestrelon.test");
          testing_support::SetIni("MailSend1", "admin@kestrelon.test");
          TheWorld().answers = {0};
          reached = nullptr;
          break;
        case State::Box:
          testing_support::SetIni("MsgBox", "1");
          TheWorld().answers = {0};
          seams.Install(kestrelon::ShowBox, HeldBox);
          reached = Held().shown[0];
          break;
      }
      ASSERT_EQ(kestrelon::StartMonitor(), 1);
      if (reached != nullptr) {
        ASSERT_EQ(WaitForSingleObject(reached, 5000), WAIT_OBJECT_0) << "never reached the state";
      } else if (server != nullptr) {
        for (int i = 0; i < 500 && !server->Accepted(); ++i) Sleep(10);
        ASSERT_TRUE(server->Accepted()) << "the failure mail never connected";
        Sleep(100);
      } else {
        Sleep(300);
      }
      DWORD asked = GetTickCount();
      kestrelon::StopMonitor();
      // Generous against scheduling on a busy machine, far below what the
      // thread was waiting out (60 s).
      EXPECT_EQ(WaitForSingleObject(Thread(), 3000), WAIT_OBJECT_0) << "the thread did not end";
      EXPECT_LT(GetTickCount() - asked, 3000u);
      // The box is answered Cancel only now: its monitor has stopped.
      ReleaseHeldBoxes();
      Sleep(100);
      std::vector<std::string> log = LogText();
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), "Kestrelon停止|SUCCESS") << "a line after the stop line";
      EXPECT_EQ(std::count(log.begin(), log.end(), std::string("Kestrelon停止|SUCCESS")), 1);
      if (server != nullptr) server->Join();
      TearDown();
    }
  }

  std::string logPath;
  testing_support::Seams seams;
};

}  // namespace monitor_harness
