/*
 * Normalises, Gaussian-smooths and intersects the bin frequencies of single histograms and of red,
 * green and blue colour histograms, editing them in place. BlurAndNormalizeHistogram runs the blur
 * and then the normalisation on each channel, and MatchColorHistograms averages the per-channel
 * intersections from ComputeHistogramSimilarity. Bins are paired by index, never by value, so both
 * sides of a comparison must share one binning. Mismatched input comes back as an INTERNAL status,
 * while a null pointer fails a CHECK.
 */
#include "research/quillon/util/histogram_utils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/logging.h"
#include "util/task/status_macros.h"

namespace quillon {

absl::Status NormalizeHistogram(Histogram* histogram) {
  CHECK(histogram != nullptr);
  // Returning here also keeps the division by bins_size() below from dividing by zero.
  if (histogram->bins().empty()) return absl::OkStatus();
  double sum = 0;
  for (const HistogramBin& bin : histogram->bins()) sum += bin.frequency();
  // Example: {1, 3} sums to 4 and becomes {0.25, 0.75}; {0, 0, 0, 0} has sum 0, so every bin gets
  // this 0.25.
  const double uniform = 1.0 / histogram->bins_size();
  for (HistogramBin& bin : *histogram->mutable_bins()) {
    bin.set_frequency(sum != 0 ? bin.frequency() / sum : uniform);
  }
  return absl::OkStatus();
}

absl::Status BlurHistogram(double sigma, Histogram* histogram) {
  CHECK(histogram != nullptr);
  // Squaring makes a negative sigma act like its absolute value. Sigma 0, a sigma whose square
  // underflows to 0 (e.g. 1e-200) and NaN all give a non-finite factor, which is caught before
  // anything is written.
  const double c = -0.5 / (sigma * sigma);
  RET_CHECK(std::isfinite(c)) << "(blur sigma " << sigma << ")";
  const int n = histogram->bins_size();
  // Results go to a separate buffer so every bin is smoothed from the original frequencies, not
  // from ones already replaced earlier in the loop.
  std::vector<double> blurred(n);
  for (int i = 0; i < n; ++i) {
    const double center = histogram->bins(i).lower_value();
    double weighted = 0;
    double total = 0;
    for (const HistogramBin& bin : histogram->bins()) {
      const double offset = bin.lower_value() - center;
      // Example: lower values 0 and 10 with sigma 10 give c = -0.005 and a neighbour weight of
      // exp(-0.5). A bin's own weight is exp(0) = 1, so for finite lower values total is at least
      // 1.
      const double k = std::exp(c * offset * offset);
      weighted += k * bin.frequency();
      total += k;
    }
    // This is a weighted mean, so the frequencies no longer keep their sum; callers normalise
    // afterwards.
    blurred[i] = weighted / total;
  }
  for (int i = 0; i < n; ++i) {
    histogram->mutable_bins(i)->set_frequency(blurred[i]);
  }
  return absl::OkStatus();
}

absl::Status BlurAndNormalizeHistogram(double sigma,
                                       ColorHistogram* histogram) {
  CHECK(histogram != nullptr);
  // The mutable accessors create any absent channel, which then blurs and normalises as an empty
  // histogram. Every channel uses the same sigma, so a bad sigma fails on red before any channel
  // changes.
  for (Histogram* channel :
       {histogram->mutable_red_histogram(), histogram->mutable_blue_histogram(),
        histogram->mutable_green_histogram()}) {
    RETURN_IF_ERROR(BlurHistogram(sigma, channel));
    RETURN_IF_ERROR(NormalizeHistogram(channel));
  }
  return absl::OkStatus();
}

absl::Status ComputeHistogramSimilarity(const Histogram& histogram1,
                                        const Histogram& histogram2,
                                        double* similarity) {
  CHECK(similarity != nullptr);
  // Checked before *similarity is written, so on a mismatch the output keeps its old value.
  RET_CHECK(histogram1.bins_size() == histogram2.bins_size());
  double sum = 0;
  for (int i = 0; i < histogram1.bins_size(); ++i) {
    // Example: {0.5, 0.3, 0.2} against {0.2, 0.4, 0.4} adds 0.2 + 0.3 + 0.2 = 0.7. Two normalised
    // histograms give a value in 0..1, and two empty ones give 0.
    sum += std::min(histogram1.bins(i).frequency(),
                    histogram2.bins(i).frequency());
  }
  *similarity = sum;
  return absl::OkStatus();
}

absl::Status MatchColorHistograms(const ColorHistogram& histogram1,
                                  const ColorHistogram& histogram2,
                                  double* similarity) {
  CHECK(similarity != nullptr);
  double red_similarity = 0;
  double green_similarity = 0;
  double blue_similarity = 0;
  // RET_CHECK_OK stops at the first failing channel with a message quoting the failed call, so
  // later channels are not compared and *similarity keeps its old value.
  RET_CHECK_OK(ComputeHistogramSimilarity(
      histogram1.red_histogram(), histogram2.red_histogram(), &red_similarity));
  RET_CHECK_OK(ComputeHistogramSimilarity(histogram1.green_histogram(),
                                          histogram2.green_histogram(),
                                          &green_similarity));
  RET_CHECK_OK(ComputeHistogramSimilarity(histogram1.blue_histogram(),
                                          histogram2.blue_histogram(),
                                          &blue_similarity));
  *similarity = (red_similarity + green_similarity + blue_similarity) / 3;
  return absl::OkStatus();
}

}  // namespace quillon
