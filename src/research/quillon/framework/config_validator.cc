/*
 * Checks rules on a QuillonConfig that span several modules and stops at the first one broken. One
 * tracker configuration is chosen first and shared by the interval rule and the expiry rule. The
 * other rules read only the analyzer lists and which identifier is set. Interval failures pass
 * through QUILLON_RETURN_IF_ERROR, and the remaining rules return RET_CHECK's INTERNAL status
 * directly.
 */
#include "research/quillon/framework/config_validator.h"

#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

// The tracker configuration the rules read: the older field when set, else
// the last association tracker entry, else the defaults.
AssociationTrackerConfig RuleTrackerConfig(const QuillonConfig& config) {
  // The older field overrides all trackers_config entries, even one with a longer shortest track
  // (the tests use 2.5 against 10).
  if (config.has_tracker_config()) return config.tracker_config();
  AssociationTrackerConfig tracker_config;
  // When several entries carry an association tracker, the last one wins. With none, the defaults
  // are used.
  for (const TrackerConfig& entry : config.trackers_config()) {
    if (entry.has_association_tracker_config()) {
      tracker_config = entry.association_tracker_config();
    }
  }
  return tracker_config;
}

// Analysis intervals must not exceed the shortest valid track.
absl::Status ValidateAnalysisIntervals(
    const QuillonConfig& config,
    const AssociationTrackerConfig& tracker_config) {
  for (const DetectionAnalyzerConfig& detection_analyzer_config :
       config.detection_analyzer_config()) {
    // Only these five analyzer kinds carry an interval, and all others pass. RET_CHECK_LE fails
    // whenever `<=` is false, so a NaN interval fails as well.
    switch (detection_analyzer_config.detection_analyzer_config_case()) {
      case DetectionAnalyzerConfig::kFacenetEmbedderConfig:
        // An interval equal to the shortest track passes. A thumbnailer interval of 0.5 against a
        // shortest track of 0.25 fails with "(0.5 vs. 0.25)".
        RET_CHECK_LE(detection_analyzer_config.facenet_embedder_config()
                         .embed_interval_secs(),
                     tracker_config.min_valid_track_length_secs());
        break;
      case DetectionAnalyzerConfig::kFaceThumbnailerConfig:
        RET_CHECK_LE(detection_analyzer_config.face_thumbnailer_config()
                         .thumbnail_interval_secs(),
                     tracker_config.min_valid_track_length_secs());
        break;
      case DetectionAnalyzerConfig::kFacenetMobileEmbedderConfig:
        RET_CHECK_LE(detection_analyzer_config.facenet_mobile_embedder_config()
                         .embed_interval_secs(),
                     tracker_config.min_valid_track_length_secs());
        break;
      case DetectionAnalyzerConfig::kFaceAttributesAnalyzerConfig:
        RET_CHECK_LE(detection_analyzer_config.face_attributes_analyzer_config()
                         .face_attributes_interval_secs(),
                     tracker_config.min_valid_track_length_secs());
        break;
      case DetectionAnalyzerConfig::kFaceAttributesMobileAnalyzerConfig:
        RET_CHECK_LE(
            detection_analyzer_config.face_attributes_mobile_analyzer_config()
                .face_attributes_interval_secs(),
            tracker_config.min_valid_track_length_secs());
        break;
      default:
        break;
    }
  }
  return absl::OkStatus();
}

// Only the two FaceNet embedder kinds can read extracted thumbnails; every other kind counts as
// not reading them.
bool EmbedsExtractedThumbnail(const DetectionAnalyzerConfig& config) {
  switch (config.detection_analyzer_config_case()) {
    case DetectionAnalyzerConfig::kFacenetEmbedderConfig:
      return config.facenet_embedder_config().use_extracted_thumbnail();
    case DetectionAnalyzerConfig::kFacenetMobileEmbedderConfig:
      return config.facenet_mobile_embedder_config().use_extracted_thumbnail();
    default:
      return false;
  }
}

}  // namespace

absl::Status ValidateConfig(const QuillonConfig& config) {
  const AssociationTrackerConfig tracker_config = RuleTrackerConfig(config);
  QUILLON_RETURN_IF_ERROR(ValidateAnalysisIntervals(config, tracker_config));

  // The order of the list matters: the flag is set only once a thumbnailer has been seen, so an
  // embedder listed before the thumbnailer fails even when one follows.
  bool found_thumbnailer_config = false;
  for (const DetectionAnalyzerConfig& analyzer :
       config.detection_analyzer_config()) {
    if (analyzer.has_face_thumbnailer_config()) found_thumbnailer_config = true;
    if (EmbedsExtractedThumbnail(analyzer)) RET_CHECK(found_thumbnailer_config);
  }

  bool runs_human_attributes = false;
  for (const HumanAnalyzerConfig& analyzer : config.human_analyzer_config()) {
    // Both the oneof case and its value are tested, so run_human_attribute_analyzer set to false
    // needs no track attributes.
    if (analyzer.human_analyzer_config_case() ==
            HumanAnalyzerConfig::kRunHumanAttributeAnalyzer &&
        analyzer.run_human_attribute_analyzer()) {
      runs_human_attributes = true;
    }
  }
  if (runs_human_attributes) {
    bool human_track_analyzer_dependency = false;
    // Any single track attribute analyzer among the track analyzers is enough.
    for (const TrackAnalyzerConfig& analyzer : config.track_analyzer_config()) {
      if (analyzer.has_track_attribute_analyzer_config()) {
        human_track_analyzer_dependency = true;
      }
    }
    RET_CHECK(human_track_analyzer_dependency);
  }

  // The appearance identifier excludes track analyzers, the track identifier excludes appearance
  // analyzers, and the two identifiers together fail.
  RET_CHECK(!(config.has_appearance_identifier_config() &&
              config.has_track_identifier_config()));
  RET_CHECK(!(config.has_appearance_identifier_config() &&
              (config.track_analyzer_config_size() > 0)));
  RET_CHECK(!(config.has_track_identifier_config() &&
              (config.appearance_analyzer_config_size() > 0)));

  if (config.has_track_identifier_config()) {
    const AssociationTrackerConfig& association_tracker_config = tracker_config;
    // Under a track identifier the expiry must be negative, so 0 fails with "(0 vs. 0)". The test
    // passes with the default expiry, so the default is below 0.
    RET_CHECK_LT(
        association_tracker_config.appearances_expiry_duration_in_track_secs(),
        0);
  }
  return absl::OkStatus();
}

}  // namespace quillon
