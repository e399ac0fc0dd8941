/*
 * Tests FaceThumbnailAssociator on small uniform pixel arrays with known mean differences, mixing
 * grey, colour and different sizes. It also covers malformed arrays and undecodable JPEG bytes,
 * which fail as INTERNAL, and the choice between pixel arrays and JPEG. Real face crops of two
 * people check that the same person scores higher, through both JPEG and pixel arrays. All faces
 * share a box, and only one test changes the time or provenance. Expected likelihoods come from
 * the Likelihood helper, which encodes the default colour curve.
 */
#include "research/quillon/framework/track/associate/face_thumbnail_associator.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "opencv2/core.hpp"
#include "opencv2/imgcodecs.hpp"
#include "opencv2/imgproc.hpp"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::FaceAt;
using ::testing::HasSubstr;

// A missing file fails the test through EXPECT_TRUE but still returns the empty contents read, so
// later expectations also fail.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// A width x height array with every pixel set to `pixel` (one value per
// channel).
PixelArray UniformArray(int width, int height,
                        const std::vector<float>& pixel) {
  PixelArray array;
  array.set_num_channels(pixel.size());
  array.set_width(width);
  array.set_height(height);
  // Values are stored pixel after pixel with channels interleaved, matching how GetPixelValue
  // indexes them.
  for (int i = 0; i < width * height; ++i) {
    for (float v : pixel) array.add_values(v);
  }
  return array;
}

// Every face built here has time 0 and the same box, so the weight stays the default association
// weight of 0.1.
Detection FaceWithArray(const PixelArray& array) {
  Detection detection = FaceAt(0, Box(0, 0, 19, 19));
  *detection.mutable_face_detection()->mutable_thumbnail_array() = array;
  return detection;
}

Detection FaceWithJpeg(const std::string& bytes) {
  Detection detection = FaceAt(0, Box(0, 0, 19, 19));
  detection.mutable_face_detection()->set_thumbnail(bytes);
  return detection;
}

std::unique_ptr<DetectionAssociator> MakeAssociator() {
  DetectionAssociatorConfig entry;
  entry.mutable_face_thumbnail_associator_config();
  return *FaceThumbnailAssociator::Create(entry);
}

// The likelihood of a colour difference with the default curve.
double Likelihood(double difference) {
  // Below the neutral difference of 30 the curve falls as a cube from 1 to 0.5; above it, it
  // decays exponentially from 0.5.
  return difference < 30 ? 1 - 0.5 * std::pow(difference / 30, 3)
                         : 0.5 * std::exp(-5 * (difference / 30 - 1));
}

TEST(FaceThumbnailAssociatorTest, PixelArrayDifferences) {
  const auto associator = MakeAssociator();
  struct Case {
    const char* name;
    PixelArray a1;
    PixelArray a2;
    double difference;
  };
  // For example, 32 x 32 arrays of 50 against 64 x 64 arrays of 110 resize to uniform 110, giving
  // a difference of 60 whether grey or colour.
  const Case cases[] = {
      {"identical", UniformArray(2, 2, {1, 2, 3}),
       UniformArray(2, 2, {1, 2, 3}), 0},
      {"grey against equal colour", UniformArray(2, 2, {100}),
       UniformArray(2, 2, {100, 100, 100}), 0},
      {"grey against redder colour", UniformArray(2, 2, {100}),
       UniformArray(2, 2, {130, 100, 100}), 10},
      {"colour against grey", UniformArray(2, 2, {130, 100, 100}),
       UniformArray(2, 2, {100}), 10},
      {"colour by channel", UniformArray(3, 1, {0, 30, 90}),
       UniformArray(3, 1, {30, 30, 30}), 30},
      // The second is resized to 32 x 32 first.
      {"sizes 32 and 64", UniformArray(32, 32, {50, 50, 50}),
       UniformArray(64, 64, {110, 110, 110}), 60},
      {"grey sizes 32 and 64", UniformArray(32, 32, {50}),
       UniformArray(64, 64, {110}), 60},
  };
  for (const Case& c : cases) {
    const auto answer =
        associator->Associate(FaceWithArray(c.a1), FaceWithArray(c.a2));
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.status();
    // Same timestamps and no hallucination leave the weight at 0.1, so the weighted score is 0.1
    // times the likelihood.
    EXPECT_NEAR(answer->first, 0.1, 1e-12) << c.name;
    EXPECT_NEAR(answer->second, 0.1 * Likelihood(c.difference), 1e-12)
        << c.name;
  }
  EXPECT_NEAR(Likelihood(10), 1 - 0.5 / 27, 1e-12);
  EXPECT_NEAR(Likelihood(30), 0.5, 1e-12);
  EXPECT_NEAR(Likelihood(60), 0.0034, 5e-5);
}

TEST(FaceThumbnailAssociatorTest, MalformedPixelArraysAreErrors) {
  const auto associator = MakeAssociator();
  PixelArray short_array = UniformArray(4, 4, {1, 2, 3});
  // 16 pixels of 3 channels need 48 values; keeping 10 leaves an array shorter than its shape.
  short_array.mutable_values()->Truncate(10);
  const PixelArray good = UniformArray(4, 4, {1, 2, 3});
  // Width x height x channels does not fit in 64 bits; no values back it.
  PixelArray huge;
  // 2e9 times 2e9 times 3 is about 1.2e19, which is above the largest 64-bit signed value.
  huge.set_num_channels(3);
  huge.set_width(2'000'000'000);
  huge.set_height(2'000'000'000);
  struct Case {
    PixelArray a1;
    PixelArray a2;
    const char* message;
  };
  // Checks run in order and stop at the first failure, so the huge-against-huge case reports the
  // first array.
  const Case cases[] = {
      {UniformArray(2, 2, {1, 2}), good,
       "thumbnail_array1.num_channels() == 1 || "
       "thumbnail_array1.num_channels() == 3"},
      {good, UniformArray(4, 4, {1, 2, 3, 4}),
       "thumbnail_array2.num_channels() == 1 || "
       "thumbnail_array2.num_channels() == 3"},
      {short_array, good, "HasAllPixels(thumbnail_array1)"},
      {good, short_array, "HasAllPixels(thumbnail_array2)"},
      {UniformArray(0, 0, {1, 2, 3}), good, "HasAllPixels(thumbnail_array1)"},
      {good, UniformArray(0, 4, {1}), "HasAllPixels(thumbnail_array2)"},
      {huge, good, "HasAllPixels(thumbnail_array1)"},
      {good, huge, "HasAllPixels(thumbnail_array2)"},
      {huge, huge, "HasAllPixels(thumbnail_array1)"},
  };
  for (const Case& c : cases) {
    const auto answer =
        associator->Associate(FaceWithArray(c.a1), FaceWithArray(c.a2));
    EXPECT_EQ(answer.status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(answer.status().message(), HasSubstr(c.message));
  }
}

TEST(FaceThumbnailAssociatorTest, ChoosesTheFormBothFacesHave) {
  const auto associator = MakeAssociator();
  const std::string jpeg = ReadFile("testdata/again_f00000_face.jpg");
  // A pixel array far from the JPEG thumbnail: used only when both have one.
  Detection both = FaceWithJpeg(jpeg);
  *both.mutable_face_detection()->mutable_thumbnail_array() =
      UniformArray(32, 32, {255, 255, 255});
  // The second face has no pixel array, so the array branch is skipped and both JPEGs are
  // compared. Identical bytes give difference 0, likelihood 1, and a score of 0.1.
  const auto jpeg_answer = associator->Associate(both, FaceWithJpeg(jpeg));
  ASSERT_TRUE(jpeg_answer.ok()) << jpeg_answer.status();
  EXPECT_NEAR(jpeg_answer->second, 0.1, 1e-12);  // identical JPEGs

  // One face has only an array and the other only JPEG, so neither shared form exists.
  const auto missing = associator->Associate(
      FaceWithArray(UniformArray(2, 2, {1})), FaceWithJpeg(jpeg));
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(missing.status().message(),
            "Thumbnail unavailable for at least one detection.");
}

TEST(FaceThumbnailAssociatorTest, UndecodableThumbnailIsAnError) {
  const auto associator = MakeAssociator();
  std::vector<uchar> png;
  // A valid PNG is encoded to show that image bytes of another format are still rejected by the
  // JPEG decode.
  cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), png);
  const std::string jpeg = ReadFile("testdata/again_f00000_face.jpg");
  struct Case {
    std::string bytes1;
    std::string bytes2;
    const char* message;
  };
  // The first failing decode names which string was bad. The last case cuts the JPEG to an eighth
  // of its bytes.
  const Case cases[] = {
      {"garbage", jpeg, "quillon::Jpeg2CvMat(thumbnail_string1, &thumbnail1)"},
      {jpeg, std::string(png.begin(), png.end()),
       "quillon::Jpeg2CvMat(thumbnail_string2, &thumbnail2)"},
      {jpeg, jpeg.substr(0, jpeg.size() / 8),
       "quillon::Jpeg2CvMat(thumbnail_string2, &thumbnail2)"},
  };
  for (const Case& c : cases) {
    const auto answer =
        associator->Associate(FaceWithJpeg(c.bytes1), FaceWithJpeg(c.bytes2));
    EXPECT_EQ(answer.status().code(), absl::StatusCode::kInternal);
    EXPECT_THAT(answer.status().message(), HasSubstr(c.message));
  }
}

// Real face crops: two frames of one person against a frame of another.
TEST(FaceThumbnailAssociatorTest, SamePersonLooksMoreAlikeOnRealCrops) {
  const auto associator = MakeAssociator();
  const Detection again0 =
      FaceWithJpeg(ReadFile("testdata/again_f00000_face.jpg"));
  const Detection again12 =
      FaceWithJpeg(ReadFile("testdata/again_f00012_face.jpg"));
  const Detection book0 =
      FaceWithJpeg(ReadFile("testdata/book_f00000_face.jpg"));
  // Dividing by the 0.1 weight recovers the likelihood itself.
  const double same = associator->Associate(again0, again12)->second / 0.1;
  const double other = associator->Associate(again0, book0)->second / 0.1;
  const double other12 = associator->Associate(again12, book0)->second / 0.1;
  EXPECT_GT(same, 0.8);
  EXPECT_LT(other, 0.7);
  EXPECT_LT(other12, 0.7);

  // The same comparison through decoded pixel arrays, one of them larger.
  cv::Mat larger = cv::imread("testdata/again_f00012_face.jpg");
  ASSERT_FALSE(larger.empty());
  cv::resize(larger, larger, cv::Size(48, 48));
  PixelArray array0;
  PixelArray array12;
  cv::Mat small = cv::imread("testdata/again_f00000_face.jpg");
  for (const auto& [mat, array] :
       {std::pair(&small, &array0), std::pair(&larger, &array12)}) {
    cv::Mat rgb;
    cv::cvtColor(*mat, rgb, cv::COLOR_BGR2RGB);
    array->set_num_channels(3);
    array->set_width(rgb.cols);
    array->set_height(rgb.rows);
    for (const uchar* p = rgb.data; p != rgb.dataend; ++p)
      array->add_values(*p);
  }
  const double same_arrays =
      associator->Associate(FaceWithArray(array0), FaceWithArray(array12))
          ->second /
      0.1;
  EXPECT_GT(same_arrays, 0.8);
}

TEST(FaceThumbnailAssociatorTest, WeightDecaysAndIsDownWeighted) {
  const auto associator = MakeAssociator();
  const Detection face = FaceWithArray(UniformArray(2, 2, {1}));
  Detection later = face;
  // 20'000 us is 0.02 s, which gives e^-1 at the default decay. The hallucinated second face
  // multiplies the weight by the 0.1 down-weight.
  later.set_timestamp(20'000);
  later.mutable_provenance()->set_detection_source_type(
      Detection::Provenance::HALLUCINATED_FROM_PERSON_POSE);
  EXPECT_NEAR(associator->Associate(face, later)->first,
              0.1 * std::exp(-1) * 0.1, 1e-12);
}

}  // namespace
}  // namespace quillon
