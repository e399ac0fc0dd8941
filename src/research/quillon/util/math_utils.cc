/*
 * Converts node-state distributions in place: it turns log values into normalised probabilities
 * and pulls probabilities part of the way towards uniform.
 */
#include "research/quillon/util/math_utils.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"

namespace quillon {

absl::Status ExpAndNormalizeLogDistribution(std::vector<double>* values) {
  CHECK(values != nullptr);
  if (values->size() == 1) {
    (*values)[0] = std::exp((*values)[0]);
    return absl::OkStatus();
  }
  if (values->empty()) return absl::OkStatus();
  // Subtracting the maximum keeps exp from overflowing (exp(1000) is infinite) without changing
  // the ratios. A +inf maximum, an all -inf vector or any NaN makes sum NaN, which the fallback
  // below catches.
  const double largest = *std::max_element(values->begin(), values->end());
  double sum = 0;
  for (double& v : *values) {
    v = std::exp(v - largest);
    sum += v;
  }
  if (sum == 0 || std::isnan(sum)) {
    std::fill(values->begin(), values->end(), 1.0 / values->size());
    return absl::OkStatus();
  }
  for (double& v : *values) v /= sum;
  return absl::OkStatus();
}

absl::Status AttenuateDistribution(double attenuation,
                                   std::vector<double>* values) {
  CHECK(values != nullptr);
  if (values->empty()) return absl::OkStatus();
  const double uniform = 1.0 / values->size();
  const double keep = std::clamp(1.0 - attenuation, 0.0, 1.0);
  // Every v moves towards u by the same factor, so a vector summing to S ends up summing to (S -
  // 1) * f + 1, and a sum of 1 stays 1.
  for (double& v : *values) v = (v - uniform) * keep + uniform;
  return absl::OkStatus();
}

}  // namespace quillon
