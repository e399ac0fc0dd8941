/*
 * Maps each oneof case of ImageProcessorConfig to a class alias and hands that table to the shared
 * module factory templates. Name look-up and creation both use kImageProcessors, so they agree on
 * every case.
 */
#include "research/quillon/framework/image_process/image_processor_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

constexpr std::pair<int, const char*> kAliases[] = {
    {1, "LensDistortionCorrector"},
    {2, "ImageStackerProcessor"},
    {4, "LightEnhancerProcessor"},
    {6, "RotationProcessor"},
};

// The check text and the message prefix end up in the INTERNAL error when no class registered the
// alias.
constexpr ModuleFamily kImageProcessors = {
    "ImageProcessorAliasRegisterer::IsValidAlias(image_processor_class)",
    "Cannot find image_processor with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetImageProcessorClassName(
    const ImageProcessorConfig& config) {
  return GetModuleClassName<ImageProcessor>(
      kImageProcessors, config.image_processor_config_case(), KV_LOC);
}

absl::StatusOr<std::unique_ptr<ImageProcessor>> CreateImageProcessor(
    const ImageProcessorConfig& config) {
  return CreateModule<ImageProcessor>(
      kImageProcessors, config.image_processor_config_case(), config, KV_LOC);
}

}  // namespace quillon
