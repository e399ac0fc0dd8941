/*
 * Instantiates the CRF node-and-message graph template once for the whole program.
 */
#include "research/quillon/framework/track/crf/crf_graph.h"

namespace quillon {

template class TimestampedNodeGraph<CrfNode, CrfMessage>;

}  // namespace quillon
