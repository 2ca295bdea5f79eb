// The time-range slider of the main dialog: a trackbar on a 24-hour scale
// on which the user marks a daily window by holding Ctrl or Shift while
// moving the thumb; read-out fields of the dialog follow it.
#pragma once

#include <windows.h>

#include "settings_ui/slider_scale.h"

namespace kestrelon {

// Subclasses the trackbar and sets its range to the build's scale. Called
// before anything else touches the slider.
void InstallTimeRangeSlider(HWND slider);

// The subclass procedure (installed by InstallTimeRangeSlider).
LRESULT CALLBACK TimeRangeSliderProc(HWND slider, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kestrelon
