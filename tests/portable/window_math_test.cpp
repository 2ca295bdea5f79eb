#include <gtest/gtest.h>

#include "tray/window_math.h"

using namespace kestrelon;

TEST(WindowPosition, ModesAsATable) {
  const Rect32 desktop{0, 0, 1280, 1024};
  const Rect32 window{10, 20, 10 + 375, 20 + 63};  // 375 x 63
  struct Case {
    int32_t x, y;
    uint32_t mode;
    Point32 expected;
  } cases[] = {
      {-1, -1, 0, {-1, -1}},                      // nothing asked: as given
      {40, 50, 0, {40, 50}},
      {40, 50, kCentreX, {640 - 187, 50}},        // halves cut toward zero
      {40, 50, kCentreY, {40, 512 - 31}},
      {40, 50, kCentreX | kCentreY, {453, 481}},
      {40, 50, kLeftEdge, {0, 50}},
      {40, 50, kRightEdge, {1280 - 375, 50}},
      {40, 50, kCentreX | kRightEdge, {905, 50}},  // the later rule wins
      {40, 50, kLeftEdge | kRightEdge, {905, 50}},
      {40, 50, kTopEdge, {40, 0}},
      {40, 50, kBottomEdge, {40, 1024 - 63}},
      {40, 50, kCentreY | kBottomEdge, {40, 961}},
      {40, 50, kTopEdge | kBottomEdge, {40, 961}},
  };
  for (const Case& c : cases) {
    Point32 at = PositionWindow(desktop, window, c.x, c.y, c.mode);
    EXPECT_EQ(at.x, c.expected.x) << "mode " << c.mode;
    EXPECT_EQ(at.y, c.expected.y) << "mode " << c.mode;
  }
}

TEST(WindowPosition, OddSizesCutEachHalfTowardZero) {
  const Rect32 desktop{0, 0, 1023, 767};
  const Rect32 window{0, 0, 101, 51};
  Point32 at = PositionWindow(desktop, window, 0, 0, kCentreX | kCentreY);
  EXPECT_EQ(at.x, 511 - 50);
  EXPECT_EQ(at.y, 383 - 25);
}

TEST(MessageIcons, KindPicksTheIcon) {
  struct Case {
    int kind;
    uint32_t icon;
  } cases[] = {
      {'!', 0x30}, {'?', 0x20}, {'S', 0x10}, {'s', 0x10}, {'X', 0x10}, {'x', 0x10},
      {'i', 0x40}, {'I', 0}, {0, 0}, {'e', 0}, {0x100 | '!', 0x30},  // only the low byte counts
  };
  for (const Case& c : cases) EXPECT_EQ(IconForKind(c.kind), c.icon) << c.kind;
}
