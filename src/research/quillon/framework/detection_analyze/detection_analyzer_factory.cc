/*
 * Resolves and builds detection analyzers from their configuration through the shared
 * module-factory helpers, using this family's alias table. Creation then applies the
 * configuration's user-specified replication policy, so a returned analyzer always carries that
 * policy, or the whole call fails.
 */
#include "research/quillon/framework/detection_analyze/detection_analyzer_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Numbers paired with registered aliases. This table, together with the case the config selects,
// goes to GetModuleClassName and CreateModule. Numbers such as 1, 5, 10 and 29 have no entry.
constexpr std::pair<int, const char*> kAliases[] = {
    {2, "FaceNetEmbedder"},
    {3, "FaceThumbnailer"},
    {4, "PersonEmbedder"},
    {6, "GazeAnalyzer"},
    {7, "DetectionCleaner"},
    {8, "PersonPoseEstimator"},
    {9, "FaceNetMobileEmbedder"},
    {11, "FaceAttributesAnalyzer"},
    {12, "DistanceEstimator"},
    {13, "PersonAttributesAnalyzer"},
    {14, "GazeV2Analyzer"},
    {15, "HallucinationScreeningAnalyzer"},
    {16, "FaceAttributesMobileAnalyzer"},
    {17, "UnaryEmbeddingConfidenceAnalyzer"},
    {18, "DistilledNormConfidenceAnalyzer"},
    {19, "PersonHeightAnalyzer"},
    {20, "TensorflowAnnotatorAnalyzer"},
    {21, "GazeClientAnalyzer"},
    {22, "EyesOnScreenAnalyzer"},
    {23, "HandPoseAnalyzer"},
    {24, "VintrelEmbedder"},
    {25, "NMSAnalyzer"},
    {26, "TfFacenetEmbedder"},
    {27, "PersonCenterOfMassAnalyzer"},
    {28, "SceneAttributesAnalyzer"},
    {30, "FaceLandmarker"},
    {31, "PoseEmbedder"},
    {32, "TorsoHistogramAnalyzer"},
    {33, "SkinAlbedoPredictor"},
    {34, "DetectionThinner"},
    {35, "PersonAttributesMobileAnalyzer"},
    {36, "SimpleThumbnailer"},
    {37, "FaceMobileV2Embedder"},
    {38, "FaceHallucinationAnalyzer"},
    {39, "TfSavedModelAnalyzer"},
    {40, "ProbabilisticDetectionAnalyzer"},
};

// The family's registration-check text, the error prefix and the alias table, shared by both
// functions below.
constexpr ModuleFamily kDetectionAnalyzers = {
    "DetectionAnalyzerAliasRegisterer::IsValidAlias(detection_analyzer_class)",
    "Cannot find detection_analyzer with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetDetectionAnalyzerClassName(
    const DetectionAnalyzerConfig& config) {
  return GetModuleClassName<DetectionAnalyzer>(
      kDetectionAnalyzers, config.detection_analyzer_config_case(), KV_LOC);
}

absl::StatusOr<std::unique_ptr<DetectionAnalyzer>> CreateDetectionAnalyzer(
    const DetectionAnalyzerConfig& config) {
  absl::StatusOr<std::unique_ptr<DetectionAnalyzer>> status_or_analyzer =
      CreateModule<DetectionAnalyzer>(kDetectionAnalyzers,
                                      config.detection_analyzer_config_case(),
                                      config, KV_LOC);
  // A creation failure is returned as is, before the policy step dereferences the analyzer. If the
  // policy is CLONE and the analyzer cannot clone, RET_CHECK_OK turns that into a failure and the
  // analyzer just built is dropped.
  if (!status_or_analyzer.ok()) return status_or_analyzer;
  // The line breaks are part of the failure's text.
  // clang-format off
  RET_CHECK_OK((*status_or_analyzer)
                   ->SetUserSpecifiedReplicationPolicy(
                       config.user_specified_policy()));
  // clang-format on
  return status_or_analyzer;
}

}  // namespace quillon
