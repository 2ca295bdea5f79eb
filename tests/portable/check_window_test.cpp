#include "core/check_window.h"

#include <gtest/gtest.h>

using kestrelon::CheckWindow;
using kestrelon::PassProbes;

TEST(CheckWindow, PassesProbeByModeWindowAndTimeOfDay) {
  struct Case {
    CheckWindow window;
    unsigned hour, minute;
    bool probes;
  };
  const Case cases[] = {
      // SetTime 0 and unknown modes probe always.
      {{0, 12, 0, 12, 30}, 12, 10, true},
      {{7, 12, 0, 12, 30}, 12, 10, true},
      // Forbidden window 12:00 to 12:30, both ends included.
      {{1, 12, 0, 12, 30}, 11, 59, true},
      {{1, 12, 0, 12, 30}, 12, 0, false},
      {{1, 12, 0, 12, 30}, 12, 30, false},
      {{1, 12, 0, 12, 30}, 12, 31, true},
      // Required window inside one hour: minutes count, not just hours.
      {{2, 12, 10, 12, 20}, 12, 9, false},
      {{2, 12, 10, 12, 20}, 12, 10, true},
      {{2, 12, 10, 12, 20}, 12, 20, true},
      {{2, 12, 10, 12, 20}, 12, 21, false},
      {{2, 12, 10, 12, 20}, 13, 15, false},
      {{2, 12, 10, 12, 20}, 11, 15, false},
      // Required window across midnight.
      {{2, 22, 0, 6, 0}, 23, 0, true},
      {{2, 22, 0, 6, 0}, 3, 0, true},
      {{2, 22, 0, 6, 0}, 22, 0, true},
      {{2, 22, 0, 6, 0}, 6, 0, true},
      {{2, 22, 0, 6, 0}, 6, 1, false},
      {{2, 22, 0, 6, 0}, 12, 0, false},
      {{2, 22, 0, 6, 0}, 21, 59, false},
      // Forbidden window across midnight.
      {{1, 22, 0, 6, 0}, 3, 0, false},
      {{1, 22, 0, 6, 0}, 12, 0, true},
      // Start equal to end: the window is that one minute.
      {{2, 8, 15, 8, 15}, 8, 15, true},
      {{2, 8, 15, 8, 15}, 8, 16, false},
      // Hand-edited hours far out of range do not wrap round into the day.
      {{2, 0, 0, 71582789, 0}, 23, 59, true},
      {{2, 4294967295u, 0, 4294967295u, 0}, 12, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassProbes(c.window, c.hour, c.minute), c.probes)
        << "SetTime " << c.window.SetTime << " " << c.window.TimeH1 << ":" << c.window.TimeM1 << "-"
        << c.window.TimeH2 << ":" << c.window.TimeM2 << " at " << c.hour << ":" << c.minute;
  }
}
