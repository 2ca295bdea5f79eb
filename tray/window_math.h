// Arithmetic of the window wrapper that needs no Windows call: where
// WindowBase::Position puts a window, and which icon a message kind picks.
#pragma once

#include <cstdint>

namespace kestrelon {

struct Rect32 {
  int32_t left, top, right, bottom;
};

struct Point32 {
  int32_t x, y;
};

// Mode bits of WindowBase::Position.
enum PositionMode : uint32_t {
  kCentreX = 1,
  kCentreY = 2,
  kLeftEdge = 4,
  kRightEdge = 8,
  kTopEdge = 16,
  kBottomEdge = 32,
};

// Where the window's top-left corner goes: centring (halves cut toward
// zero) or the given x and y first, then the edge rules, the later one
// winning.
Point32 PositionWindow(const Rect32& desktop, const Rect32& window, int32_t x, int32_t y,
                       uint32_t mode);

// The message box icon flag for a kind: '!' exclamation, '?' question,
// 'S', 's', 'X', 'x' stop, 'i' information, anything else none (0).
uint32_t IconForKind(int kind);

}  // namespace kestrelon
