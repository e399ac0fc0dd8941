/*
 * Stores the replication policy a user asks for, but refuses CLONE with an error when the analyzer
 * reports it cannot clone, keeping the earlier policy.
 */
#include "research/quillon/framework/detection_analyze/detection_analyzer.h"

#include "util/task/status_macros.h"

namespace quillon {

absl::Status DetectionAnalyzer::SetUserSpecifiedReplicationPolicy(
    ReplicationPolicy policy) {
  if (policy == DetectionAnalyzerConfig::CLONE) {
    RET_CHECK(ImplementsClone())
        << "CLONE is not a feasible policy to specify for this "
           "DetectionAnalyzer as it is not implemented";
  }
  policy_ = policy;
  return absl::OkStatus();
}

}  // namespace quillon
