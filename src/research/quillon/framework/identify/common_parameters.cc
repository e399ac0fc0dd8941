/*
 * Returns the fixed thresholds and sentinels of the tracker from one place. The extremes come from
 * std::numeric_limits, so they follow the platform's double and int types.
 */
#include "research/quillon/framework/identify/common_parameters.h"

#include <limits>
#include <string>

namespace quillon {
namespace {

constexpr char kUnknownId[] = "-1";

}  // namespace

double GetMleScoreThreshold() { return 0.6; }
double GetScoreRatioThreshold() { return 0.75; }
std::string GetUnknownId() { return kUnknownId; }
int GetUnknownIndex() { return -1; }
double GetLargeNumber() { return std::numeric_limits<double>::max(); }
// Negating max() gives the most negative finite double, not the negated smallest positive value.
double GetLargeNegativeNumber() { return -std::numeric_limits<double>::max(); }
double GetSmallNumber() { return std::numeric_limits<double>::min(); }
double GetConvergeThreshold() { return 0.001; }
int GetUnknownState() { return -1; }
int GetMaxNodeCount() { return 3; }
int GetDummyTrackId() { return std::numeric_limits<int>::max(); }
double GetTrustworthyBeliefFlatness() { return 0.99; }
double GetNeutralIou() { return 0.3; }

}  // namespace quillon
