// Arithmetic of the time-range slider: a trackbar position is a time of
// day on a scale of fixed steps. No Windows calls, so it builds natively.
#pragma once

#include <cstdint>

#include "core/variant.h"

namespace kestrelon {

struct SliderScale {
  int Max;              // the range is 0 to Max
  uint32_t PerHour;     // positions per hour
  uint32_t StepMinutes; // minutes per position
  bool EndIsLastMinute; // the right end reads 23:59 rather than 24:00
};

// Service: 10-minute steps, the right end shown as the last minute of the
// day. Tray edition: 30-minute steps, the right end reads 24:00.
constexpr SliderScale kServiceSliderScale{144, 6, 10, true};
constexpr SliderScale kTraySliderScale{48, 2, 30, false};
constexpr SliderScale kSliderScale = kTrayBuild ? kTraySliderScale : kServiceSliderScale;

struct SliderTime {
  uint32_t Hour;
  uint32_t Minute;
};

SliderTime SliderPositionToTime(const SliderScale& scale, int position);

// rangeMin is the slider's range minimum; minutes round down to a step.
int TimeToSliderPosition(const SliderScale& scale, uint32_t hour, uint32_t minute,
                         int rangeMin = 0);

// The build's own scale.
inline SliderTime SliderPositionToTime(int position) {
  return SliderPositionToTime(kSliderScale, position);
}
inline int TimeToSliderPosition(uint32_t hour, uint32_t minute, int rangeMin = 0) {
  return TimeToSliderPosition(kSliderScale, hour, minute, rangeMin);
}

}  // namespace kestrelon
