/*
 * Table-driven tests of RegionUtils: each test loops over Case structs built with R, which sets
 * bounds without clamping, and prints failing rectangles with Str. The expectations fix the
 * inclusive-bound sizes, the bound-difference overlap ratios and aspect placement, saturation at
 * kMin and kMax, and the exact status codes, messages and output contents of the status-returning
 * calls.
 */
#include "research/quillon/util/region_utils.h"

#include <cstdint>
#include <limits>
#include <string>

#include "absl/status/status.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

// kMax - kMin is 4294967295, which drives spans past 32 bits.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Unlike MakeRect, takes bounds as given, so inverted rectangles can be built.
Rect R(int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max) {
  Rect rect;
  rect.set_x_min(x_min);
  rect.set_x_max(x_max);
  rect.set_y_min(y_min);
  rect.set_y_max(y_max);
  return rect;
}

// Prints bounds in x_min, x_max, y_min, y_max order so a mismatch shows all four.
std::string Str(const Rect& r) {
  return "{" + std::to_string(r.x_min()) + ", " + std::to_string(r.x_max()) +
         ", " + std::to_string(r.y_min()) + ", " + std::to_string(r.y_max()) +
         "}";
}

TEST(RegionUtilsTest, SizesCountBothBounds) {
  struct Case {
    Rect rect;
    int32_t width, height;
    float area;
  };
  for (const Case& c : {
           // Sizes add 1 to the difference: [5,5] is 1 wide, [0,9] is 10. kMin..kMax is 2^32 wide
           // and clamps to kMax, while the area 2^32 is exact in float.
           Case{R(5, 5, 7, 7), 1, 1, 1},
           Case{R(0, 9, 0, 19), 10, 20, 200},
           Case{R(-5, 4, -2, 2), 10, 5, 50},
           // Inverted on either axis: nothing covered.
           Case{R(5, 4, 0, 9), 0, 0, 0},
           Case{R(0, 9, 3, 2), 0, 0, 0},
           // Spans that overflow 32 bits clamp instead.
           Case{R(kMin, kMax, 0, 0), kMax, 1, 4294967296.0f},
       }) {
    EXPECT_EQ(RegionUtils::GetRectWidth(c.rect), c.width) << Str(c.rect);
    EXPECT_EQ(RegionUtils::GetRectHeight(c.rect), c.height) << Str(c.rect);
    EXPECT_EQ(RegionUtils::GetRectArea(c.rect), c.area) << Str(c.rect);
  }
}

TEST(RegionUtilsTest, IntersectionUnionAndIou) {
  struct Case {
    Rect a, b;
    int32_t intersecting;
    float union_area;
    double iou;
  };
  for (const Case& c : {
           // The shared column x=9 gives 1x10 = 10, union 100 + 110 - 10 = 200 and IoU 0.05; the
           // next pair only abuts at 9|10. The [5,14] square overlaps 5x5 = 25 of 175.
           Case{R(0, 9, 0, 9), R(9, 19, 0, 9), 10, 200, 0.05},
           Case{R(0, 9, 0, 9), R(10, 19, 0, 9), 0, 200, 0},
           Case{R(0, 9, 0, 9), R(0, 9, 0, 9), 100, 100, 1},
           Case{R(0, 9, 0, 9), R(5, 14, 5, 14), 25, 175, 25.0f / 175.0f},
           // An invalid rectangle overlaps nothing and has no area.
           Case{R(9, 0, 0, 9), R(0, 9, 0, 9), 0, 100, 0},
           Case{R(9, 0, 0, 9), R(9, 0, 0, 9), 0, 0, 0},
       }) {
    EXPECT_EQ(RegionUtils::GetIntersectingArea(c.a, c.b), c.intersecting)
        << Str(c.a) << Str(c.b);
    EXPECT_EQ(RegionUtils::GetUnionArea(c.a, c.b), c.union_area)
        << Str(c.a) << Str(c.b);
    // Float comparison because the IoU is divided in float before widening.
    EXPECT_FLOAT_EQ(RegionUtils::GetIntersectionOverUnion(c.a, c.b), c.iou)
        << Str(c.a) << Str(c.b);
  }
}

TEST(RegionUtilsTest, IntersectRects) {
  Rect out;
  ASSERT_TRUE(
      RegionUtils::IntersectRects(R(0, 9, 0, 9), R(5, 14, 9, 20), &out).ok());
  // Touching at y=9 still intersects in that single row.
  EXPECT_EQ(Str(out), Str(R(5, 9, 9, 9)));

  absl::Status status =
      RegionUtils::IntersectRects(R(0, 9, 0, 9), R(10, 19, 0, 9), &out);
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(), "Rectangles do not overlap.");
  // Disjoint inputs overwrite the output with the -1 sentinel.
  EXPECT_EQ(Str(out), Str(R(-1, -1, -1, -1)));

  // Prefilled so that an invalid input can be seen to leave the output untouched.
  out = R(1, 2, 3, 4);
  status = RegionUtils::IntersectRects(R(0, 9, 0, 9), R(9, 0, 0, 9), &out);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  // The message names the failed check for rect_b, since rect_a passed.
  EXPECT_NE(status.message().find("IsValidRect(rect_b)"), std::string::npos)
      << status;
  EXPECT_NE(status.message().find("Invalid rectangle: "), std::string::npos)
      << status;
  EXPECT_EQ(Str(out), Str(R(1, 2, 3, 4)));
}

TEST(RegionUtilsTest, OverlapRatiosUseBoundDifferences) {
  struct Case {
    Rect a, b;
    double vertical, horizontal;
  };
  for (const Case& c : {
           // Vertical [0,10] against [5,20] is 5/20 = 0.25; horizontal [0,0] twice has span 0,
           // giving 0. A one-pixel rectangle against itself also gives 0. The last case divides
           // kMax by 4294967295 without overflow.
           Case{R(0, 0, 0, 10), R(0, 0, 5, 20), 0.25, 0},
           Case{R(0, 10, 0, 10), R(0, 10, 0, 10), 1, 1},
           Case{R(3, 3, 3, 3), R(3, 3, 3, 3), 0, 0},
           Case{R(0, 4, 0, 4), R(6, 9, 6, 9), 0, 0},
           Case{R(0, 10, 0, 10), R(5, 15, 0, 20), 0.5, 5.0 / 15.0},
           Case{R(kMin, kMax, kMin, kMax), R(0, kMax, 0, kMax), kMax / 4294967295.0,
                kMax / 4294967295.0},
       }) {
    EXPECT_DOUBLE_EQ(RegionUtils::GetVerticalOverlap(c.a, c.b), c.vertical)
        << Str(c.a) << Str(c.b);
    EXPECT_DOUBLE_EQ(RegionUtils::GetHorizontalOverlap(c.a, c.b), c.horizontal)
        << Str(c.a) << Str(c.b);
  }
}

// 200x100 at 16:9 gets height 112, centred with d=6 at 94..206. With the 640x360 minimum both axes
// cross 0 and pin to [0,640] and [0,360]. 90x180 widens to 320, shifted by 115 to 385..705. 70x100
// widens to 177 and pins at the far edge to 1103..1280. 80x10 at 1:1 needs 80 rows of 50, so it is
// pinned to 0..80 and reports false.
TEST(RegionUtilsTest, RestoreAspectRatio) {
  struct Case {
    int32_t target_width, target_height, image_width, image_height;
    bool at_least_target_size;
    Rect in, want;
    bool fits;
  };
  // A 20:10 rectangle at 2:1 is untouched; a single pixel gives 0/0 = NaN and is untouched; one
  // row 20 wide at 4:2 gets height 10, d=5, rows 5..15.
  for (const Case& c : {
           // 112 = trunc(112.5) rows, 6 added above.
           Case{16, 9, 1280, 720, false, R(100, 300, 100, 200),
                R(100, 300, 94, 206), true},
           Case{640, 360, 1280, 720, true, R(100, 300, 100, 200),
                R(0, 640, 0, 360), true},
           // Too narrow: widened around its centre.
           Case{16, 9, 1280, 720, false, R(500, 590, 100, 280),
                R(385, 705, 100, 280), true},
           // Pushed back from the far edges, which are the image size itself.
           Case{16, 9, 1280, 720, false, R(1200, 1270, 600, 700),
                R(1103, 1280, 600, 700), true},
           Case{1, 1, 100, 50, false, R(10, 90, 20, 30), R(10, 90, 0, 80),
                false},
           // Equal ratios, and a single pixel whose ratio is undefined.
           Case{2, 1, 100, 100, false, R(10, 30, 10, 20), R(10, 30, 10, 20),
                true},
           Case{4, 3, 100, 100, false, R(10, 10, 10, 10), R(10, 10, 10, 10),
                true},
           // One row: infinitely wide, so heightened.
           Case{4, 2, 100, 100, false, R(10, 30, 10, 10), R(10, 30, 5, 15),
                true},
       }) {
    Rect rect = c.in;
    EXPECT_EQ(RegionUtils::RestoreAspectRatio(
                  c.target_width, c.target_height, c.image_width,
                  c.image_height, c.at_least_target_size, &rect),
              c.fits)
        << Str(c.in);
    // Compared even when `fits` is false, since the result is written either way.
    EXPECT_EQ(Str(rect), Str(c.want)) << Str(c.in);
  }
}

TEST(RegionUtilsTest, RestoreAspectRatioRefusesBadSizesAndRects) {
  struct Case {
    int32_t target_width, target_height, image_width, image_height;
    Rect in;
  };
  for (const Case& c : {
           // Refusal happens before at_least_target_size is read, so passing true changes nothing;
           // the last case refuses the inverted x range.
           Case{0, 9, 1280, 720, R(0, 10, 0, 10)},
           Case{16, -9, 1280, 720, R(0, 10, 0, 10)},
           Case{16, 9, 0, 720, R(0, 10, 0, 10)},
           Case{16, 9, 1280, -1, R(0, 10, 0, 10)},
           Case{16, 9, 1280, 720, R(10, 0, 0, 10)},
       }) {
    Rect rect = c.in;
    EXPECT_FALSE(RegionUtils::RestoreAspectRatio(
        c.target_width, c.target_height, c.image_width, c.image_height,
        true, &rect));
    EXPECT_EQ(Str(rect), Str(c.in));
  }
  // A ratio so extreme that the new height overflows 32 bits clamps.
  Rect rect = R(0, 1000, 0, 0);
  // w=1000 and h=0 make r infinite, so the new height 1000 * kMax saturates to kMax; that exceeds
  // 100 rows, hence false, yet the pinned range still reaches kMax.
  EXPECT_FALSE(
      RegionUtils::RestoreAspectRatio(1, kMax, 100, 100, false, &rect));
  EXPECT_EQ(rect.y_max(), kMax);
}

TEST(RegionUtilsTest, TrimBoundingBox) {
  struct Case {
    Rect in, want;
    absl::StatusCode code;
  };
  for (const Case& c : {
           // The image bounds are 0..639 and 0..479. [700,800] lies past x=639, so OUT_OF_RANGE,
           // yet the box collapses to 639..639 and is still checked. kMin..kMax intersects exactly
           // the image.
           Case{R(-10, 100, 470, 500), R(0, 100, 470, 479),
                absl::StatusCode::kOk},
           Case{R(700, 800, 0, 10), R(639, 639, 0, 10),
                absl::StatusCode::kOutOfRange},
           Case{R(0, 639, 0, 479), R(0, 639, 0, 479), absl::StatusCode::kOk},
           Case{R(-20, -1, 0, 10), R(0, 0, 0, 10),
                absl::StatusCode::kOutOfRange},
           Case{R(kMin, kMax, kMin, kMax), R(0, 639, 0, 479),
                absl::StatusCode::kOk},
       }) {
    Rect trimmed;
    const absl::Status status =
        RegionUtils::TrimBoundingBox(640, 480, c.in, &trimmed);
    EXPECT_EQ(status.code(), c.code) << Str(c.in);
    if (!status.ok()) {
      // An OK status has an empty message, so only failures are compared.
      EXPECT_EQ(status.message(), "Input Rect not in image bounds.");
    }
    EXPECT_EQ(Str(trimmed), Str(c.want)) << Str(c.in);
  }
}

TEST(RegionUtilsTest, TranslateSaturates) {
  Rect rect = R(1, 2, 3, 4);
  RegionUtils::Translate(10, -10, &rect);
  EXPECT_EQ(Str(rect), Str(R(11, 12, -7, -6)));
  rect = R(kMax - 1, kMax, kMin, kMin + 1);
  // Bounds saturate separately: kMax-1+5 and kMax+5 both become kMax, kMin-5 and kMin+1-5 both
  // become kMin.
  RegionUtils::Translate(5, -5, &rect);
  EXPECT_EQ(Str(rect), Str(R(kMax, kMax, kMin, kMin)));
}

TEST(RegionUtilsTest, NormalizedCenterDistance) {
  struct Case {
    Rect a, b;
    double width, height, want;
  };
  for (const Case& c : {
           // Centres 4.5 and 14.5 differ by 10: over width 10 that is 1, and width 0.5 is raised
           // to 1, giving 10. Centres (4.5,4.5) and (7.5,8.5) differ by 3 and 4, distance 5. kMax
           // against kMin differ by 4294967295.
           Case{R(0, 9, 0, 9), R(10, 19, 0, 9), 10, 10, 1},
           Case{R(0, 9, 0, 9), R(10, 19, 0, 9), 0.5, 10, 10},
           Case{R(0, 9, 0, 9), R(3, 12, 4, 13), 1, 1, 5},
           Case{R(kMax, kMax, 0, 0), R(kMin, kMin, 0, 0), 1, 1,
                4294967295.0},
       }) {
    EXPECT_DOUBLE_EQ(RegionUtils::ComputeNormalizedCenterDistance(
                         c.a, c.b, c.width, c.height),
                     c.want)
        << Str(c.a) << Str(c.b);
  }
}

TEST(RegionUtilsTest, CenteringFullCrop) {
  struct Case {
    int32_t image_width, image_height, aspect_x, aspect_y;
    Rect want;
  };
  for (const Case& c : {
           // 4:3 keeps the 720 height, width 960 at offset 160. Portrait 16:9 keeps width 720,
           // height 405 at (1280-405)/2 = 437. 1:1 gives 1080 wide at 420. 100000 * 30000 exceeds
           // int32, so the cross products need int64.
           Case{1280, 720, 4, 3, R(160, 1119, 0, 719)},
           Case{1280, 720, 16, 9, R(0, 1279, 0, 719)},
           Case{720, 1280, 16, 9, R(0, 719, 437, 841)},
           Case{1920, 1080, 1, 1, R(420, 1499, 0, 1079)},
           // Products past 32 bits.
           Case{100000, 100000, 30000, 30000, R(0, 99999, 0, 99999)},
           // Nothing fits: an empty rectangle.
           Case{1280, 720, 0, 9, R(0, -1, 0, -1)},
           Case{1280, 720, 16, 0, R(0, -1, 0, -1)},
           Case{0, 720, 16, 9, R(0, -1, 0, -1)},
       }) {
    EXPECT_EQ(Str(RegionUtils::GetCenteringFullCrop(
                  c.image_width, c.image_height, c.aspect_x, c.aspect_y)),
              Str(c.want))
        << c.image_width << "x" << c.image_height << " at " << c.aspect_x
        << ":" << c.aspect_y;
  }
}

TEST(RegionUtilsTest, TessaryRectsCarryTheSameBounds) {
  // kMax shows neither direction clamps a value already in range.
  const Rect rect = R(-3, 7, 2, kMax);
  const vision_face_tessary_core::Rect tessary =
      RegionUtils::QuillonRectToTessaryRect(rect);
  EXPECT_EQ(tessary.x_min(), -3);
  EXPECT_EQ(tessary.x_max(), 7);
  EXPECT_EQ(tessary.y_min(), 2);
  EXPECT_EQ(tessary.y_max(), kMax);
  EXPECT_EQ(Str(RegionUtils::TessaryRectToQuillonRect(tessary)), Str(rect));
}

}  // namespace
}  // namespace quillon
