/*
 * Tests the torso histogram associator on synthetic histograms that repeat one frequency list in
 * all three channels, and on histograms counted from real torso crops. The tests cover the
 * neutral-point mapping, how blur spreads mass into neighbouring bins, the error statuses, the
 * decay of the weight with time, and how well real crops tell people apart. Every associator is
 * built through Create by MakeAssociator, so each case also exercises the config check.
 */
#include "research/quillon/framework/track/associate/person_torso_histogram_associator.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "opencv2/core.hpp"
#include "opencv2/imgcodecs.hpp"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::PersonAt;
using ::testing::DoubleNear;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

// Bins at lower values 0, 16, 32, ...
Histogram MakeHistogram(const std::vector<double>& frequencies) {
  Histogram histogram;
  for (size_t i = 0; i < frequencies.size(); ++i) {
    HistogramBin* bin = histogram.add_bins();
    // Bin i starts at 16 * i, so three frequencies give bins at 0, 16 and 32.
    bin->set_lower_value(16.0 * i);
    bin->set_frequency(frequencies[i]);
  }
  return histogram;
}

Detection PersonWithHistogram(const std::vector<double>& frequencies,
                              int64_t time_us = 0) {
  // Every channel gets the same frequencies, so each single-channel case below holds for all three
  // channels at once.
  Detection detection = PersonAt(time_us, Box(0, 0, 39, 79));
  ColorHistogram* histogram =
      detection.mutable_person_detection()->mutable_torso_histogram();
  *histogram->mutable_red_histogram() = MakeHistogram(frequencies);
  *histogram->mutable_green_histogram() = MakeHistogram(frequencies);
  *histogram->mutable_blue_histogram() = MakeHistogram(frequencies);
  return detection;
}

// 16 bins of 16 levels per channel of a torso crop.
Detection PersonWithTorsoCrop(const std::string& path) {
  const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  EXPECT_FALSE(image.empty()) << path;
  Detection detection = PersonAt(0, Box(0, 0, 39, 79));
  ColorHistogram* histogram =
      detection.mutable_person_detection()->mutable_torso_histogram();
  // The channels are listed in OpenCV's blue, green, red pixel order, so index c of a Vec3b pixel
  // counts into the matching colour.
  Histogram* channels[3] = {histogram->mutable_blue_histogram(),
                            histogram->mutable_green_histogram(),
                            histogram->mutable_red_histogram()};
  for (Histogram* channel : channels)
    *channel = MakeHistogram(std::vector<double>(16, 0.0));
  for (auto it = image.begin<cv::Vec3b>(); it != image.end<cv::Vec3b>(); ++it) {
    for (int c = 0; c < 3; ++c) {
      // Integer division maps 0..255 onto bins 0..15. For example, a value of 200 lands in bin 12.
      HistogramBin* bin = channels[c]->mutable_bins((*it)[c] / 16);
      bin->set_frequency(bin->frequency() + 1);
    }
  }
  return detection;
}

std::unique_ptr<DetectionAssociator> MakeAssociator(
    const PersonTorsoHistogramAssociatorConfig& config = {}) {
  DetectionAssociatorConfig entry;
  *entry.mutable_person_torso_histogram_associator_config() = config;
  // The StatusOr is dereferenced directly; this is sound because `entry` always holds the
  // sub-config that Create checks for.
  return *PersonTorsoHistogramAssociator::Create(entry);
}

TEST(PersonTorsoHistogramAssociatorTest, IntersectionAroundItsNeutralPoint) {
  PersonTorsoHistogramAssociatorConfig unblurred;
  // A sigma of 0.001 leaves effectively no blur, so bins stay separate. A sigma of exactly 0 is
  // rejected, as the Errors test shows.
  unblurred.set_blur_sigma(0.001);
  struct Case {
    const char* name;
    PersonTorsoHistogramAssociatorConfig config;
    Detection a;
    Detection b;
    double weighted_score;
  };
  // With no blur, {1,1,0} and {1,0,1} normalise to halves and share half of their mass. The
  // expected 0.25 is therefore a 0.5 intersection scoring 0.5 under the 0.5 weight, while
  // identical histograms score 1 and disjoint ones score 0.
  const Case cases[] = {
      {"identical",
       {},
       PersonWithHistogram({1, 2, 3}),
       PersonWithHistogram({1, 2, 3}),
       0.5},
      {"disjoint", unblurred, PersonWithHistogram({1, 0, 0}),
       PersonWithHistogram({0, 0, 1}), 0},
      {"half shared", unblurred, PersonWithHistogram({1, 1, 0}),
       PersonWithHistogram({1, 0, 1}), 0.25},
  };
  for (const Case& c : cases) {
    const auto answer = MakeAssociator(c.config)->Associate(c.a, c.b);
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.status();
    // Both persons are at time 0, so the weight is the undecayed default of 0.5 in every case.
    EXPECT_NEAR(answer->first, 0.5, 1e-12) << c.name;
    EXPECT_NEAR(answer->second, c.weighted_score, 1e-9) << c.name;
  }
}

TEST(PersonTorsoHistogramAssociatorTest, BlurLetsNeighbouringBinsMatch) {
  PersonTorsoHistogramAssociatorConfig unblurred;
  unblurred.set_blur_sigma(0.001);
  const Detection a = PersonWithHistogram({1, 0, 0});
  const Detection b = PersonWithHistogram({0, 1, 0});
  // Without blur, mass in bin 0 and mass in bin 1 share nothing, so the score is 0.
  EXPECT_NEAR(MakeAssociator(unblurred)->Associate(a, b)->second, 0, 1e-12);
  // Bins 16 levels apart under the default sigma of 30.
  EXPECT_GT(MakeAssociator()->Associate(a, b)->second / 0.5, 0.85);
}

TEST(PersonTorsoHistogramAssociatorTest, Errors) {
  PersonTorsoHistogramAssociatorConfig zero_sigma;
  zero_sigma.set_blur_sigma(0);
  // This person has two bins; it is later compared with a three-bin histogram to trigger the
  // bin-count error.
  const Detection person = PersonWithHistogram({1, 2});
  const auto missing =
      MakeAssociator()->Associate(person, PersonAt(0, Box(0, 0, 39, 79)));
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(missing.status().message(),
            "Torso histogram missing for at least one of the detections.");

  const auto bins =
      MakeAssociator()->Associate(person, PersonWithHistogram({1, 2, 3}));
  EXPECT_EQ(bins.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(bins.status().message()),
              StartsWith("QuillonError: "));
  EXPECT_THAT(bins.status().message(),
              HasSubstr("histogram1.bins_size() == histogram2.bins_size()"));

  // A zero sigma fails inside the blur, even when a person is compared with itself.
  const auto sigma = MakeAssociator(zero_sigma)->Associate(person, person);
  EXPECT_EQ(sigma.status().code(), absl::StatusCode::kInternal);
}

TEST(PersonTorsoHistogramAssociatorTest, WeightDecaysWithTheTimeGap) {
  // The two persons are 20'000 microseconds (0.02 s) apart. Their histograms are identical and
  // score 1, so both halves of the pair equal the decayed weight.
  const auto answer = MakeAssociator()->Associate(
      PersonWithHistogram({1, 2}), PersonWithHistogram({1, 2}, 20'000));
  ASSERT_TRUE(answer.ok());
  EXPECT_THAT(*answer, Pair(DoubleNear(0.5 * std::exp(-1), 1e-12),
                            DoubleNear(0.5 * std::exp(-1), 1e-12)));
}

// Real torso crops: two frames of one person against a frame of another.
TEST(PersonTorsoHistogramAssociatorTest, SamePersonMatchesBetterOnRealCrops) {
  const auto associator = MakeAssociator();
  const Detection again0 =
      PersonWithTorsoCrop("testdata/again_f00000_torso.jpg");
  const Detection again12 =
      PersonWithTorsoCrop("testdata/again_f00012_torso.jpg");
  const Detection book0 = PersonWithTorsoCrop("testdata/book_f00000_torso.jpg");
  // All three crops are at time 0, so dividing by the 0.5 weight leaves the bare score.
  const double same = associator->Associate(again0, again12)->second / 0.5;
  const double other = associator->Associate(again0, book0)->second / 0.5;
  const double other12 = associator->Associate(again12, book0)->second / 0.5;
  EXPECT_GT(same, 0.8);
  // Each cross-person score must fall at least 0.2 below the same-person score, whichever frame of
  // that person is used.
  EXPECT_LT(other, same - 0.2);
  EXPECT_LT(other12, same - 0.2);
}

}  // namespace
}  // namespace quillon
