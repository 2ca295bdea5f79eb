/*
 * Works out when a waiting mail is due: Start fixes the origin, then each Failed reschedules or
 * ends.
 */
#include "core/retry_schedule.h"

namespace kestrelon {

uint64_t RetrySchedule::Gap(uint32_t failedResends) {
  // 1 << 5 minutes already passes the cap: no shift can overflow.
  uint32_t doublings = failedResends < 6 ? failedResends : 6;
  uint64_t gap = kFirstGapMs << doublings;
  return gap < kMaxGapMs ? gap : kMaxGapMs;
}

void RetrySchedule::Start(uint64_t now) {
  Active = true;
  FirstTry = now;
  Tries = 0;
  NextTry = now + Gap(0);
}

bool RetrySchedule::Failed(uint64_t now) {
  ++Tries;
  // Tries is already raised, so the first failed resend adds Gap(1), 2 minutes; landing exactly on
  // 24 hours still schedules.
  uint64_t next = now + Gap(Tries);
  if (next - FirstTry > kGiveUpAfterMs) {
    Active = false;
    return false;
  }
  NextTry = next;
  return true;
}

}  // namespace kestrelon
