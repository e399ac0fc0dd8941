#ifndef RESEARCH_QUILLON_FRAMEWORK_DETECTION_ANALYZE_DETECTION_ANALYZER_H_
#define RESEARCH_QUILLON_FRAMEWORK_DETECTION_ANALYZE_DETECTION_ANALYZER_H_

#include "absl/status/status.h"
#include "research/quillon/framework/detection_analyze/detection_analyzer_config.pb.h"

namespace quillon {

// Adds analysis (embeddings, thumbnails, attributes, ...) to detections; built
// by name from its configuration (detection_analyzer_factory.h), which also
// stores how the pipeline may replicate it. No implementation is registered
// in this library.
class DetectionAnalyzer {
 public:
  using ReplicationPolicy = DetectionAnalyzerConfig::AnalyzerReplicationPolicy;

  virtual ~DetectionAnalyzer() = default;
  // Whether the analyzer can be cloned.
  virtual bool ImplementsClone() const = 0;

  // Stores `policy`. CLONE needs an analyzer that implements cloning; for
  // one that does not, INTERNAL and the stored policy stays.
  absl::Status SetUserSpecifiedReplicationPolicy(ReplicationPolicy policy);
  ReplicationPolicy user_specified_replication_policy() const {
    return policy_;
  }

 private:
  ReplicationPolicy policy_ = DetectionAnalyzerConfig::LET_QUILLON_DECIDE;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_DETECTION_ANALYZE_DETECTION_ANALYZER_H_
