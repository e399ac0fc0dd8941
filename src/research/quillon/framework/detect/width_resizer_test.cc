/*
 * Checks that WidthResizer equals cv::resize with INTER_LINEAR byte for byte. The cases cover
 * upscales, downscales, two-column sources, one-column outputs and widths that are not multiples
 * of eight. A resizer that serves every case is reused, so plans get replaced. It also checks that
 * the output lands in a caller's buffer of the right size while the source rows are
 * non-continuous, and checks Serves on a small table.
 */
#include "research/quillon/framework/detect/width_resizer.h"

#include "gtest/gtest.h"
#include "opencv2/imgproc.hpp"

namespace quillon {
namespace {

TEST(WidthResizerTest, GivesOpenCvsBilinearResizeByteForByte) {
  struct Case { int source_width, width, height; };
  // A fixed seed keeps the random pixels the same on every run.
  cv::RNG random(7);
  // Groups of eight columns are read with one load where their pairs are
  // near enough (upscales, mild downscales), else pair by pair. One resizer
  // serves all, so that plans are also replaced.
  WidthResizer resizer;
  for (const Case& c : {Case{427, 569, 320}, Case{569, 427, 320}, Case{320, 569, 240},
                        Case{2, 569, 3}, Case{3, 2, 5}, Case{640, 7, 4}, Case{640, 100, 3},
                        Case{100, 1, 2},
                        Case{568, 569, 9}, Case{570, 569, 9}, Case{427, 569, 1},
                        Case{569, 1138, 4}}) {
    cv::Mat source(c.height, c.source_width, CV_8UC1);
    random.fill(source, cv::RNG::UNIFORM, 0, 256);
    // Runs of 0 and 255 as well, where rounding meets saturation.
    source.colRange(0, c.source_width / 2).setTo(255);
    source.row(0).setTo(0);
    cv::Mat want;
    cv::resize(source, want, cv::Size(c.width, c.height), 0, 0, cv::INTER_LINEAR);
    cv::Mat got;
    ASSERT_TRUE(WidthResizer::Serves(source, c.width));
    resizer.Resize(source, c.width, &got);
    ASSERT_EQ(got.size(), want.size());
    // Any differing byte counts as a failure.
    EXPECT_EQ(cv::countNonZero(got != want), 0) << c.source_width << " to " << c.width;
  }
}

TEST(WidthResizerTest, WritesIntoATargetOfTheRightSizeAndReadsPaddedRows) {
  cv::Mat padded(8, 64, CV_8UC1);
  cv::RNG(3).fill(padded, cv::RNG::UNIFORM, 0, 256);
  // Columns 5 to 49 of 64-wide rows: 45 pixels per row with a 64-byte step, hence not continuous.
  const cv::Mat source = padded.colRange(5, 50);
  ASSERT_FALSE(source.isContinuous());
  cv::Mat want;
  cv::resize(source, want, cv::Size(60, 8), 0, 0, cv::INTER_LINEAR);
  std::vector<uint8_t> buffer(60 * 8);
  // Wraps the buffer at exactly the output size and type, so Resize has to write into it rather
  // than reallocate.
  cv::Mat target(8, 60, CV_8UC1, buffer.data());
  WidthResizer().Resize(source, 60, &target);
  EXPECT_EQ(target.data, buffer.data());
  EXPECT_EQ(cv::countNonZero(target != want), 0);
}

TEST(WidthResizerTest, Serves) {
  struct Case { int type, columns, width; bool want; };
  for (const Case& c : {Case{CV_8UC1, 2, 5, true}, Case{CV_8UC1, 1, 5, false},
                        Case{CV_8UC3, 10, 5, false}, Case{CV_16UC1, 10, 5, false},
                        Case{CV_8UC1, 10, 0, false}}) {
    // Rejected cases: one column, three channels, 16-bit pixels and a width of 0.
    EXPECT_EQ(WidthResizer::Serves(cv::Mat(3, c.columns, c.type), c.width), c.want)
        << c.type << " " << c.columns << " " << c.width;
  }
}

}  // namespace
}  // namespace quillon
