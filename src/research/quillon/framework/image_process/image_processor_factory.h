#ifndef RESEARCH_QUILLON_FRAMEWORK_IMAGE_PROCESS_IMAGE_PROCESSOR_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_IMAGE_PROCESS_IMAGE_PROCESSOR_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/image_process/image_processor.h"
#include "research/quillon/framework/image_process/image_processor_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find image_processor with alias: <alias>" when none is
// registered.
absl::StatusOr<std::string> GetImageProcessorClassName(
    const ImageProcessorConfig& config);

// A new image processor of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<ImageProcessor>> CreateImageProcessor(
    const ImageProcessorConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IMAGE_PROCESS_IMAGE_PROCESSOR_FACTORY_H_
