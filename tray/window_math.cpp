/*
 * Computes window positions and message box icon flags from plain numbers, keeping no state
 * between calls.
 */
#include "tray/window_math.h"

namespace kestrelon {

Point32 PositionWindow(const Rect32& desktop, const Rect32& window, int32_t x, int32_t y,
                       uint32_t mode) {
  const int32_t desktopWidth = desktop.right - desktop.left;
  const int32_t desktopHeight = desktop.bottom - desktop.top;
  const int32_t width = window.right - window.left;
  const int32_t height = window.bottom - window.top;
  Point32 at{x, y};
  // Each half is cut before subtracting: a 1920 wide desktop and a 361 wide window give 960 - 180
  // = 780.
  if (mode & kCentreX) at.x = desktopWidth / 2 - width / 2;
  if (mode & kLeftEdge) at.x = 0;
  if (mode & kRightEdge) at.x = desktopWidth - width;
  if (mode & kCentreY) at.y = desktopHeight / 2 - height / 2;
  if (mode & kTopEdge) at.y = 0;
  if (mode & kBottomEdge) at.y = desktopHeight - height;
  return at;
}

uint32_t IconForKind(int kind) {
  // Only the low byte counts, so 0x121 picks the same icon as '!' (0x21).
  switch (kind & 0xFF) {
    case '!': return 0x30;  // MB_ICONEXCLAMATION
    case '?': return 0x20;  // MB_ICONQUESTION
    case 'S': case 's': case 'X': case 'x': return 0x10;  // MB_ICONSTOP
    case 'i': return 0x40;  // MB_ICONINFORMATION
    default: return 0;
  }
}

}  // namespace kestrelon
