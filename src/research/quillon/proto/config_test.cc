/*
 * Checks the text records that configure the pipeline modules through the quillon extension of
 * ostrel::PacketGeneratorOptions. One test parses two text records and pulls the QuillonConfig out
 * of each with ConfigOf. The two records together must set every field reachable from
 * QuillonConfig, and the outer options must survive the wire and text round trips from
 * record_checks. The other tests build single records or fresh defaults and compare default values
 * and oneof case numbers with literals, so changing a default or a field number in the schema also
 * means changing this file.
 */
#include "research/quillon/proto/config.pb.h"

#include "gtest/gtest.h"
#include "korvel/framework/packet_generator.pb.h"
#include "research/quillon/framework/ostrel/pipeline/quillon_generator.pb.h"
#include "research/quillon/proto/testing/record_checks.h"

namespace quillon {
namespace {

using ::quillon::testing::ParseRecord;
using ::quillon::testing::RoundTrips;
using ::quillon::testing::SetEveryField;

// Every module case of the generator options; the cases that share a
// singular field with these are in kOtherCases.
constexpr char kEveryModuleCase[] = R"pb(
  [quillon.QuillonGeneratorOptions.ext] {
    quillon_config {
      gallery_enroller_config { image_list_config {} }
      image_processor_config { lens_distortion_config {} device_ids: 1 }
      image_processor_config { image_stacker_config {} device_ids: 1 }
      image_processor_config { light_enhancer_config {} device_ids: 1 }
      image_processor_config { rotation_config {} device_ids: 1 }
      detector_config { face_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { person_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { fast_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { chain_executor_person_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { pose_sdk_person_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { face_ssd_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { mobile_ssd_detector_config {
          ssd_client_options {}
          face_landmarks: [ LEFT_EYE, RIGHT_EYE, NOSE_TIP ]
          person_landmarks: [ NOSE, LEFT_EYE ]
          label_mappings { class_label: "person" detection_type: PERSON_DETECTION }
          set_detection_latency: false
        } device_ids: 0 region_proposer_config {} }
      detector_config { cache_reader_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { landmarkless_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { chain_executor_person_pose_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { chain_executor_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { tf_session_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { hand_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { face_person_pose_ssd_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { face_tsn_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { face_ssd_v2_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { person_ssd_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { movenet_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { visual_search_detector_config {} device_ids: 0 region_proposer_config {} }
      detector_config { ocr_detector_config {} device_ids: 0 region_proposer_config {} }
      multi_step_visual_tracker_config { fft_tracker_config {} device_ids: 1 }
      one_step_visual_tracker_config { opencv_tracker_config {} }
      detection_analyzer_config { facenet_embedder_config { embed_interval_secs: 1 use_extracted_thumbnail: true } device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { face_thumbnailer_config { thumbnail_interval_secs: 1 } device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { person_embedder_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { gaze_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { detection_cleaner_config { fields_to_erase { names: "thumbnail" } } device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { person_pose_estimator_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { facenet_mobile_embedder_config { embed_interval_secs: 1 use_extracted_thumbnail: true } device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { face_attributes_analyzer_config { face_attributes_interval_secs: 1 } device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { distance_estimator_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { person_attributes_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { gaze_mobile_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { hallucination_screening_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { face_hallucination_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { face_attributes_mobile_analyzer_config { face_attributes_interval_secs: 1 } device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { unary_embedding_confidence_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { distilled_norm_confidence_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { person_height_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { tensorflow_annotator_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { gaze_client_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { eyes_on_screen_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { hand_pose_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { vintrel_embedder_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { nms_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { tf_facenet_embedder_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { person_center_of_mass_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { detection_annotator_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { face_landmarker_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { pose_embedder_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { torso_histogram_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { skin_albedo_predictor_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { detection_thinner_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { person_attributes_mobile_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { simple_thumbnailer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { face_mobile_embedder_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { tf_saved_model_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      detection_analyzer_config { probabilistic_detection_analyzer_config {} device_ids: 2 user_specified_policy: CLONE }
      tracker_config { associator_type: WHOLE_PERSON_ASSOCIATOR }
      trackers_config {
        association_tracker_config {}
        gallery { gallery_id: 1 }
      }
      trackers_config { pt_config {} }
      appearance_identifier_config {
        discover_humans: false
        identify_discovered_humans: false
        facenet_score_match_low_threshold: 0.7
        facenet_score_match_high_threshold: 0.9
        gallery { gallery_id: 1 }
        general_face_selection_min_threshold: 0.1
        facenet_score_merge_threshold: 0.85
        appearance_history_sec: 5
        max_exemplars_per_human: 20
        exemplar_selection_params { selection_method: BEST }
        facenet_match_delta_over_second_best: 0.05
        exemplar_comparison_params { use_discovered_persons: true }
        merge_duplicate_discovered_humans: false
        pass_through_mode: true
      }
      track_identifier_config {}
      appearance_analyzer_config { appearance_cleaner_config { fields_to_erase { names: "thumbnail" } } }
      appearance_analyzer_config { nested_detection_analyzer_config {} }
      appearance_analyzer_config { appearance_smoother_config {} }
      track_analyzer_config { track_attribute_analyzer_config {} }
      track_analyzer_config { track_smoother_config {} }
      track_analyzer_config { track_cleaner_config { fields_to_erase { names: "thumbnail" } } }
      track_analyzer_config { track_appearance_thinner_config {} }
      track_analyzer_config { nested_appearance_analyzer_config {} }
      track_analyzer_config { track_velocity_analyzer_config {} }
      track_analyzer_config { track_thinner_config {} }
      human_analyzer_config { run_human_attribute_analyzer: true }
      human_analyzer_config { human_cleaner_config { fields_to_retain { names: "x" } } }
      human_analyzer_config { human_attribute_analyzer_config {} }
      interval_analyzer_config { visual_speech_config {} audio_data_type: WAVEFORM }
      interval_analyzer_config { visual_speech_mobile_config {} audio_data_type: WAVEFORM }
      interval_analyzer_config { action_recognition_config {} audio_data_type: WAVEFORM }
      interval_analyzer_config { hotword_config {} audio_data_type: WAVEFORM }
      interval_analyzer_config { flow_gesture_config {} audio_data_type: WAVEFORM }
      interval_analyzer_config { landmark_action_recognition_config {} audio_data_type: WAVEFORM }
      interval_analyzer_config { av_active_speaker_config {} audio_data_type: WAVEFORM }
      interval_analyzer_config { vocal_burst_config {} audio_data_type: WAVEFORM }
    }
  }
)pb";

// gallery_enroller_config and one_step_visual_tracker_config each carry one case in
// kEveryModuleCase (image_list_config and opencv_tracker_config), so their other cases need this
// separate record. SetEveryField counts a field as set when either record sets it. A new case of
// such a singular field goes here, while a new case of a repeated module field can be one more
// entry in kEveryModuleCase.
constexpr char kOtherCases[] = R"pb(
  [quillon.QuillonGeneratorOptions.ext] {
    quillon_config {
      gallery_enroller_config { existing_gallery_config {} }
      one_step_visual_tracker_config { face_landmarker_tracker_config {} }
    }
  }
)pb";

// Returns a copy of quillon_config taken from the extension. When the options lack the extension,
// GetExtension yields a default record, so the result is an empty QuillonConfig rather than an
// error. A record parsed without the extension would show up later as a long list of unset fields,
// not here.
QuillonConfig ConfigOf(const ostrel::PacketGeneratorOptions& options) {
  return options.GetExtension(QuillonGeneratorOptions::ext).quillon_config();
}

// The coverage check runs on the two QuillonConfig records, so fields of PacketGeneratorOptions
// outside the extension are not required. The round trips run on the full options, so they also
// cover how the extension is written in wire form and read back under its bracketed name in text
// form.
TEST(QuillonConfigTest, GeneratorOptionsSettingEveryFieldRoundTrip) {
  ostrel::PacketGeneratorOptions every, others;
  // ASSERT stops the test on a parse error, since checking coverage on a record that failed to
  // parse would only repeat that error as a list of unset fields.
  ASSERT_TRUE(ParseRecord(kEveryModuleCase, &every));
  ASSERT_TRUE(ParseRecord(kOtherCases, &others));
  // every_config goes first in the list below, and SetEveryField takes the fields to require from
  // the type of its first record; both records are QuillonConfig, so the order does not change the
  // result.
  const QuillonConfig every_config = ConfigOf(every);
  const QuillonConfig other_config = ConfigOf(others);
  // Records below the modules are checked with their own schemas.
  EXPECT_TRUE(SetEveryField(
      {&every_config, &other_config},
      {"quillon.AssociationTrackerConfig", "quillon.ProbabilisticTrackerConfig",
       "quillon.Gallery", "quillon.ExemplarSelectionParams",
       "quillon.ExemplarComparisonParams", "quillon.ProtoCleanerConfig",
       "quillon.DetectionLabelMapping", "mobile_ssd.ClientOptions"}));
  // RoundTrips serializes to bytes and parses back, then prints as text and parses back, comparing
  // each copy with the original field by field.
  EXPECT_TRUE(RoundTrips(every));
  // others is round-tripped on its own because its cases live in a separate options record.
  EXPECT_TRUE(RoundTrips(others));
}

// Parses one trackers_config entry whose association_tracker_config is written as an empty `{}`.
// The empty sub-record still selects that oneof case, so tracker_config_case() reports it and
// every field read through it gives the schema's default.
TEST(QuillonConfigTest, LoneTrackerEntryReadsItsDefaults) {
  ostrel::PacketGeneratorOptions options;
  ASSERT_TRUE(ParseRecord(R"pb(
                            [quillon.QuillonGeneratorOptions.ext] {
                              quillon_config {
                                trackers_config { association_tracker_config {} }
                              }
                            }
                          )pb",
                          &options));
  const QuillonConfig config = ConfigOf(options);
  // detector_config does not appear in the text, so the repeated field reads as size 0.
  EXPECT_EQ(config.detector_config_size(), 0);
  // ASSERT guards the index 0 accesses below; with no entry, trackers_config(0) would be out of
  // range.
  ASSERT_EQ(config.trackers_config_size(), 1);
  // Generated case values equal the field numbers of the oneof members, so comparing against 1
  // fixes association_tracker_config as field 1 of that oneof. Renumbering it would change how
  // records already in wire form decode.
  EXPECT_EQ(config.trackers_config(0).tracker_config_case(), 1);
  const AssociationTrackerConfig& tracker =
      config.trackers_config(0).association_tracker_config();
  // An unset enum reads as the default declared in the schema, here SINGLE_CAMERA_FACE_ASSOCIATOR.
  EXPECT_EQ(tracker.associator_type(),
            AssociationTrackerConfig::SINGLE_CAMERA_FACE_ASSOCIATOR);
  EXPECT_EQ(tracker.max_track_dormancy_length_secs(), 2);
  // Compares two more case constants with literal numbers without building any record. A
  // renumbering in the schema fails here even though the round trips above would still pass,
  // because they encode and decode with the same schema.
  EXPECT_EQ(TrackerConfig::kPtConfig, 4);
  EXPECT_EQ(DetectorConfig::kMobileSsdDetectorConfig, 12);
}

// Every value here comes from a freshly constructed record with nothing parsed, so each
// expectation is a default declared in the schema.
TEST(QuillonConfigTest, EmptyModuleRecordsReadTheirDefaults) {
  // With no case set, the policy reads LET_QUILLON_DECIDE, while kEveryModuleCase sets CLONE on
  // each detection_analyzer_config entry.
  const DetectionAnalyzerConfig analyzer;
  EXPECT_EQ(analyzer.user_specified_policy(),
            DetectionAnalyzerConfig::LET_QUILLON_DECIDE);
  EXPECT_EQ(analyzer.detection_analyzer_config_case(),
            DetectionAnalyzerConfig::DETECTION_ANALYZER_CONFIG_NOT_SET);
  // The default SPECTROGRAM differs from the WAVEFORM that kEveryModuleCase sets on each
  // interval_analyzer_config entry.
  EXPECT_EQ(IntervalAnalyzerConfig().audio_data_type(),
            IntervalAnalyzerConfig::SPECTROGRAM);
  // Defaults to true; kEveryModuleCase writes false for the mobile SSD detector, so the coverage
  // record uses a non-default value.
  EXPECT_TRUE(MobileSSDDetectorConfig().set_detection_latency());
  // 0.5 is exact in both float and double, so these exact comparisons hold whichever width the
  // interval fields use.
  EXPECT_EQ(FaceNetEmbedderConfig().embed_interval_secs(), 0.5);
  EXPECT_EQ(FaceNetMobileEmbedderConfig().embed_interval_secs(), 0.5);
  EXPECT_EQ(FaceThumbnailerConfig().thumbnail_interval_secs(), 0.5);
  EXPECT_EQ(FaceAttributesAnalyzerConfig().face_attributes_interval_secs(), 0.5);
  // The mobile face attributes interval defaults to 0, unlike the 0.5 of
  // FaceAttributesAnalyzerConfig on the line above.
  EXPECT_EQ(
      FaceAttributesMobileAnalyzerConfig().face_attributes_interval_secs(), 0);

  const IdentifierConfig identifier;
  EXPECT_TRUE(identifier.discover_humans());
  EXPECT_TRUE(identifier.identify_discovered_humans());
  // These literals carry the f suffix, and they match exactly only when the fields are float: 0.72
  // written as a double differs from the float nearest to it.
  EXPECT_EQ(identifier.facenet_score_match_low_threshold(), 0.72f);
  EXPECT_EQ(identifier.facenet_score_match_high_threshold(), 0.85f);
  EXPECT_EQ(identifier.facenet_score_merge_threshold(), 0.8f);
  EXPECT_EQ(identifier.appearance_history_sec(), 3);
  EXPECT_EQ(identifier.max_exemplars_per_human(), 50);
  // merge_duplicate_discovered_humans defaults to true and pass_through_mode to false, the reverse
  // of what kEveryModuleCase writes in appearance_identifier_config.
  EXPECT_TRUE(identifier.merge_duplicate_discovered_humans());
  EXPECT_FALSE(identifier.pass_through_mode());
}

}  // namespace
}  // namespace quillon
