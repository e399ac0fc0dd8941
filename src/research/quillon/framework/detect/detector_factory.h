#ifndef RESEARCH_QUILLON_FRAMEWORK_DETECT_DETECTOR_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_DETECT_DETECTOR_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/detect/detector.h"
#include "research/quillon/framework/detect/detector_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find detector with alias: <alias>" when none is registered.
absl::StatusOr<std::string> GetDetectorClassName(const DetectorConfig& config);

// A new detector of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<Detector>> CreateDetector(
    const DetectorConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_DETECT_DETECTOR_FACTORY_H_
