/*
 * Builds small StatusSnapshot values by hand and checks what is made of them: the tray icon's look
 * and tooltip, the metrics text with its way back through the parser, and the report and exit code
 * of a command-line check. Watching gives the common base, and the tests then change just the
 * fields they are about. Times are plain numbers, and the functions that format them are passed
 * in, so no expected text depends on the clock or the time zone of the machine.
 */
#include "core/status.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrelon;

namespace {

ClockTime FixedClock(int64_t unixSeconds) {
  // 9:05 for every time but 0, which the tooltip must never ask for.
  return unixSeconds == 0 ? ClockTime{99, 99} : ClockTime{9, 5};
}

// Keeps the raw number readable in the report, so T1000 in an expected text is the time 1000
// itself.
std::string Stamp(int64_t unixSeconds) { return "T" + std::to_string(unixSeconds); }

// rtt is in milliseconds, with -1 for a host that has no measured time; since is 0 for a host not
// heard of yet.
HostStatus Host(const char* entry, HostState state, int64_t since, int32_t rtt) {
  HostStatus h;
  h.Entry = entry;
  h.State = state;
  h.Since = since;
  h.RttMs = rtt;
  return h;
}

// A last pass at 1000 and an interval of 60 s are what the expected ages rest on: three intervals
// later, at 1180, the state is still current. A test that changes either must work out its times
// again.
StatusSnapshot Watching(std::vector<HostStatus> hosts) {
  StatusSnapshot s;
  s.Watch = WatchState::Watching;
  s.LastPass = 1000;
  s.IntervalSeconds = 60;
  s.Hosts = std::move(hosts);
  return s;
}

}  // namespace

// The rows fix which state wins when several hold at once: not watching comes first, then a probe
// fault, then a silent host, and only then the look for up. The start time appears only for a host
// known to be up or silent, and the round trip only for one that is up.
TEST(Status, LookAndTooltipFollowTheState) {
  struct Case {
    WatchState watch;
    LocalCause fault;
    HostState state;
    TrayLook look;
    const char* tip;
  };
  const Case cases[] = {
      {WatchState::Watching, LocalCause::None, HostState::Up, TrayLook::Up,
       "Kestrelon9x: gw 応答あり 9:05 から 12 ms"},
      {WatchState::Watching, LocalCause::None, HostState::Silent, TrayLook::Silent,
       "Kestrelon9x: gw 応答なし 9:05 から"},
      // Just started: nothing heard yet is not a silence.
      {WatchState::Watching, LocalCause::None, HostState::Unknown, TrayLook::Up,
       "Kestrelon9x: gw 未確認"},
      {WatchState::Watching, LocalCause::NoRight, HostState::Silent, TrayLook::CannotProbe,
       "Kestrelon9x: gw 監視できません (ICMP エコー要求を送れません: 権限がありません)"},
      // Not watching wins over a fault and a silence: neither is current.
      {WatchState::Stopped, LocalCause::NoRight, HostState::Silent, TrayLook::NotWatching,
       "Kestrelon9x: gw 監視停止中"},
      {WatchState::Paused, LocalCause::None, HostState::Up, TrayLook::NotWatching,
       "Kestrelon9x: gw 一時停止中"},
      {WatchState::OutsideWindow, LocalCause::None, HostState::Up, TrayLook::NotWatching,
       "Kestrelon9x: gw 監視時間外"},
  };
  for (const Case& c : cases) {
    // An unknown host gets 0 as its start time, so a tooltip that asked for it would show 99:99
    // and fail the comparison.
    StatusSnapshot s = Watching({Host("gw", c.state, c.state == HostState::Unknown ? 0 : 500,
                                      c.state == HostState::Up ? 12 : -1)});
    s.Watch = c.watch;
    // The second value is 5 in each row, also with the cause None, so the cause alone must decide
    // whether there is a fault.
    s.ProbeFault = LocalFault{c.fault, 5};
    EXPECT_EQ(LookOf(s), c.look) << c.tip;
    EXPECT_EQ(TipOf(s, FixedClock), c.tip);
  }
}

// One silent host outweighs any that are up, even when it is not the first in the list.
TEST(Status, AnySilentHostMakesTheIconSilent) {
  StatusSnapshot s = Watching({Host("a", HostState::Up, 1, 1), Host("b", HostState::Silent, 1, -1)});
  EXPECT_EQ(LookOf(s), TrayLook::Silent);
}

TEST(Status, TooltipIsCutToTheShellsLimitOnACharacterBoundary) {
  StatusSnapshot s = Watching({Host(std::string(200, 'a').c_str(), HostState::Up, 1, 3)});
  // Equal, not merely at most: with single-byte letters the whole limit must be used.
  EXPECT_EQ(TipOf(s, FixedClock).size(), kTipChars);
  // CP932 double-byte characters (あ = 82 A0) starting at an odd offset
  // from the limit: the cut drops the half character.
  std::string wide = "x";
  for (int i = 0; i < 100; ++i) wide += "\x82\xa0";
  s.Hosts[0].Entry = wide;
  std::string tip = TipOf(s, FixedClock);
  EXPECT_LE(tip.size(), kTipChars);
  // After the fixed start and the single "x" come only two-byte characters, so an odd rest would
  // mean that the last one was cut in half.
  EXPECT_EQ((tip.size() - std::string("Kestrelon9x: x").size()) % 2, 0u) << tip.size();
}

// The backslash is escaped as well as the quote and the line break. Otherwise a host containing a
// backslash and an "n" would read back as one with a line break.
TEST(Status, LabelValuesAreEscaped) {
  EXPECT_EQ(EscapeLabel("plain.example"), "plain.example");
  EXPECT_EQ(EscapeLabel("a\\b"), "a\\\\b");
  EXPECT_EQ(EscapeLabel("say \"hi\""), "say \\\"hi\\\"");
  EXPECT_EQ(EscapeLabel("two\nlines"), "two\\nlines");
}

// Host names with quotes, backslashes and line breaks must neither break the line format nor
// change on the way through MetricsText and ParseMetricsText.
TEST(Status, MetricsTextReadsBackWithHostileEntries) {
  StatusSnapshot s = Watching({Host("srv\"1\\x", HostState::Up, 1700000000, 1234),
                               Host("b\nc", HostState::Silent, 1700000100, -1),
                               Host("new", HostState::Unknown, 0, -1)});
  // The three slots are the channels in the order mail, messenger, webhook. The counts are checked
  // in the text only, not after reading back.
  s.NoticesSent[0] = 3;
  s.NoticesLost[1] = 2;
  s.NoticesSent[2] = 5;
  s.Taken = 1001;
  const std::string text = MetricsText(s);
  EXPECT_NE(text.find("kestrelon_host_up{host=\"srv\\\"1\\\\x\"} 1\n"), std::string::npos) << text;
  // The text gives seconds, so 1234 ms is written as 1.234 and must come back below as exactly
  // 1234.
  EXPECT_NE(text.find("kestrelon_host_rtt_seconds{host=\"srv\\\"1\\\\x\"} 1.234\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("kestrelon_host_up{host=\"b\\nc\"} 0\n"), std::string::npos) << text;
  // A host not probed yet is NaN, which keeps it apart from the 0 of a silent one.
  EXPECT_NE(text.find("kestrelon_host_up{host=\"new\"} NaN\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kestrelon_notices_sent_total{channel=\"mail\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("kestrelon_notices_lost_total{channel=\"messenger\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("kestrelon_notices_sent_total{channel=\"webhook\"} 5\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');

  StatusSnapshot back;
  ASSERT_TRUE(ParseMetricsText(text, &back));
  // ASSERT guards the indexing below, which would run past the vector if a host were lost.
  ASSERT_EQ(back.Hosts.size(), 3u);
  EXPECT_EQ(back.Hosts[0].Entry, "srv\"1\\x");
  EXPECT_EQ(back.Hosts[0].State, HostState::Up);
  EXPECT_EQ(back.Hosts[0].RttMs, 1234);
  EXPECT_EQ(back.Hosts[0].Since, 1700000000);
  EXPECT_EQ(back.Hosts[1].Entry, "b\nc");
  EXPECT_EQ(back.Hosts[1].State, HostState::Silent);
  // No measurement comes back as -1, not as a round trip of 0 ms.
  EXPECT_EQ(back.Hosts[1].RttMs, -1);
  EXPECT_EQ(back.Hosts[2].State, HostState::Unknown);
  EXPECT_EQ(back.LastPass, 1000);
  EXPECT_EQ(back.IntervalSeconds, 60u);
  EXPECT_EQ(back.Taken, 1001);
  EXPECT_EQ(back.Watch, WatchState::Watching);
  s.Watch = WatchState::OutsideWindow;
  // Parses into the snapshot already filled above, so the new watch state must replace the old
  // one.
  ASSERT_TRUE(ParseMetricsText(MetricsText(s), &back));
  EXPECT_EQ(back.Watch, WatchState::OutsideWindow);

  StatusSnapshot none;
  // Text without usable metrics is refused, so a caller cannot take an empty or foreign file for a
  // state with no hosts.
  EXPECT_FALSE(ParseMetricsText("", &none));
  EXPECT_FALSE(ParseMetricsText("# only a comment\ngarbage\n", &none));
}

// The rows also fix the order of the reasons. A service that is not running comes before all else,
// so a paused one with a silent host is unknown, not critical; a missing installation comes before
// missing metrics; and a stale state comes before the closed window.
TEST(Status, CheckReportFollowsThePluginConvention) {
  const StatusSnapshot up = Watching({Host("a", HostState::Up, 900, 2), Host("b", HostState::Up, 900, 3)});
  const StatusSnapshot oneSilent =
      Watching({Host("a", HostState::Up, 900, 2), Host("b", HostState::Silent, 950, -1)});
  StatusSnapshot notYet = up;
  notYet.Hosts[1].State = HostState::Unknown;
  StatusSnapshot fault = up;
  fault.ProbeFault = LocalFault{LocalCause::NoRight, 5};
  // Outside the window: no pass since 1000, but the state is taken anew
  // at every skipped one, so it is not stale; nor is it vouched for.
  StatusSnapshot closed = up;
  closed.Watch = WatchState::OutsideWindow;
  // The age counts from here and not from the last pass at 1000: with 60 s intervals the state is
  // current until 5000 + 180 = 5180, so 5010 reports the window and 5181 reports stale.
  closed.Taken = 5000;
  struct Case {
    ServiceRun run;
    bool hasMetrics;
    const StatusSnapshot* s;
    int64_t now;
    int code;
    const char* summary;
    // nullptr leaves the host lines unchecked for that row.
    const char* hostState;  // of every host line
  };
  const Case cases[] = {
      {ServiceRun::Running, true, &up, 1010, kCheckOk, "KESTRELON OK - 2/2 up", nullptr},
      {ServiceRun::Running, true, &oneSilent, 1010, kCheckCritical,
       "KESTRELON CRITICAL - 1/2 silent", nullptr},
      // Three intervals of 60 s after the pass at 1000 is still fresh.
      {ServiceRun::Running, true, &up, 1180, kCheckOk, "KESTRELON OK - 2/2 up", nullptr},
      {ServiceRun::Running, true, &up, 1181, kCheckUnknown, "KESTRELON UNKNOWN - stale, last pass T1000",
       "stale"},
      {ServiceRun::Stopped, true, &up, 1010, kCheckUnknown, "KESTRELON UNKNOWN - service stopped",
       "stale"},
      {ServiceRun::Paused, true, &oneSilent, 1010, kCheckUnknown, "KESTRELON UNKNOWN - service paused",
       "stale"},
      {ServiceRun::NotInstalled, false, &up, 1010, kCheckUnknown,
       "KESTRELON UNKNOWN - service not installed", "stale"},
      {ServiceRun::Running, false, &up, 1010, kCheckUnknown, "KESTRELON UNKNOWN - no state written yet",
       "stale"},
      {ServiceRun::Running, true, &notYet, 1010, kCheckUnknown,
       "KESTRELON UNKNOWN - not every host probed yet", nullptr},
      {ServiceRun::Running, true, &fault, 1010, kCheckUnknown, "KESTRELON UNKNOWN - cannot probe",
       nullptr},
      {ServiceRun::Running, true, &closed, 5010, kCheckUnknown,
       "KESTRELON UNKNOWN - outside the check-time window", "stale"},
      {ServiceRun::Running, true, &closed, 5181, kCheckUnknown, "KESTRELON UNKNOWN - stale, last pass T1000",
       "stale"},
  };
  for (const Case& c : cases) {
    CheckReport r = BuildCheckReport(c.run, c.hasMetrics, *c.s, c.now, Stamp);
    EXPECT_EQ(r.ExitCode, c.code) << c.summary;
    // Compares the first line alone; the service line and the host lines follow it.
    EXPECT_EQ(r.Text.substr(0, r.Text.find('\n')), c.summary);
    EXPECT_NE(r.Text.find(std::string("\nservice: ") + ServiceRunWord(c.run) + "\n"), std::string::npos)
        << r.Text;
    if (c.hostState != nullptr) {
      // The blanks on both sides match the state word within a host line.
      EXPECT_EQ(r.Text.find(" up "), std::string::npos) << "a stale state shown as up:\n" << r.Text;
      EXPECT_NE(r.Text.find(std::string("a ") + c.hostState + " since"), std::string::npos) << r.Text;
    }
  }
  // Pins the whole report once, with its line order and the "-" in place of a missing round trip,
  // since the rows above check only parts of it.
  CheckReport r = BuildCheckReport(ServiceRun::Running, true, oneSilent, 1010, Stamp);
  EXPECT_EQ(r.Text,
            "KESTRELON CRITICAL - 1/2 silent\n"
            "service: running\n"
            "a up since T900 rtt 2 ms last pass T1000\n"
            "b silent since T950 rtt - last pass T1000\n");
}
