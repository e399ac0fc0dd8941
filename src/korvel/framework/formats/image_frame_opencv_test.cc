/*
 * Tests MatViewX: the element type, shape and step for each sizeable format on default-aligned
 * owned frames, and that views alias padded and packed pixels instead of copying them.
 */
#include "korvel/framework/formats/image_frame_opencv.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "opencv2/core.hpp"

namespace korvel {
namespace formats {
namespace {

using ::ostrel::ImageFormat;

TEST(MatViewXTest, ElementTypeByFormat) {
  struct Case {
    ImageFormat::Format format;
    int type;
  };
  for (const Case& c : {
           Case{ImageFormat::GRAY8, CV_8UC1}, Case{ImageFormat::SRGB, CV_8UC3},
           Case{ImageFormat::SRGBA, CV_8UC4}, Case{ImageFormat::SBGRA, CV_8UC4},
           Case{ImageFormat::LAB8, CV_8UC3}, Case{ImageFormat::GRAY16, CV_16UC1},
           Case{ImageFormat::SRGB48, CV_16UC3},
           Case{ImageFormat::SRGBA64, CV_16UC4},
           Case{ImageFormat::VEC32F1, CV_32FC1},
           Case{ImageFormat::VEC32F2, CV_32FC2},
       }) {
    ImageFrame frame(c.format, 5, 3);
    cv::Mat view = MatViewX(&frame);
    EXPECT_EQ(view.type(), c.type) << c.format;
    EXPECT_EQ(view.rows, 3);
    EXPECT_EQ(view.cols, 5);
    EXPECT_EQ(view.data, frame.PixelData());
    // Default alignment pads rows to 16 bytes, so the view's step must follow the frame rather
    // than cols times element size.
    EXPECT_EQ(view.step[0], frame.WidthStep()) << c.format;
  }
}

TEST(MatViewXTest, SharesPaddedAndPackedPixels) {
  // 3x2 GRAY8 in rows of 5 bytes, adopted without copying.
  std::vector<uint8_t> buffer = {1, 2, 3, 0, 0, 4, 5, 6, 0, 0};
  ImageFrame padded(ImageFormat::GRAY8, 3, 2, 5, buffer.data(),
                    ImageFrame::PixelDataDeleter::kNone);
  cv::Mat view = MatViewX(&padded);
  EXPECT_FALSE(view.isContinuous());
  // Row 1 starts at byte 5, so (1, 2) reads buffer[7].
  EXPECT_EQ(view.at<uint8_t>(1, 2), 6);
  buffer[5] = 40;
  // The write to the adopted buffer shows through the view, so no copy was made.
  EXPECT_EQ(view.at<uint8_t>(1, 0), 40);

  // Alignment 1 leaves 4 * 3 = 12-byte rows with no padding, so the view gets AUTO_STEP and is
  // continuous.
  ImageFrame packed(ImageFormat::SRGB, 4, 2, 1);
  cv::Mat packed_view = MatViewX(&packed);
  EXPECT_TRUE(packed_view.isContinuous());
  EXPECT_EQ(packed_view.step[0], 12);
}

}  // namespace
}  // namespace formats
}  // namespace korvel
