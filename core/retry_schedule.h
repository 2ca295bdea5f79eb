// When a failure mail that could not go out is tried again: on the clock,
// as a mail server's queue does, not once a pass. The gaps grow (1, 2, 4,
// 8, 16 minutes, then every 30) for as long as 24 hours after the first
// try; then the schedule gives up. No Windows calls: the clock is handed
// in (milliseconds of a clock that only goes forward), so tests drive it.
#pragma once

#include <cstdint>

namespace kestrelon {

struct RetrySchedule {
  static constexpr uint64_t kFirstGapMs = 60ull * 1000;
  static constexpr uint64_t kMaxGapMs = 30ull * 60 * 1000;
  static constexpr uint64_t kGiveUpAfterMs = 24ull * 60 * 60 * 1000;

  bool Active = false;    // a mail is waiting
  uint64_t FirstTry = 0;  // when its first try failed
  uint64_t NextTry = 0;   // when the next one is due
  uint32_t Tries = 0;     // resends that failed so far

  // The gap after the given number of failed resends.
  static uint64_t Gap(uint32_t failedResends);

  // The first try failed at now: the first resend is due one gap later.
  void Start(uint64_t now);
  // True when a mail waits and its time has come.
  bool Due(uint64_t now) const { return Active && now >= NextTry; }
  // A resend at now failed. Schedules the next one and returns true, or,
  // when that would fall more than kGiveUpAfterMs after the first try,
  // ends the schedule and returns false: the caller gives up.
  bool Failed(uint64_t now);
  // Nothing waits any more (sent, the host answers, a new outage).
  void Clear() { *this = RetrySchedule(); }
};

}  // namespace kestrelon
