/*
 * Returns the fixed sizes, neutral scores, rates and sentinels of identity collections from one
 * place, so every caller shares one value.
 */
#include "research/quillon/framework/identify/common_variables.h"

#include <limits>
#include <string>

namespace quillon {
namespace {

constexpr char kUndeterminedId[] = "";

}  // namespace

int GetIdentityEmbeddingSize() { return 128; }
double GetNeutralExemplarScore() { return 0.5; }
double GetNeutralSimilarityIncreaseSteepness() { return 0.0001; }
int GetUndeterminedIndex() { return -1; }
std::string GetUndeterminedId() { return kUndeterminedId; }
// Same value as GetLargeNumber; the constants test checks that they stay equal.
double GetDoubleMax() { return std::numeric_limits<double>::max(); }
double GetNegativeDoubleMax() { return -std::numeric_limits<double>::max(); }
// A maximum search that starts from this value keeps only similarities above -1.
double GetUndeterminedSimilarity() { return -1.0; }
double GetMinMeanEmbeddingUpdateRate() { return 0.001; }
double GetUnknownPriorityScore() { return -1.0; }
double GetIntraObjectSimilarityWeight() { return 0.5; }
int GetNegativeConsistency() { return -1; }

}  // namespace quillon
