#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_COMMON_PARAMETERS_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_COMMON_PARAMETERS_H_

#include <string>

// Fixed numbers and sentinels of the random field and the track bookkeeping
// of the probabilistic tracker. Callers use these rather than repeating them.
namespace quillon {

// Score and score-ratio thresholds of duplicate-object detection.
double GetMleScoreThreshold();    // 0.6
double GetScoreRatioThreshold();  // 0.75
// Object id of an appearance that matches no known identity: "-1".
std::string GetUnknownId();
// No entry, e.g. for a node that created no collection entry: -1.
int GetUnknownIndex();
// The largest finite double, above any real value.
double GetLargeNumber();
// Minus the largest finite double.
double GetLargeNegativeNumber();
// The smallest positive normal double (not the machine epsilon); 1 minus it
// is 1.0.
double GetSmallNumber();
// Belief propagation stops when the largest belief change falls below this.
double GetConvergeThreshold();  // 0.001
// No state: -1.
int GetUnknownState();
// Node-count limit of track-id assignment: 3.
int GetMaxNodeCount();
// Track id of a node or appearance that has no track yet: the largest int32.
int GetDummyTrackId();
// A node is trustworthy when its second-best belief is below this fraction of
// its best.
double GetTrustworthyBeliefFlatness();  // 0.99
// Neutral box overlap of duplicate-object detection.
double GetNeutralIou();  // 0.3

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_COMMON_PARAMETERS_H_
