#ifndef RESEARCH_QUILLON_FRAMEWORK_IMAGE_PROCESS_IMAGE_PROCESSOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_IMAGE_PROCESS_IMAGE_PROCESSOR_H_

namespace quillon {

// A pipeline module, built by name from its configuration
// (image_processor_factory.h). Transforms the frames before detection (lens
// correction, stacking, light enhancement, rotation). No implementation is
// registered in this library; the interface exists so that configurations
// naming one fail with the factory's error.
class ImageProcessor {
 public:
  virtual ~ImageProcessor() = default;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IMAGE_PROCESS_IMAGE_PROCESSOR_H_
