/*
 * Builds the pipeline modules a QuillonConfig names and publishes each one as an owned output side
 * packet of a packet-generator node. FillExpectations runs first and fixes the side-packet types.
 * It accepts CONFIG or OPTIONS but not both, accepts RESET of any type, and declares each output
 * tag the node names as a std::unique_ptr to its module or module list. Generate then picks the
 * configuration, logs validation problems without stopping, and calls CreateModules. CreateModules
 * builds only the declared tags, in a fixed order, and shares one enrolled gallery and one
 * identifier configuration among the modules that need them.
 */
#include "research/quillon/framework/ostrel/pipeline/quillon_generator.h"

#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "google/protobuf/repeated_ptr_field.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_generator.h"
#include "research/quillon/framework/appearance_analyze/appearance_analyzer_factory.h"
#include "research/quillon/framework/config_validator.h"
#include "research/quillon/framework/detect/detector_factory.h"
#include "research/quillon/framework/detection_analyze/detection_analyzer_factory.h"
#include "research/quillon/framework/gallery/gallery_enroller_factory.h"
#include "research/quillon/framework/human_analyze/human_analyzer_factory.h"
#include "research/quillon/framework/identify/appearance_identifier.h"
#include "research/quillon/framework/identify/track_identifier.h"
#include "research/quillon/framework/image_process/image_processor_factory.h"
#include "research/quillon/framework/interval_analyze/interval_analyzer_factory.h"
#include "research/quillon/framework/ostrel/pipeline/quillon_generator.pb.h"
#include "research/quillon/framework/track/tracker_factory.h"
#include "research/quillon/framework/track_analyze/track_analyzer_factory.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/framework/visual_track/visual_tracker_factory.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// Side-packet tags. FillExpectations declares each output tag, and CreateModules fills it with the
// same packet type.
constexpr char kConfigTag[] = "CONFIG";
constexpr char kOptionsTag[] = "OPTIONS";
constexpr char kResetTag[] = "RESET";
constexpr char kEnrolledGalleryTag[] = "ENROLLED_GALLERY";
constexpr char kImageProcessorsTag[] = "IMAGE_PROCESSORS";
constexpr char kDetectorsTag[] = "DETECTORS";
constexpr char kMultiStepTrackerTag[] = "MULTI_STEP_TRACKER";
constexpr char kOneStepTrackerTag[] = "ONE_STEP_TRACKER";
constexpr char kDetectionAnalyzersTag[] = "DETECTION_ANALYZERS";
constexpr char kTrackerTag[] = "TRACKER";
constexpr char kAppearanceIdentifierTag[] = "APPEARANCE_IDENTIFIER";
constexpr char kTrackIdentifierTag[] = "TRACK_IDENTIFIER";
constexpr char kAppearanceAnalyzersTag[] = "APPEARANCE_ANALYZERS";
constexpr char kTrackAnalyzersTag[] = "TRACK_ANALYZERS";
constexpr char kHumanAnalyzersTag[] = "HUMAN_ANALYZERS";
constexpr char kIntervalAnalyzersTag[] = "INTERVAL_ANALYZERS";

// An owned list of modules. A list output carries a std::unique_ptr to one of these, so its packet
// type is std::unique_ptr<std::vector<std::unique_ptr<T>>>.
template <typename T>
using ModuleList = std::vector<std::unique_ptr<T>>;

// Declares `tag` as an owned T when the node names it.
template <typename T>
void DeclareOwned(korvel::PacketTypeSet* outputs, const char* tag) {
  // For list tags, T is itself a ModuleList, so the declared type matches what CreateModuleList
  // publishes. Tags the node does not declare are left alone, so a node may name any subset.
  if (outputs->HasTag(tag)) outputs->Tag(tag).Set<std::unique_ptr<T>>();
}

// One module per configuration entry, in order, as the owned list `tag`.
// Nothing is set when a factory fails; the modules made so far are freed.
template <typename T, typename Config>
absl::Status CreateModuleList(
    const google::protobuf::RepeatedPtrField<Config>& configs,
    absl::StatusOr<std::unique_ptr<T>> (*factory)(const Config&),
    const char* tag, korvel::PacketSet* outputs) {
  // An undeclared tag builds nothing, so its factories never run and cannot fail.
  if (!outputs->HasTag(tag)) return absl::OkStatus();
  // The vector is sized up front with null slots, and each slot is filled in configuration order.
  // If the factory fails on entry 1 of 2, ASSIGN_OR_RETURN returns and `modules`, going out of
  // scope, deletes entry 0.
  auto modules = std::make_unique<ModuleList<T>>(configs.size());
  for (int i = 0; i < configs.size(); ++i) {
    std::unique_ptr<T>& slot = (*modules)[i];
    ASSIGN_OR_RETURN(slot, factory(configs.Get(i)));
  }
  // Ownership moves into the packet only after every entry has succeeded. An empty repeated field
  // publishes an empty vector.
  outputs->Tag(tag) = korvel::AdoptAsUniquePtr(modules.release());
  return absl::OkStatus();
}

// The visual tracker `tag` from `config` (an empty configuration when the
// field is not set).
absl::Status CreateVisualTrackerModule(const VisualTrackerConfig& config,
                                       const char* tag,
                                       korvel::PacketSet* outputs) {
  // An unset configuration field reads as the default message, which selects no tracker. The
  // factory therefore fails whenever the tag is declared without a configuration.
  if (!outputs->HasTag(tag)) return absl::OkStatus();
  ASSIGN_OR_RETURN(std::unique_ptr<VisualTracker> tracker,
                   CreateVisualTracker(config));
  outputs->Tag(tag) = korvel::AdoptAsUniquePtr(tracker.release());
  return absl::OkStatus();
}

}  // namespace

absl::Status QuillonGenerator::FillExpectations(
    const ostrel::PacketGeneratorOptions& options,
    korvel::PacketTypeSet* input_side_packets,
    korvel::PacketTypeSet* output_side_packets) {
  // This amounts to "not both": CONFIG alone, OPTIONS alone, or neither all pass. Naming both
  // fails here, and the failure message quotes this expression.
  RET_CHECK((input_side_packets->HasTag(kConfigTag) ^
             input_side_packets->HasTag(kOptionsTag)) ||
            (!input_side_packets->HasTag(kConfigTag) &&
             !input_side_packets->HasTag(kOptionsTag)));
  // Only the source that is present gets a type. With neither, Generate falls back to the node's
  // own options.
  if (input_side_packets->HasTag(kConfigTag)) {
    input_side_packets->Tag(kConfigTag).Set<QuillonConfig>();
  } else if (input_side_packets->HasTag(kOptionsTag)) {
    input_side_packets->Tag(kOptionsTag).Set<ostrel::PacketGeneratorOptions>();
  }
  if (input_side_packets->HasTag(kResetTag)) {
    // Any type is accepted because Generate never reads the value; only its presence is checked
    // here.
    input_side_packets->Tag(kResetTag).SetAny();
  } else {
    // This is only a log line. A missing RESET does not fail FillExpectations.
    const std::string stars(54, '*');
    LOG(INFO) << "\n\n"
              << stars << "\n"
              << "WARNING: QuillonGenerator isn't configured with RESET.\n"
              << "Its objects may then be shared across runs of the graph.\n"
              << "Declare a RESET input side packet to build them per run.\n"
              << stars << "\n\n";
  }
  auto* outputs = output_side_packets;
  // Each tag is declared with the pointer type CreateModules later adopts into the packet.
  DeclareOwned<Gallery>(outputs, kEnrolledGalleryTag);
  DeclareOwned<ModuleList<ImageProcessor>>(outputs, kImageProcessorsTag);
  DeclareOwned<ModuleList<Detector>>(outputs, kDetectorsTag);
  DeclareOwned<VisualTracker>(outputs, kMultiStepTrackerTag);
  DeclareOwned<VisualTracker>(outputs, kOneStepTrackerTag);
  DeclareOwned<ModuleList<DetectionAnalyzer>>(outputs, kDetectionAnalyzersTag);
  DeclareOwned<Tracker>(outputs, kTrackerTag);
  // The appearance identifier is declared through its base class. The explicit
  // AdoptAsUniquePtr<AppearanceIdentifierBase> in CreateModules matches this type.
  DeclareOwned<AppearanceIdentifierBase>(outputs, kAppearanceIdentifierTag);
  DeclareOwned<TrackIdentifier>(outputs, kTrackIdentifierTag);
  DeclareOwned<ModuleList<AppearanceAnalyzer>>(outputs,
                                               kAppearanceAnalyzersTag);
  DeclareOwned<ModuleList<TrackAnalyzer>>(outputs, kTrackAnalyzersTag);
  DeclareOwned<ModuleList<HumanAnalyzer>>(outputs, kHumanAnalyzersTag);
  DeclareOwned<ModuleList<IntervalAnalyzer>>(outputs, kIntervalAnalyzersTag);
  return absl::OkStatus();
}

absl::Status QuillonGenerator::Generate(
    const ostrel::PacketGeneratorOptions& options,
    const korvel::PacketSet& input_side_packets,
    korvel::PacketSet* output_side_packets) {
  // `from_options` lives for the whole call because `config` may point at it. A CONFIG packet is
  // used in place, without a copy.
  QuillonConfig from_options;
  const QuillonConfig* config = &from_options;
  if (input_side_packets.HasTag(kConfigTag)) {
    config = &input_side_packets.Tag(kConfigTag).Get<QuillonConfig>();
  } else {
    // An OPTIONS packet replaces the node's own options entirely. If that packet lacks the
    // extension, GetExtension yields the default message, and an empty configuration is built.
    const ostrel::PacketGeneratorOptions& generator_options =
        input_side_packets.HasTag(kOptionsTag)
            ? input_side_packets.Tag(kOptionsTag)
                  .Get<ostrel::PacketGeneratorOptions>()
            : options;
    from_options = generator_options.GetExtension(QuillonGeneratorOptions::ext)
                       .quillon_config();
  }
  // A failed cross-field check is only logged. Building proceeds with the configuration as given.
  if (absl::Status valid = ValidateConfig(*config); !valid.ok()) {
    LOG(WARNING) << "Quillon logs: " << valid.message();
  }
  QUILLON_RETURN_IF_ERROR(CreateModules(*config, output_side_packets));
  return absl::OkStatus();
}

absl::Status QuillonGenerator::CreateModules(
    const QuillonConfig& config, korvel::PacketSet* output_side_packets) {
  RET_CHECK(output_side_packets != nullptr);
  korvel::PacketSet* outputs = output_side_packets;
  // The track identifier's configuration wins over the appearance one's.
  IdentifierConfig identifier_config;
  if (config.has_appearance_identifier_config()) {
    identifier_config = config.appearance_identifier_config();
  }
  if (config.has_track_identifier_config()) {
    identifier_config = config.track_identifier_config();
  }
  // The gallery stays empty when no enroller is configured. It is still handed to
  // CreateTrackerModules, which copies it into the tracker configuration.
  Gallery gallery;
  if (config.has_gallery_enroller_config()) {
    // Enrollment happens first because the identifiers and the tracker both copy the gallery. A
    // failed enrollment stops the run before any module is built.
    QUILLON_RETURN_IF_ERROR(
        CreateGallery(config.gallery_enroller_config(), &gallery));
    *identifier_config.mutable_gallery() = gallery;
    if (outputs->HasTag(kEnrolledGalleryTag)) {
      // A copy is published, since `gallery` is still read by CreateTrackerModules.
      outputs->Tag(kEnrolledGalleryTag) =
          korvel::AdoptAsUniquePtr(new Gallery(gallery));
    }
  }
  QUILLON_RETURN_IF_ERROR(CreateModuleList(config.image_processor_config(),
                                           &CreateImageProcessor,
                                           kImageProcessorsTag, outputs));
  QUILLON_RETURN_IF_ERROR(CreateModuleList(
      config.detector_config(), &CreateDetector, kDetectorsTag, outputs));
  QUILLON_RETURN_IF_ERROR(
      CreateVisualTrackerModule(config.multi_step_visual_tracker_config(),
                                kMultiStepTrackerTag, outputs));
  QUILLON_RETURN_IF_ERROR(CreateVisualTrackerModule(
      config.one_step_visual_tracker_config(), kOneStepTrackerTag, outputs));
  QUILLON_RETURN_IF_ERROR(CreateModuleList(config.detection_analyzer_config(),
                                           &CreateDetectionAnalyzer,
                                           kDetectionAnalyzersTag, outputs));
  // Passes the local gallery, which is empty unless it was enrolled above.
  QUILLON_RETURN_IF_ERROR(CreateTrackerModules(config, gallery, outputs));
  if (outputs->HasTag(kAppearanceIdentifierTag)) {
    // The explicit base-class template argument makes the packet hold
    // std::unique_ptr<AppearanceIdentifierBase>, the type declared in FillExpectations.
    outputs->Tag(kAppearanceIdentifierTag) =
        korvel::AdoptAsUniquePtr<AppearanceIdentifierBase>(
            new AppearanceIdentifier(identifier_config));
  }
  if (outputs->HasTag(kTrackIdentifierTag)) {
    outputs->Tag(kTrackIdentifierTag) =
        korvel::AdoptAsUniquePtr(new TrackIdentifier(identifier_config));
  }
  QUILLON_RETURN_IF_ERROR(CreateModuleList(config.appearance_analyzer_config(),
                                           &CreateAppearanceAnalyzer,
                                           kAppearanceAnalyzersTag, outputs));
  QUILLON_RETURN_IF_ERROR(CreateModuleList(config.track_analyzer_config(),
                                           &CreateTrackAnalyzer,
                                           kTrackAnalyzersTag, outputs));
  QUILLON_RETURN_IF_ERROR(CreateModuleList(config.human_analyzer_config(),
                                           &CreateHumanAnalyzer,
                                           kHumanAnalyzersTag, outputs));
  QUILLON_RETURN_IF_ERROR(CreateModuleList(config.interval_analyzer_config(),
                                           &CreateIntervalAnalyzer,
                                           kIntervalAnalyzersTag, outputs));
  return absl::OkStatus();
}

absl::Status QuillonGenerator::CreateGallery(
    const GalleryEnrollerConfig& config, Gallery* gallery) {
  // The enroller is needed only for this call and is freed on return. Enroll fills `gallery` in
  // place.
  ASSIGN_OR_RETURN(std::unique_ptr<GalleryEnroller> enroller,
                   CreateGalleryEnroller(config));
  return enroller->Enroll(gallery);
}

absl::Status QuillonGenerator::CreateTrackerModules(
    const QuillonConfig& quillon_config, const Gallery& gallery,
    korvel::PacketSet* outputs) {
  // With TRACKER undeclared, no tracker configuration is checked, so even two trackers_config
  // entries pass.
  if (!outputs->HasTag(kTrackerTag)) return absl::OkStatus();
  TrackerConfig tracker_config;
  // The repeated field takes precedence: with both fields set, the entry is used and no
  // deprecation is logged. More than one entry fails the RET_CHECK_EQ, whose message reads "(2 vs.
  // 1)" for two entries.
  if (quillon_config.trackers_config_size() > 0) {
    RET_CHECK_EQ(quillon_config.trackers_config_size(), 1);
    // The generator's gallery then overwrites any gallery in the entry, even when it is empty.
    // Because mutable_gallery marks the field present, has_gallery() is true on the resulting
    // tracker configuration.
    tracker_config = quillon_config.trackers_config(0);
    *tracker_config.mutable_gallery() = gallery;
  } else if (quillon_config.has_tracker_config()) {
    // The older field gets no gallery. It is wrapped as the association-tracker case of a fresh
    // TrackerConfig.
    LOG(WARNING) << "Quillon logs: AssociationTrackerConfig is deprecated. "
                    "Please use the new TrackerConfig field.";
    *tracker_config.mutable_association_tracker_config() =
        quillon_config.tracker_config();
  } else {
    // With neither field set, no tracker is built and TRACKER stays unset, yet the generator
    // itself returns success.
    return absl::OkStatus();
  }
  // An entry with no tracker case set makes this factory fail.
  ASSIGN_OR_RETURN(std::unique_ptr<Tracker> tracker,
                   CreateTracker(tracker_config));
  outputs->Tag(kTrackerTag) = korvel::AdoptAsUniquePtr(tracker.release());
  return absl::OkStatus();
}

// Registers the generator under the name "quillon.QuillonGenerator", which graph configurations
// give as packet_generator.
REGISTER_PACKET_GENERATOR(::quillon::QuillonGenerator);

}  // namespace quillon
