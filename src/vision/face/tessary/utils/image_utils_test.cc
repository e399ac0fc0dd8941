/*
 * Checks ResizeAndColorConvertMat in five ways: the channel weights of the gray conversion,
 * sharing the input when it already has the requested size and one channel, resizing together with
 * a channel change, reuse of caller-held buffers across calls, and errors for an unsupported depth
 * or element type. Each test builds a small constant or random image, so exact pixel values can be
 * compared.
 */
#include "vision/face/tessary/utils/image_utils.h"

#include "gtest/gtest.h"

namespace vision_face_tessary_utils {
namespace {

TEST(ResizeAndColorConvertMatTest, RedAndBlueKeepTheirOwnWeights) {
  // Gray = 0.299 R + 0.587 G + 0.114 B.
  struct Case { cv::Vec3b rgb; int gray; };
  // Each pure primary at 255 gives its own weight times 255, rounded: red 76.2 gives 76, blue
  // 29.07 gives 29, green 149.7 gives 150. Swapping red and blue would give 29 for red, so this
  // case catches channel order.
  for (const Case& c : {Case{{255, 0, 0}, 76}, Case{{0, 0, 255}, 29},
                        Case{{0, 255, 0}, 150}}) {
    cv::Mat image(2, 2, CV_8UC3, cv::Scalar(c.rgb[0], c.rgb[1], c.rgb[2]));
    absl::StatusOr<cv::Mat> gray = ResizeAndColorConvertMat(image, 2, 2, 1);
    ASSERT_TRUE(gray.ok());
    EXPECT_EQ(gray->type(), CV_8UC1);
    // A tolerance of 1 allows for rounding in the conversion.
    EXPECT_NEAR(gray->at<uint8_t>(0, 0), c.gray, 1) << c.rgb;
  }
}

TEST(ResizeAndColorConvertMatTest, GrayAtTheModelSizeIsSharedNotCopied) {
  cv::Mat image(320, 569, CV_8UC1, cv::Scalar(7));
  // Width comes before height, so 569 by 320 matches the image's cols and rows and nothing needs
  // doing.
  absl::StatusOr<cv::Mat> out = ResizeAndColorConvertMat(image, 569, 320, 1);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->data, image.data);
}

TEST(ResizeAndColorConvertMatTest, ResizesAndConvertsChannels) {
  cv::Mat gray(4, 8, CV_8UC1, cv::Scalar(9));
  // An image 8 wide and 4 tall shrinks to 4 by 2. A constant image stays 9 after resizing, and
  // gray to three channels repeats that value.
  absl::StatusOr<cv::Mat> rgb = ResizeAndColorConvertMat(gray, 4, 2, 3);
  ASSERT_TRUE(rgb.ok());
  EXPECT_EQ(rgb->type(), CV_8UC3);
  EXPECT_EQ(rgb->cols, 4);
  EXPECT_EQ(rgb->rows, 2);
  EXPECT_EQ(rgb->at<cv::Vec3b>(1, 1), cv::Vec3b(9, 9, 9));
  // Going from four channels to three drops only the fourth value.
  cv::Mat rgba(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  absl::StatusOr<cv::Mat> dropped = ResizeAndColorConvertMat(rgba, 2, 2, 3);
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(dropped->at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

TEST(ResizeAndColorConvertMatTest, KeptBuffersAreReusedAndGiveTheSamePixels) {
  cv::Mat rgb(3, 5, CV_8UC3);
  cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::Mat resized;
  cv::Mat converted;
  const uint8_t* first = nullptr;
  for (int call = 0; call < 2; ++call) {
    absl::StatusOr<cv::Mat> kept =
        ResizeAndColorConvertMat(rgb, 4, 2, 1, &resized, &converted);
    absl::StatusOr<cv::Mat> fresh = ResizeAndColorConvertMat(rgb, 4, 2, 1);
    ASSERT_TRUE(kept.ok() && fresh.ok());
    // The kept-buffer path must give the same pixels as the allocating path. Its result must live
    // in `converted`, whose data pointer stays the same on the second call.
    EXPECT_EQ(cv::norm(*kept, *fresh, cv::NORM_INF), 0);
    EXPECT_EQ(kept->data, converted.data);
    if (call == 0) first = converted.data;
    EXPECT_EQ(converted.data, first) << "reallocated on call " << call;
  }
  // An image that needs nothing is shared, and the buffers stay as they are.
  cv::Mat gray(2, 4, CV_8UC1, cv::Scalar(5));
  absl::StatusOr<cv::Mat> same =
      ResizeAndColorConvertMat(gray, 4, 2, 1, &resized, &converted);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->data, gray.data);
  EXPECT_EQ(converted.data, first);
}

TEST(ResizeAndColorConvertMatTest, UnsupportedInputsAreErrors) {
  cv::Mat gray(2, 2, CV_8UC1);
  // A requested depth of 2 is refused with this exact message.
  EXPECT_EQ(ResizeAndColorConvertMat(gray, 2, 2, 2).status().message(),
            "Unsupported detector depth: 2");
  cv::Mat wide(2, 2, CV_16UC1);
  // A 16-bit input fails with kInvalidArgument rather than being converted.
  EXPECT_EQ(ResizeAndColorConvertMat(wide, 2, 2, 1).status().code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace vision_face_tessary_utils
