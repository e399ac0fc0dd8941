/*
 * Resolves a DetectorConfig to a detector class. Both functions pass the config's
 * detector_config_case() and the alias table below to the shared module helpers. One helper
 * returns the registered class name and the other builds the class.
 */
#include "research/quillon/framework/detect/detector_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

// Each entry pairs a number with the alias that a detector class registers under.
// MobileSSDDetector, for example, registers its name through RegisterModule at the end of its own
// source.
constexpr std::pair<int, const char*> kAliases[] = {
    {1, "FaceSDKDetector"},
    {2, "FasterRCNNPersonDetector"},
    {3, "FastDetector"},
    {4, "ChainExecutorPersonDetector"},
    {10, "PoseSDKPersonDetector"},
    {11, "FaceSSDDetector"},
    {12, "MobileSSDDetector"},
    {13, "CacheReaderDetector"},
    {14, "FaceSSDLandmarklessDetector"},
    {15, "ChainExecutorPersonPoseDetector"},
    {16, "ChainExecutorDetector"},
    {17, "TfSessionDetector"},
    {18, "HandDetector"},
    {19, "FacePersonPoseSSDDetector"},
    {20, "FaceTSNDetector"},
    {21, "FaceSSDV2Detector"},
    {22, "PersonSSDDetector"},
    {23, "MovenetDetector"},
    {24, "VisualSearchDetector"},
    {25, "OcrDetector"},
};

// Groups the alias table with a condition text and a message prefix for failed lookups. The prefix
// is the one that the header's INTERNAL error shows, followed by the alias.
constexpr ModuleFamily kDetectors = {
    "DetectorAliasRegisterer::IsValidAlias(detector_class)",
    "Cannot find detector with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetDetectorClassName(const DetectorConfig& config) {
  return GetModuleClassName<Detector>(kDetectors, config.detector_config_case(),
                                      KV_LOC);
}

absl::StatusOr<std::unique_ptr<Detector>> CreateDetector(
    const DetectorConfig& config) {
  // The whole config is passed on, so each creator picks out its own sub-message, as
  // MobileSSDDetector::Create does.
  return CreateModule<Detector>(kDetectors, config.detector_config_case(),
                                config, KV_LOC);
}

}  // namespace quillon
