// The daily check-time window: whether a monitoring pass at a given time of
// day probes at all. No Windows calls, so it builds and is tested natively.
#pragma once

#include <cstdint>

namespace kestrelon {

// SetTime values.
constexpr uint32_t kWindowOff = 0;      // probe at all times
constexpr uint32_t kWindowForbid = 1;   // do not probe inside the window
constexpr uint32_t kWindowRequire = 2;  // probe only inside the window

struct CheckWindow {
  uint32_t SetTime;
  uint32_t TimeH1, TimeM1;  // start, included
  uint32_t TimeH2, TimeM2;  // end, included
};

// True when the window, both ends included, holds hour:minute. A start
// after the end is a window across midnight.
bool WindowHolds(const CheckWindow& window, unsigned hour, unsigned minute);

// True when a pass at hour:minute probes. Any SetTime other than 1 or 2
// probes every pass.
bool PassProbes(const CheckWindow& window, unsigned hour, unsigned minute);

}  // namespace kestrelon
