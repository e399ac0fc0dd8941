/*
 * Tests the PixelArray, cv::Mat and JPEG conversions: channel order in both directions, truncation
 * and clamping of levels, refusal of malformed arrays and matrices, and which encoded byte strings
 * get decoded. Images are built in memory and encoded with cv::imencode, so nothing is read from
 * disk.
 */
#include "research/quillon/util/opencv_image_utils.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "opencv2/core.hpp"
#include "opencv2/imgcodecs.hpp"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Sets the fields as given without checking them, so tests can build arrays whose declared size
// and values disagree.
PixelArray MakeArray(int channels, int width, int height,
                     const std::vector<float>& values) {
  PixelArray array;
  array.set_num_channels(channels);
  array.set_width(width);
  array.set_height(height);
  for (float v : values) array.add_values(v);
  return array;
}

// A failed encoding records a test failure but still returns, giving an empty string.
std::string Encode(const cv::Mat& image, const char* extension) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(extension, image, bytes));
  return std::string(bytes.begin(), bytes.end());
}

TEST(PixelArray2CvMatTest, ColourArrayBecomesBlueGreenRed) {
  cv::Mat mat;
  // Example: in the second pixel, red 300 clamps to 255, green -5 to 0 and blue 255 stays, so it
  // reads back as (255, 0, 255) in blue, green, red order. In the first pixel, 30.9 truncates to
  // 30.
  ASSERT_TRUE(PixelArray2CvMat(
      MakeArray(3, 2, 1, {10, 20, 30.9f, 300, -5, 255}), &mat));
  ASSERT_EQ(mat.type(), CV_8UC3);
  ASSERT_EQ(mat.rows, 1);
  ASSERT_EQ(mat.cols, 2);
  EXPECT_EQ(mat.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
  EXPECT_EQ(mat.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 0, 255));
}

TEST(PixelArray2CvMatTest, GreyArrayFillsAllThreeChannels) {
  cv::Mat mat;
  // One column and two rows: 7.8 truncates to 7, and each grey level is copied into all three
  // channels.
  ASSERT_TRUE(PixelArray2CvMat(MakeArray(1, 1, 2, {7.8f, 200}), &mat));
  ASSERT_EQ(mat.type(), CV_8UC3);
  EXPECT_EQ(mat.at<cv::Vec3b>(0, 0), cv::Vec3b(7, 7, 7));
  EXPECT_EQ(mat.at<cv::Vec3b>(1, 0), cv::Vec3b(200, 200, 200));
}

TEST(PixelArray2CvMatTest, MalformedArraysAreRefused) {
  // Each case fails one check: the channel count, a non-positive dimension, or too few values. The
  // last three check that the pixel count is formed in 64 bits; 65536 x 65536 would wrap to 0 in
  // 32-bit int arithmetic and wrongly pass.
  const PixelArray cases[] = {
      MakeArray(2, 1, 1, {1, 2}),              // two channels
      MakeArray(0, 1, 1, {}),                  // no channels
      MakeArray(-3, 1, 1, {1, 2, 3}),          // negative channels
      MakeArray(3, 2, 2, {1, 2, 3, 4, 5, 6}),  // half the values
      MakeArray(1, 2, 2, {1, 2, 3}),           // one value short
      MakeArray(1, -1, 2, {1, 2}),             // negative width
      MakeArray(1, 2, -1, {1, 2}),             // negative height
      MakeArray(3, 0, 0, {}),                  // no pixels
      MakeArray(1, 0, 4, {1, 2, 3, 4}),        // zero width
      MakeArray(1, 4, 0, {1, 2, 3, 4}),        // zero height
      // Width x height overflows int, and x 3 overflows 64 bits.
      MakeArray(1, 65536, 65536, {1, 2}),
      MakeArray(3, 2'000'000'000, 2'000'000'000, {1, 2, 3}),
      MakeArray(3, INT32_MAX, INT32_MAX, {}),
  };
  for (const PixelArray& array : cases) {
    cv::Mat mat;
    EXPECT_FALSE(PixelArray2CvMat(array, &mat)) << array.DebugString();
  }
}

TEST(CvMat2PixelArrayTest, ChannelsComeOutRedGreenBlue) {
  cv::Mat colour(1, 2, CV_8UC3);
  colour.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
  colour.at<cv::Vec3b>(0, 1) = cv::Vec3b(4, 5, 6);
  PixelArray array;
  ASSERT_TRUE(CvMat2PixelArray(colour, &array));
  EXPECT_EQ(array.num_channels(), 3);
  EXPECT_EQ(array.width(), 2);
  EXPECT_EQ(array.height(), 1);
  // The matrix pixel (1, 2, 3) is blue 1, green 2, red 3, so the array lists it as 3, 2, 1.
  EXPECT_THAT(array.values(), ElementsAre(3, 2, 1, 6, 5, 4));

  // Reusing array shows that the conversion replaces the earlier values and channel count.
  const cv::Mat grey = (cv::Mat_<uchar>(2, 1) << 9, 250);
  ASSERT_TRUE(CvMat2PixelArray(grey, &array));
  EXPECT_EQ(array.num_channels(), 1);
  EXPECT_THAT(array.values(), ElementsAre(9, 250));
}

TEST(CvMat2PixelArrayTest, OtherLayoutsAreRefused) {
  PixelArray array;
  // Four channels and 32-bit floats both fall outside the accepted layouts of 8 bits with one or
  // three channels.
  EXPECT_FALSE(CvMat2PixelArray(cv::Mat(2, 2, CV_8UC4), &array));
  EXPECT_FALSE(CvMat2PixelArray(cv::Mat(2, 2, CV_32FC3), &array));
}

TEST(CvMat2PixelArrayTest, RoundTripKeepsEveryLevel) {
  const PixelArray array =
      MakeArray(3, 2, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255});
  cv::Mat mat;
  ASSERT_TRUE(PixelArray2CvMat(array, &mat));
  PixelArray back;
  ASSERT_TRUE(CvMat2PixelArray(mat, &back));
  EXPECT_THAT(back.values(), ElementsAreArray(array.values()));
}

TEST(Jpeg2CvMatTest, DecodesJpegInColour) {
  const cv::Mat grey(8, 12, CV_8UC1, cv::Scalar(128));
  cv::Mat mat;
  // A grey input still decodes to three channels. The centre pixel is checked within 2 levels
  // because JPEG is lossy.
  ASSERT_TRUE(Jpeg2CvMat(Encode(grey, ".jpg"), &mat));
  EXPECT_EQ(mat.type(), CV_8UC3);
  EXPECT_EQ(mat.rows, 8);
  EXPECT_EQ(mat.cols, 12);
  EXPECT_NEAR(mat.at<cv::Vec3b>(4, 6)[1], 128, 2);
}

TEST(Jpeg2CvMatTest, OnlyJpegWithinTheSizeLimitIsDecoded) {
  const cv::Mat small(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  const std::string jpeg = Encode(small, ".jpg");
  // A start-of-frame segment declaring 5000 x 16 pixels, nothing after it.
  const std::string huge_header(
      "\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x10\x13\x88\x01\x01\x11\x00", 15);
  struct Case {
    std::string bytes;
    bool want;
  };
  // PNG and BMP bytes fail the JPEG signature check, so they are refused even though imdecode
  // could read them. Two bytes are fewer than the four ReadJpegSize needs. The header-only case is
  // refused on its frame size alone, before decoding. The 4096 and 4097 cases test each side of
  // kMaxDecodedImageSide, in width and in height.
  const Case cases[] = {
      {jpeg, true},
      {Encode(small, ".png"), false},
      {Encode(small, ".bmp"), false},
      {"", false},
      {"not an image", false},
      {jpeg.substr(0, 2), false},
      {huge_header, false},
      {Encode(cv::Mat(1, 4096, CV_8UC1, cv::Scalar(0)), ".jpg"), true},
      {Encode(cv::Mat(1, 4097, CV_8UC1, cv::Scalar(0)), ".jpg"), false},
      {Encode(cv::Mat(4097, 1, CV_8UC1, cv::Scalar(0)), ".jpg"), false},
  };
  for (const Case& c : cases) {
    cv::Mat mat;
    EXPECT_EQ(Jpeg2CvMat(c.bytes, &mat), c.want) << c.bytes.size();
    // A refused input leaves mat as the empty matrix it started as.
    EXPECT_EQ(mat.empty(), !c.want) << c.bytes.size();
  }
}

TEST(Jpeg2PixelArrayTest, GivesThreeChannelArray) {
  PixelArray array;
  ASSERT_TRUE(Jpeg2PixelArray(
      Encode(cv::Mat(3, 5, CV_8UC3, cv::Scalar(0, 0, 200)), ".jpg"), &array));
  EXPECT_EQ(array.num_channels(), 3);
  EXPECT_EQ(array.width(), 5);
  EXPECT_EQ(array.height(), 3);
  ASSERT_EQ(array.values_size(), 45);
  EXPECT_NEAR(array.values(0), 200, 4);  // red first
  // Garbage fails the signature check in ReadJpegSize.
  EXPECT_FALSE(Jpeg2PixelArray("garbage", &array));
}

}  // namespace
}  // namespace quillon
