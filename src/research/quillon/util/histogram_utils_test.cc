/*
 * Tests the histogram helpers on small hand-built histograms, checking each result against values
 * worked out from the formulas. The error cases check the INTERNAL code, the text of the RET_CHECK
 * message, and that outputs and histograms are left unchanged.
 */
#include "research/quillon/util/histogram_utils.h"

#include <cmath>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pointwise;

// Bins at lower values 0, 10, 20, ... with the given frequencies.
Histogram MakeHistogram(const std::vector<double>& frequencies) {
  Histogram histogram;
  for (size_t i = 0; i < frequencies.size(); ++i) {
    HistogramBin* bin = histogram.add_bins();
    // Lower values 10 apart keep the Gaussian weights in the blur tests easy to compute by hand.
    bin->set_lower_value(10.0 * i);
    bin->set_frequency(frequencies[i]);
  }
  return histogram;
}

// Copies the frequencies out in bin order so they can be matched against a plain vector.
std::vector<double> Frequencies(const Histogram& histogram) {
  std::vector<double> out;
  for (const HistogramBin& bin : histogram.bins()) {
    out.push_back(bin.frequency());
  }
  return out;
}

TEST(NormalizeHistogramTest, Table) {
  struct Case {
    std::vector<double> in;
    std::vector<double> want;
  };
  // Covers ordinary scaling, an all-zero histogram falling back to uniform, a single bin, and an
  // empty histogram, which must stay empty rather than fail.
  for (const Case& c : {Case{{1, 3}, {0.25, 0.75}},
                        Case{{0, 0, 0, 0}, {0.25, 0.25, 0.25, 0.25}},
                        Case{{2}, {1}}, Case{{}, {}}}) {
    Histogram histogram = MakeHistogram(c.in);
    ASSERT_TRUE(NormalizeHistogram(&histogram).ok());
    EXPECT_THAT(Frequencies(histogram), Pointwise(DoubleNear(1e-12), c.want));
  }
}

TEST(BlurHistogramTest, EveryBinIsBlurredFromTheOriginalFrequencies) {
  // Bins 10 apart with sigma 10: the neighbour weight is exp(-0.5).
  Histogram histogram = MakeHistogram({1, 0});
  ASSERT_TRUE(BlurHistogram(10, &histogram).ok());
  // Bin 0 gets (1 * 1 + k * 0) / (1 + k) and bin 1 gets (1 * k + 1 * 0) / (k + 1).
  const double k = std::exp(-0.5);
  EXPECT_THAT(Frequencies(histogram),
              Pointwise(DoubleNear(1e-12),
                        std::vector<double>{1 / (1 + k), k / (1 + k)}));
}

TEST(BlurHistogramTest, FarApartBinsAreKept) {
  // Sigma 0.1 over a distance of 10 gives a weight of exp(-5000), which underflows to 0, so each
  // bin keeps its own frequency.
  Histogram histogram = MakeHistogram({0.2, 0.8});
  ASSERT_TRUE(BlurHistogram(0.1, &histogram).ok());
  EXPECT_THAT(Frequencies(histogram),
              Pointwise(DoubleNear(1e-12), std::vector<double>{0.2, 0.8}));
}

TEST(BlurHistogramTest, SigmaWithoutAFiniteGaussianIsRefused) {
  // 0 and NaN make the factor infinite or NaN directly; 1e-200 squares to 0 in double precision,
  // so it fails the same way.
  for (double sigma : {0.0, 1e-200, std::nan("")}) {
    Histogram histogram = MakeHistogram({1, 0, 3});
    const absl::Status status = BlurHistogram(sigma, &histogram);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << sigma;
    EXPECT_THAT(Frequencies(histogram), ElementsAre(1, 0, 3)) << sigma;
  }
}

TEST(BlurAndNormalizeHistogramTest, BlursAndNormalisesEachChannel) {
  ColorHistogram histogram;
  *histogram.mutable_red_histogram() = MakeHistogram({2, 0});
  *histogram.mutable_green_histogram() = MakeHistogram({0, 0});
  // Red blurs to {2 / (1 + k), 2k / (1 + k)}, which sums to 2 and normalises to the blur test's
  // values. Green stays all zero and so becomes uniform. Blue, never set, is created with no bins.
  ASSERT_TRUE(BlurAndNormalizeHistogram(10, &histogram).ok());
  const double k = std::exp(-0.5);
  EXPECT_THAT(Frequencies(histogram.red_histogram()),
              Pointwise(DoubleNear(1e-12),
                        std::vector<double>{1 / (1 + k), k / (1 + k)}));
  EXPECT_THAT(Frequencies(histogram.green_histogram()),
              Pointwise(DoubleNear(1e-12), std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(histogram.has_blue_histogram());
  EXPECT_EQ(histogram.blue_histogram().bins_size(), 0);
}

TEST(ComputeHistogramSimilarityTest, Table) {
  struct Case {
    std::vector<double> a;
    std::vector<double> b;
    double want;
  };
  // Identical histograms give 1 and disjoint ones give 0. Two empty ones also give 0, since
  // nothing is added.
  for (const Case& c :
       {Case{{0.25, 0.75}, {0.25, 0.75}, 1}, Case{{1, 0}, {0, 1}, 0},
        Case{{0.5, 0.3, 0.2}, {0.2, 0.4, 0.4}, 0.7}, Case{{}, {}, 0}}) {
    // The -1 sentinel shows whether the output was written.
    double similarity = -1;
    ASSERT_TRUE(ComputeHistogramSimilarity(MakeHistogram(c.a),
                                           MakeHistogram(c.b), &similarity)
                    .ok());
    EXPECT_NEAR(similarity, c.want, 1e-12);
  }
}

TEST(ComputeHistogramSimilarityTest, DifferentBinCountsAreAnError) {
  double similarity = -1;
  const absl::Status status = ComputeHistogramSimilarity(
      MakeHistogram({1}), MakeHistogram({0.5, 0.5}), &similarity);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  // The message carries the text of the failed check.
  EXPECT_THAT(status.message(),
              HasSubstr("histogram1.bins_size() == histogram2.bins_size()"));
  // The output is untouched because the bin counts are checked before it is written.
  EXPECT_EQ(similarity, -1);
}

TEST(MatchColorHistogramsTest, MeanOfTheThreeChannels) {
  ColorHistogram a;
  ColorHistogram b;
  *a.mutable_red_histogram() = MakeHistogram({1, 0});
  *b.mutable_red_histogram() = MakeHistogram({1, 0});
  *a.mutable_green_histogram() = MakeHistogram({1, 0});
  *b.mutable_green_histogram() = MakeHistogram({0, 1});
  *a.mutable_blue_histogram() = MakeHistogram({0.5, 0.5});
  *b.mutable_blue_histogram() = MakeHistogram({1, 0});
  double similarity = -1;
  ASSERT_TRUE(MatchColorHistograms(a, b, &similarity).ok());
  // Red matches fully (1) and green not at all (0), while blue shares min(0.5, 1) + min(0.5, 0) =
  // 0.5.
  EXPECT_NEAR(similarity, (1 + 0 + 0.5) / 3, 1e-12);
}

TEST(MatchColorHistogramsTest, ErrorNamesTheFailedChannel) {
  ColorHistogram a;
  ColorHistogram b;
  *a.mutable_green_histogram() = MakeHistogram({1, 0});
  double similarity = -1;
  // Both red channels are empty and match, but green has 2 bins against 0, so it fails and the
  // error names the green call.
  const absl::Status status = MatchColorHistograms(a, b, &similarity);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(
      status.message(),
      HasSubstr("ComputeHistogramSimilarity(histogram1.green_histogram(), "
                "histogram2.green_histogram(), &green_similarity)"));
}

}  // namespace
}  // namespace quillon
