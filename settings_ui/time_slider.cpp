#include "settings_ui/time_slider.h"

#include <commctrl.h>

#include "resources/resource.h"

namespace kestrelon {

namespace {

// One slider exists at a time (one main dialog per process), and its
// subclass runs only on that dialog's thread.
struct SliderState {
  WNDPROC SavedProc = nullptr;
  int Selecting = 0;  // 1 while a Ctrl or Shift press is in force
};
SliderState Slider;

int ThumbPosition(HWND slider) {
  return static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0));
}

void ShowTime(HWND dialog, int hourId, int minuteId, int position) {
  SliderTime t = SliderPositionToTime(position);
  SetDlgItemInt(dialog, hourId, t.Hour, FALSE);
  SetDlgItemInt(dialog, minuteId, t.Minute, FALSE);
}

}  // namespace

void InstallTimeRangeSlider(HWND slider) {
  Slider.SavedProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(slider, GWLP_WNDPROC));
  Slider.Selecting = 0;
  SetWindowLongPtrA(slider, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(TimeRangeSliderProc));
  SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, kSliderScale.Max));
}

LRESULT CALLBACK TimeRangeSliderProc(HWND slider, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      // A held key repeats: only the first press starts a new selection.
      if ((wParam == VK_CONTROL || wParam == VK_SHIFT) && Slider.Selecting == 0) {
        Slider.Selecting = 1;
        SendMessageA(slider, TBM_CLEARSEL, TRUE, 0);
        SendMessageA(slider, TBM_SETSELSTART, FALSE, ThumbPosition(slider));
        return 0;
      }
      break;
    case WM_KEYUP:
      Slider.Selecting = 0;
      break;
    case WM_MOUSEMOVE: {
      HWND dialog = GetParent(slider);
      if (Slider.Selecting) {
        SendMessageA(slider, TBM_SETSELEND, TRUE, ThumbPosition(slider));
        ShowTime(dialog, IDC_MAIN_START_HOUR, IDC_MAIN_START_MINUTE,
                 static_cast<int>(SendMessageA(slider, TBM_GETSELSTART, 0, 0)));
        ShowTime(dialog, IDC_MAIN_END_HOUR, IDC_MAIN_END_MINUTE,
                 static_cast<int>(SendMessageA(slider, TBM_GETSELEND, 0, 0)));
      }
      ShowTime(dialog, IDC_MAIN_THUMB_HOUR, IDC_MAIN_THUMB_MINUTE, ThumbPosition(slider));
      break;
    }
    case WM_LBUTTONUP:
      if (Slider.Selecting) SendMessageA(slider, TBM_SETSELEND, TRUE, ThumbPosition(slider));
      break;
    default:
      break;
  }
  return CallWindowProcA(Slider.SavedProc, slider, message, wParam, lParam);
}

}  // namespace kestrelon
