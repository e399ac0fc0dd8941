/*
 * Tests the inclusive-bound arithmetic on boxes built by Box, whose arguments go x_min, y_min,
 * x_max, y_max.
 */
#include "vision/face/tessary/core/rect_utils.h"

#include "gtest/gtest.h"

namespace vision_face_tessary_core::rect_utils {
namespace {

Rect Box(int x_min, int y_min, int x_max, int y_max) {
  Rect r;
  r.set_x_min(x_min);
  r.set_y_min(y_min);
  r.set_x_max(x_max);
  r.set_y_max(y_max);
  return r;
}

TEST(RectUtilsTest, SizesCountBothBounds) {
  // Columns 0..9 are 10 and rows 0..4 are 5, so the area is 50.
  EXPECT_EQ(GetArea(Box(0, 0, 9, 4)), 50);
  EXPECT_EQ(GetLargestDimension(Box(0, 0, 9, 4)), 10);
  EXPECT_EQ(GetLargestDimension(Box(0, 0, 2, 7)), 8);
}

TEST(RectUtilsTest, Overlap) {
  struct Case {
    Rect a;
    Rect b;
    int area;
    float ratio;
  };
  // In the second case the boxes are 11x10 = 110 and 11x5 = 55 and share column x = 10 on rows
  // 5..9, giving 5. In the last case column 10 lies between them, giving 0.
  const Case cases[] = {
      {Box(0, 0, 9, 9), Box(0, 0, 9, 9), 100, 1.0f},
      // Sharing only the column x = 10 still shares its rows.
      {Box(0, 0, 10, 9), Box(10, 5, 20, 9), 5, 5.0f / (110 + 55 - 5)},
      {Box(0, 0, 9, 9), Box(5, 5, 14, 14), 25, 25.0f / 175},
      {Box(0, 0, 9, 9), Box(11, 0, 20, 9), 0, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeOverlapArea(c.a, c.b), c.area) << c.a.ShortDebugString();
    EXPECT_FLOAT_EQ(ComputeOverlapRatio(c.a, c.b), c.ratio)
        << c.a.ShortDebugString();
  }
}

}  // namespace
}  // namespace vision_face_tessary_core::rect_utils
