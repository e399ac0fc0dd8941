/*
 * Tests the base detector through CountingDetector. This stub gives each image one record carrying
 * the next tracklet id and the image's timestamp. It fails on images of width 0, and its error
 * message carries the running call count.
 */
#include "research/quillon/framework/detect/detector.h"

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

// Hands out one record per image; fails on images of width 0.
class CountingDetector : public Detector {
 public:
  absl::Status Detect(korvel::Timestamp timestamp, const korvel::ImageFrame& image,
                      const DetectionOptions&, std::vector<Detection>* detections) override {
    ++calls;
    // The message includes the call number, so a test can tell which of several failures
    // DetectBatch returned.
    if (image.Width() == 0) return absl::InternalError(absl::StrCat("bad image ", calls));
    Detection detection;
    detection.set_tracklet_id(NextTrackletId());
    detection.set_timestamp(timestamp.Value());
    detections->push_back(detection);
    return absl::OkStatus();
  }
  int calls = 0;
};

TEST(DetectorTest, ResetRestartsTrackletIds) {
  CountingDetector detector;
  korvel::ImageFrame image(ostrel::ImageFormat::GRAY8, 2, 2);
  std::vector<Detection> out;
  // Timestamps and ids go into one list, so the ids before and after Reset can be compared side by
  // side.
  ASSERT_TRUE(detector.Detect(korvel::Timestamp(1), image, {}, &out).ok());
  ASSERT_TRUE(detector.Detect(korvel::Timestamp(2), image, {}, &out).ok());
  detector.Reset();
  ASSERT_TRUE(detector.Detect(korvel::Timestamp(3), image, {}, &out).ok());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].tracklet_id(), 1);
  EXPECT_EQ(out[1].tracklet_id(), 2);
  // The ids run 1, 2 and then 1 again: Reset restarts the counter but keeps the records already
  // appended.
  EXPECT_EQ(out[2].tracklet_id(), 1);
}

TEST(DetectorTest, BatchRunsEveryImageAndKeepsTheFirstError) {
  CountingDetector detector;
  korvel::ImageFrame good(ostrel::ImageFormat::GRAY8, 2, 2);
  // A default-constructed frame has width 0, so the stub fails on it.
  korvel::ImageFrame bad;
  std::vector<Detection> a, b, c;
  const absl::Status status = detector.DetectBatch(
      {korvel::Timestamp(1), korvel::Timestamp(2), korvel::Timestamp(3)},
      {&bad, &good, &bad}, {&a, &b, &c});
  // The third image also fails, with "bad image 3". Getting message 1 shows that the first error
  // wins.
  EXPECT_EQ(status.message(), "bad image 1");
  // All three images ran even though the first one failed, and the good image in the middle still
  // got its record.
  EXPECT_EQ(detector.calls, 3);
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].timestamp(), 2);
}

TEST(DetectorTest, BatchOfUnequalSizesRunsNothing) {
  CountingDetector detector;
  korvel::ImageFrame image(ostrel::ImageFormat::GRAY8, 2, 2);
  std::vector<Detection> a, b, c;
  EXPECT_EQ(detector.DetectBatch({korvel::Timestamp(1), korvel::Timestamp(2)},
                                 {&image, &image, &image}, {&a, &b, &c})
                .message(),
            "Size of all input vectors must be equal.");
  // The size check comes before the loop, so no Detect call happens at all.
  EXPECT_EQ(detector.calls, 0);
}

}  // namespace
}  // namespace quillon
