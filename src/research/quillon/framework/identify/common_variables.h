#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_COMMON_VARIABLES_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_COMMON_VARIABLES_H_

#include <string>

// Fixed numbers and sentinels of the identity collections, their exemplars and
// similarities. Callers use these rather than repeating them.
namespace quillon {

// Values of a face identity embedding: 128.
int GetIdentityEmbeddingSize();
// Score of an entry against which nothing could be compared: 0.5.
double GetNeutralExemplarScore();
// Steepness of the similarity increase in collection matching: 0.0001.
double GetNeutralSimilarityIncreaseSteepness();
// Undetermined entry or exemplar index: -1.
int GetUndeterminedIndex();
// Undetermined object id: the empty string (unlike GetUnknownId).
std::string GetUndeterminedId();
// The largest finite double, and minus it.
double GetDoubleMax();
double GetNegativeDoubleMax();
// Similarity that could not be computed: -1.
double GetUndeterminedSimilarity();
// Least rate at which a mean embedding follows a new exemplar: 0.001.
double GetMinMeanEmbeddingUpdateRate();
// Start value of exemplar and object priority scores: -1.
double GetUnknownPriorityScore();
// Weight of the intra-object similarity in an exemplar's value: 0.5.
double GetIntraObjectSimilarityWeight();
// Consistency marker of entry clustering: -1.
int GetNegativeConsistency();

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_COMMON_VARIABLES_H_
