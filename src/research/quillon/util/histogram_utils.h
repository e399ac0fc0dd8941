// Colour histograms of person torsos: normalising, Gaussian smoothing over the
// bins' lower values, and intersection. Histograms are compared bin by bin
// by position. Pure functions; any thread. Output pointers are required.
#ifndef RESEARCH_QUILLON_UTIL_HISTOGRAM_UTILS_H_
#define RESEARCH_QUILLON_UTIL_HISTOGRAM_UTILS_H_

#include "absl/status/status.h"
#include "research/quillon/proto/primitives.pb.h"

namespace quillon {

// Scales the frequencies to sum 1; a histogram whose frequencies sum to 0
// becomes uniform. An empty histogram stays empty.
absl::Status NormalizeHistogram(Histogram* histogram);

// Replaces each frequency by the mean of all frequencies weighted by a
// Gaussian of standard deviation `sigma` over the distance of the bins'
// lower values. INTERNAL when `sigma` is 0 or too small for the Gaussian to
// be computed, histogram unchanged.
absl::Status BlurHistogram(double sigma, Histogram* histogram);

// Blurs, then normalises, the red, blue and green histograms; an absent one
// is created empty.
absl::Status BlurAndNormalizeHistogram(double sigma, ColorHistogram* histogram);

// The histogram intersection, the sum of the smaller frequency of each bin.
// INTERNAL for histograms with different bin counts.
absl::Status ComputeHistogramSimilarity(const Histogram& histogram1,
                                        const Histogram& histogram2,
                                        double* similarity);

// The mean intersection of the red, green and blue histograms (an absent one
// reads as empty).
absl::Status MatchColorHistograms(const ColorHistogram& histogram1,
                                  const ColorHistogram& histogram2,
                                  double* similarity);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_UTIL_HISTOGRAM_UTILS_H_
