// The random field of the probabilistic tracker: appearance nodes and the
// directed message edges between them, grouped by frame timestamp.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_GRAPH_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_GRAPH_H_

#include "research/quillon/framework/track/crf/crf.pb.h"
#include "research/quillon/framework/util/timestamped_node_graph.h"

namespace quillon {

extern template class TimestampedNodeGraph<CrfNode, CrfMessage>;
using CrfGraph = TimestampedNodeGraph<CrfNode, CrfMessage>;

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_GRAPH_H_
