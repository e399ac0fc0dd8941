// Max-product belief propagation on the tracker's random field, in the log
// domain. A node's states are the collection's entries followed by the
// "unidentified" state; its beliefs are probabilities and its MAP state the
// index of the largest (ties go to the higher index, so to "unidentified").
//
// The forward pass runs at one frame: messages from earlier frames come in,
// then the frame's own messages and beliefs are iterated until they settle,
// and nodes that claim an identity another node of their kind in the frame
// holds more strongly are removed. The backward pass sweeps a whole stored
// field from its second-latest frame to its earliest, bringing in messages
// from later frames; there a node falling to "unidentified" takes over the
// identity of its best-associated later neighbour.
//
// Everything lives in the graph; the passes keep no state. Not thread-safe:
// the caller gives exclusive use of the graph. On an error the pass stops;
// nodes already updated keep their new beliefs.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_INFERENCE_UTILS_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_INFERENCE_UTILS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "research/quillon/framework/track/crf/crf_graph.h"
#include "research/quillon/framework/track/crf/crf_operator_config.pb.h"

namespace quillon {

// The forward pass at `timestamp`. INVALID_ARGUMENT for a configuration whose
// weights would make beliefs non-finite (a unary weight that is 0 or not
// finite, a belief multiplier or attenuation that is not a number) and for
// non-finite potentials.
absl::Status ForwardBeliefPropagation(int64_t timestamp,
                                      const BeliefPropagationConfig& config,
                                      CrfGraph* graph);

// The backward pass over everything the graph holds; the latest frame is not
// revisited. Errors as for the forward pass.
absl::Status BackwardBeliefPropagation(const BeliefPropagationConfig& config,
                                       CrfGraph* graph);

// Among the non-excluded, identified nodes at `timestamp` that share a MAP
// state and a detection kind, keeps the one with the greatest outgoing
// association score (the smallest id on ties or without scores) and erases
// the others. `node_removed` tells whether any was erased.
absl::Status RemoveImplausibleNodes(int64_t timestamp, CrfGraph* graph,
                                    bool* node_removed);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_INFERENCE_UTILS_H_
