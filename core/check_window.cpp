#include "core/check_window.h"

namespace kestrelon {

bool WindowHolds(const CheckWindow& window, unsigned hour, unsigned minute) {
  // 64-bit minutes, so that hand-edited hours far out of range compare as
  // the large numbers they are instead of wrapping round.
  uint64_t now = uint64_t{hour} * 60 + minute;
  uint64_t start = uint64_t{window.TimeH1} * 60 + window.TimeM1;
  uint64_t end = uint64_t{window.TimeH2} * 60 + window.TimeM2;
  if (start <= end) return start <= now && now <= end;
  return now >= start || now <= end;
}

bool PassProbes(const CheckWindow& window, unsigned hour, unsigned minute) {
  switch (window.SetTime) {
    case kWindowForbid:
      return !WindowHolds(window, hour, minute);
    case kWindowRequire:
      return WindowHolds(window, hour, minute);
    default:
      return true;
  }
}

}  // namespace kestrelon
