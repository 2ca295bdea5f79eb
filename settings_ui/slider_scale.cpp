#include "settings_ui/slider_scale.h"

namespace kestrelon {

SliderTime SliderPositionToTime(const SliderScale& scale, int position) {
  uint32_t p = position < 0 ? 0 : static_cast<uint32_t>(position);
  SliderTime t{p / scale.PerHour, (p % scale.PerHour) * scale.StepMinutes};
  if (scale.EndIsLastMinute && t.Hour == 24 && t.Minute == 0) t = {23, 59};
  return t;
}

int TimeToSliderPosition(const SliderScale& scale, uint32_t hour, uint32_t minute, int rangeMin) {
  // Times from the settings file are unchecked; a huge one only has to
  // land beyond the range, where the trackbar clamps it.
  uint64_t steps = static_cast<uint64_t>(hour) * scale.PerHour + minute / scale.StepMinutes;
  if (steps > 0x7FFFFFF) steps = 0x7FFFFFF;
  return rangeMin + static_cast<int>(steps);
}

}  // namespace kestrelon
