// The factory of every module family: which oneof case maps to which alias,
// and what a factory does with an alias that no class registered.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/appearance_analyze/appearance_analyzer_factory.h"
#include "research/quillon/framework/detect/detector_factory.h"
#include "research/quillon/framework/detection_analyze/detection_analyzer_factory.h"
#include "research/quillon/framework/gallery/gallery_enroller_factory.h"
#include "research/quillon/framework/human_analyze/human_analyzer_factory.h"
#include "research/quillon/framework/image_process/image_processor_factory.h"
#include "research/quillon/framework/interval_analyze/interval_analyzer_factory.h"
#include "research/quillon/framework/module_factory.h"
#include "research/quillon/framework/track/tracker_factory.h"
#include "research/quillon/framework/track_analyze/track_analyzer_factory.h"
#include "research/quillon/framework/visual_track/visual_tracker_factory.h"

namespace quillon {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Sets the oneof member with field number `number` of `message`.
void SetCase(google::protobuf::Message* message, int number) {
  // FindFieldByNumber gives null for a number the message lacks. ASSERT_NE then records the
  // failure and returns from SetCase only, so the caller carries on with an unchanged config.
  const google::protobuf::FieldDescriptor* field =
      message->GetDescriptor()->FindFieldByNumber(number);
  ASSERT_NE(field, nullptr) << message->GetTypeName() << " " << number;
  // Only oneof members are accepted, since the factories switch on the oneof case.
  ASSERT_NE(field->containing_oneof(), nullptr) << field->full_name();
  const google::protobuf::Reflection* reflection = message->GetReflection();
  // Setting a bool member or creating an empty message member is enough to select its case; every
  // non-bool member is treated as a message.
  if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_BOOL) {
    reflection->SetBool(message, field, true);
  } else {
    reflection->MutableMessage(message, field);
  }
}

// The class-name look-up of one family for a configuration of `number`.
template <typename Config>
std::function<absl::StatusOr<std::string>(int)> ClassName(
    absl::StatusOr<std::string> (*get)(const Config&)) {
  // The returned lambda builds a fresh config per call; number 0 leaves the oneof unset, so the
  // look-up sees case 0.
  return [get](int number) {
    Config config;
    if (number != 0) SetCase(&config, number);
    return get(config);
  };
}

// One module family under test. noun fills "Cannot find <noun> with alias: ", and check is a
// substring the error must contain. cases pairs a field number with the alias expected at the end
// of the message.
struct Family {
  const char* noun;
  const char* check;
  std::function<absl::StatusOr<std::string>(int)> class_name;
  std::vector<std::pair<int, std::string>> cases;
};

// Aliases of the classes no implementation registers in this library.
std::vector<Family> Families() {
  // Check strings are compared as substrings, so each must match the factory's text exactly,
  // including the space after the parenthesis for appearance_analyzer. A {0, ""} case expects the
  // unset config to fail with an empty alias. human_analyzer cases 1 and 3 both expect
  // HumanAttributeAnalyzer.
  return {
      {"detector",
       "DetectorAliasRegisterer::IsValidAlias(detector_class)",
       ClassName(&GetDetectorClassName),
       {{1, "FaceSDKDetector"},
        {2, "FasterRCNNPersonDetector"},
        {3, "FastDetector"},
        {4, "ChainExecutorPersonDetector"},
        {10, "PoseSDKPersonDetector"},
        {11, "FaceSSDDetector"},
        {13, "CacheReaderDetector"},
        {14, "FaceSSDLandmarklessDetector"},
        {15, "ChainExecutorPersonPoseDetector"},
        {16, "ChainExecutorDetector"},
        {17, "TfSessionDetector"},
        {18, "HandDetector"},
        {19, "FacePersonPoseSSDDetector"},
        {20, "FaceTSNDetector"},
        {22, "PersonSSDDetector"},
        {23, "MovenetDetector"},
        {25, "OcrDetector"},
        {0, ""}}},
      {"tracker",
       "TrackerAliasRegisterer::IsValidAlias(tracker_class)",
       ClassName(&GetTrackerClassName),
       {{4, "ProbabilisticTracker"}, {0, ""}}},
      {"image_processor",
       "ImageProcessorAliasRegisterer::IsValidAlias(image_processor_class)",
       ClassName(&GetImageProcessorClassName),
       {{1, "LensDistortionCorrector"},
        {2, "ImageStackerProcessor"},
        {4, "LightEnhancerProcessor"},
        {6, "RotationProcessor"}}},
      {"visual_tracker",
       "VisualTrackerAliasRegisterer::IsValidAlias(visual_tracker_class)",
       ClassName(&GetVisualTrackerClassName),
       {{1, "FFTVisualTracker"},
        {2, "OpenCvVisualTracker"},
        {4, "FaceLandmarkerTracker"},
        {0, ""}}},
      {"gallery_enroller",
       "GalleryEnrollerAliasRegisterer::IsValidAlias(gallery_enroller_class)",
       ClassName(&GetGalleryEnrollerClassName),
       {{1, "ImageListEnroller"}, {2, "ExistingGalleryEnroller"}}},
      {"detection_analyzer",
       "DetectionAnalyzerAliasRegisterer::IsValidAlias("
       "detection_analyzer_class)",
       ClassName(&GetDetectionAnalyzerClassName),
       {{2, "FaceNetEmbedder"},
        {3, "FaceThumbnailer"},
        {7, "DetectionCleaner"},
        {8, "PersonPoseEstimator"},
        {9, "FaceNetMobileEmbedder"},
        {11, "FaceAttributesAnalyzer"},
        {13, "PersonAttributesAnalyzer"},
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
        {30, "FaceLandmarker"},
        {31, "PoseEmbedder"},
        {32, "TorsoHistogramAnalyzer"},
        {33, "SkinAlbedoPredictor"},
        {34, "DetectionThinner"},
        {35, "PersonAttributesMobileAnalyzer"},
        {36, "SimpleThumbnailer"},
        {38, "FaceHallucinationAnalyzer"},
        {39, "TfSavedModelAnalyzer"},
        {40, "ProbabilisticDetectionAnalyzer"}}},
      {"appearance_analyzer",
       "AppearanceAnalyzerAliasRegisterer::IsValidAlias( "
       "appearance_analyzer_class)",
       ClassName(&GetAppearanceAnalyzerClassName),
       {{1, "AppearanceCleaner"},
        {2, "NestedDetectionAnalyzer"},
        {3, "AppearanceSmoother"}}},
      {"track_analyzer",
       "TrackAnalyzerAliasRegisterer::IsValidAlias(track_analyzer_class)",
       ClassName(&GetTrackAnalyzerClassName),
       {{1, "TrackAttributeAnalyzer"},
        {2, "TrackSmoother"},
        {3, "TrackCleaner"},
        {4, "TrackAppearanceThinner"},
        {5, "NestedAppearanceAnalyzer"},
        {6, "TrackVelocityAnalyzer"},
        {7, "TrackThinner"}}},
      {"human_analyzer",
       "HumanAnalyzerAliasRegisterer::IsValidAlias(human_analyzer_class)",
       ClassName(&GetHumanAnalyzerClassName),
       {{1, "HumanAttributeAnalyzer"},
        {2, "HumanCleaner"},
        {3, "HumanAttributeAnalyzer"}}},
      {"interval_analyzer",
       "IntervalAnalyzerAliasRegisterer::IsValidAlias(interval_analyzer_class)",
       ClassName(&GetIntervalAnalyzerClassName),
       {{1, "VisualSpeechIntervalAnalyzer"},
        {2, "ActionRecognitionIntervalAnalyzer"},
        {3, "HotwordIntervalAnalyzer"},
        {5, "FlowGestureIntervalAnalyzer"},
        {6, "LandmarkActionRecognitionIntervalAnalyzer"},
        {7, "AVActiveSpeakerIntervalAnalyzer"},
        {8, "VisualSpeechIntervalAnalyzerMobile"},
        {9, "VocalBurstIntervalAnalyzer"}}},
  };
}

// Every listed case must fail with INTERNAL; for detector case 0 the message must end with "Cannot
// find detector with alias: ". ASSERT_FALSE ends the whole test at the first case that resolves.
TEST(ModuleFactoriesTest, UnregisteredAliasesAreErrors) {
  for (const Family& family : Families()) {
    for (const auto& [number, alias] : family.cases) {
      // Builds a config with only this case set and runs the family's look-up on it.
      const absl::StatusOr<std::string> name = family.class_name(number);
      ASSERT_FALSE(name.ok()) << family.noun << " " << number;
      const std::string message(name.status().message());
      EXPECT_EQ(name.status().code(), absl::StatusCode::kInternal);
      EXPECT_THAT(message, HasSubstr(family.check)) << family.noun;
      EXPECT_THAT(message, EndsWith(std::string("Cannot find ") + family.noun +
                                    " with alias: " + alias))
          << family.noun << " " << number;
    }
  }
}

// A detection analyzer that may or may not be cloned.
template <bool kClones>
class TestAnalyzer : public DetectionAnalyzer {
 public:
  // Ignores the config; the policy is applied by the factory after creation, as the error text
  // checked below shows.
  static absl::StatusOr<std::unique_ptr<DetectionAnalyzer>> Create(
      const DetectionAnalyzerConfig&) {
    return std::make_unique<TestAnalyzer>();
  }
  // Reports kClones, so TestAnalyzer<false> says it cannot be cloned.
  bool ImplementsClone() const override { return kClones; }
};
// Empty type used only as the template argument of RegisterModule.
struct TestAnalyzerRegisterer {};
// Stand in for two kinds this library does not have.
const auto kCloneable = RegisterModule<TestAnalyzerRegisterer>(
    "GazeAnalyzer", "research/quillon/framework/module_factories_test.cc",
    &TestAnalyzer<true>::Create);
// Namespace-scope constants are initialised before main, so both aliases are registered before any
// test runs. Each registration pairs an alias with a source path and a creator.
const auto kNotCloneable = RegisterModule<TestAnalyzerRegisterer>(
    "DistanceEstimator", "research/quillon/framework/module_factories_test.cc",
    &TestAnalyzer<false>::Create);

// Each case selects a oneof member and a policy. CLONE is accepted for case 6 and refused for case
// 12, while RESET_AND_REUSE and UNSPECIFIED are accepted for case 12.
TEST(ModuleFactoriesTest, DetectionAnalyzerGetsItsReplicationPolicy) {
  struct Case {
    int number;
    DetectionAnalyzerConfig::AnalyzerReplicationPolicy policy;
    bool created;
  };
  for (const Case& c :
       {Case{6, DetectionAnalyzerConfig::CLONE, true},
        Case{12, DetectionAnalyzerConfig::CLONE, false},
        Case{12, DetectionAnalyzerConfig::RESET_AND_REUSE, true},
        Case{12, DetectionAnalyzerConfig::UNSPECIFIED, true}}) {
    DetectionAnalyzerConfig config;
    SetCase(&config, c.number);
    config.set_user_specified_policy(c.policy);
    // Creation runs the registered creator and then applies the policy, so a refused policy fails
    // the whole call.
    auto analyzer = CreateDetectionAnalyzer(config);
    ASSERT_EQ(analyzer.ok(), c.created) << c.number << " " << c.policy;
    if (c.created) {
      // A created analyzer reports the policy it was configured with unchanged, even UNSPECIFIED.
      EXPECT_EQ((*analyzer)->user_specified_replication_policy(), c.policy);
      continue;
    }
    // The refusal carries the failed call's text followed by the reason.
    EXPECT_THAT(
        std::string(analyzer.status().message()),
        HasSubstr("(*status_or_analyzer) ->SetUserSpecifiedReplicationPolicy( "
                  "config.user_specified_policy()) returned "));
    EXPECT_THAT(std::string(analyzer.status().message()),
                HasSubstr("CLONE is not a feasible policy"));
  }
}

// An empty config asks Quillon to decide the policy and selects no case, which is the case 0 the
// alias test relies on.
TEST(ModuleFactoriesTest, EmptyAnalyzerConfigurationDefaults) {
  DetectionAnalyzerConfig config;
  EXPECT_EQ(config.user_specified_policy(),
            DetectionAnalyzerConfig::LET_QUILLON_DECIDE);
  EXPECT_EQ(config.detection_analyzer_config_case(), 0);
}

}  // namespace
}  // namespace quillon
