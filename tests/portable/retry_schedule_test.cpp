#include <gtest/gtest.h>

#include <vector>

#include "core/retry_schedule.h"

using namespace kestrelon;

namespace {
constexpr uint64_t kMinute = 60ull * 1000;
}  // namespace

TEST(RetrySchedule, GapsGrowFromOneMinuteToThirty) {
  const uint64_t expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(RetrySchedule::Gap(i), expected[i] * kMinute) << i;
  EXPECT_EQ(RetrySchedule::Gap(4000000000u), 30 * kMinute);
}

// Polled every ten seconds of a fake clock, as a monitor's passes would:
// the resends fall at 1, 3, 7, 15, 31, 61, 91 ... minutes after the first
// try, and the schedule gives up once the next would pass 24 hours.
TEST(RetrySchedule, ResendsOnTheClockForADayThenGivesUp) {
  RetrySchedule schedule;
  const uint64_t start = 5 * kMinute;  // the clock need not start at 0
  schedule.Start(start);
  std::vector<uint64_t> tries;
  bool gaveUp = false;
  for (uint64_t now = start; now <= start + 25 * 60 * kMinute; now += 10000) {
    if (!schedule.Due(now)) continue;
    tries.push_back((now - start) / kMinute);
    if (!schedule.Failed(now)) {
      gaveUp = true;
      EXPECT_FALSE(schedule.Active);
      EXPECT_FALSE(schedule.Due(now + 60 * kMinute));
      break;
    }
  }
  ASSERT_TRUE(gaveUp);
  ASSERT_GE(tries.size(), 8u);
  const uint64_t first[] = {1, 3, 7, 15, 31, 61, 91, 121};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(tries[i], first[i]) << i;
  // The last try lies within the day, and the one after it would not.
  EXPECT_LE(tries.back(), 24u * 60);
  EXPECT_GT(tries.back() + 30, 24u * 60);
  EXPECT_EQ(schedule.FirstTry, start);
}

// A mail server back after three minutes gets the mail at the try due
// then, not five passes into the outage as once-a-pass resends did.
TEST(RetrySchedule, AServerBackAfterThreeMinutesGetsTheMail) {
  RetrySchedule schedule;
  schedule.Start(0);
  int failedTries = 0;
  uint64_t sentAt = 0;
  for (uint64_t now = 0; now <= 30 * kMinute; now += 1000) {  // a 1-second interval
    if (!schedule.Due(now)) continue;
    if (now < 3 * kMinute) {
      ASSERT_TRUE(schedule.Failed(now));
      ++failedTries;
      continue;
    }
    sentAt = now;
    schedule.Clear();
    break;
  }
  EXPECT_EQ(failedTries, 1);  // at 1 minute; the next is due at 3
  EXPECT_EQ(sentAt, 3 * kMinute);
  EXPECT_FALSE(schedule.Active);
}
