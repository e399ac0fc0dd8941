#ifndef RESEARCH_QUILLON_UTIL_MATH_UTILS_H_
#define RESEARCH_QUILLON_UTIL_MATH_UTILS_H_

#include <vector>

#include "absl/status/status.h"

// Operations on distributions over the states of a random-field node, kept
// as vectors of doubles and changed in place. Pure; any thread.
namespace quillon {

// Turns natural logarithms into probabilities: subtracts the largest value,
// exponentiates and divides by the sum. When that sum is 0 or not a number
// (e.g. every value is -inf) every value becomes 1/n. A single value v
// becomes exp(v), not 1; an empty vector stays empty. Always OK.
absl::Status ExpAndNormalizeLogDistribution(std::vector<double>* values);

// Moves a distribution towards uniform: with u = 1/n and f = 1 - attenuation
// clamped to [0, 1], every v becomes (v - u) * f + u. An attenuation of 0
// changes nothing, 1 or more makes it uniform. Always OK.
absl::Status AttenuateDistribution(double attenuation,
                                   std::vector<double>* values);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_UTIL_MATH_UTILS_H_
