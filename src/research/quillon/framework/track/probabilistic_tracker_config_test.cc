/*
 * Checks the text form of the probabilistic tracker's configuration and of the records its random
 * field and collection keep. One test parses a record with fields set throughout, expects it,
 * together with a second record for the other cleaner case, to leave no field unset, and expects
 * it to survive a round trip. Another test pins the defaults an empty record reads, which the
 * tracker falls back on whenever a configuration leaves a field out. The last test builds a
 * collection, a field node and a field message by hand and expects each to be fully set and to
 * round-trip.
 */
#include "research/quillon/framework/track/probabilistic_tracker_config.pb.h"

#include "gtest/gtest.h"
#include "research/quillon/framework/track/crf/crf.pb.h"
#include "research/quillon/proto/object_collection.pb.h"
#include "research/quillon/proto/testing/record_checks.h"

namespace quillon {
namespace {

using ::quillon::testing::ParseRecord;
using ::quillon::testing::RoundTrips;
using ::quillon::testing::SetsEveryField;

// The field-by-field record of the first test. Wherever the defaults test below pins a default,
// this record sets a different value, for example 10 discovered entries against 15, a 30 s track
// length against -1, and OFFLINE against ONLINE. It pairs `identity_embedder_config` with
// `precompute_mode: true`, the only mode in which the tracker's Create accepts an embedder. The
// two `object_class` values differ (HUMAN for the operator, CAR for the manager); only the text
// form is tested here, so nothing checks that they agree.
constexpr char kEveryTrackerField[] = R"pb(
  crf_operator_config {
    history_length_secs: 2
    max_temporal_gap_secs: 3
    detection_normalized_distance_cutoff: 1.5
    bad_embedding_threshold: 0.2
    embedding_confidence_type: UNARY_EMBEDDING
    downweight_neutral_embedding_confidence: 0.4
    belief_propagation_config {
      unary_weight: 2
      max_num_messages_per_state: 4
      max_num_iters: 20
      unidentified_attenuate: 0.5
      skip_intra_frame_reasoning: true
      log_belief_multiplier: 2
    }
    collection_matching_config {
      neutral_exemplar_similarity: 0.6
      similarity_increase_limit: 0.1
    }
    appearance_associator_config {
      detection_associator_config {
        person_torso_histogram_associator_config {
          neutral_similarity: 0.4
          association_weight: 0.6
          decay_factor: 40
          blur_sigma: 20
        }
      }
      detection_associator_config {
        face_thumbnail_associator_config {
          color_neutral_difference: 20
          color_neutral_likelihood: 0.4
          color_curve_shaper_poly: 2
          color_curve_shaper_exp: 4
          association_weight: 0.2
          decay_factor: 40
          hallucinated_face_downweight: 0.2
        }
      }
      detection_associator_config {
        face_spatial_associator_config {
          neutral_distance: 0.4
          distance_sigmoid_steepness: 9
          distance_cutoff: 3
          neutral_area_ratio: 0.3
          spatial_weight: 0.9
          size_weight: 0.9
          spatial_decay: 4
          size_decay: 4
          hallucinated_face_downweight: 0.2
        }
      }
      detection_associator_config {
        head_pose_associator_config {
          head_pose_neutral_difference: 10
          head_pose_neutral_likelihood: 0.4
          head_pose_curve_shaper_poly: 2
          head_pose_curve_shaper_exp: 4
          association_weight: 0.2
          decay_factor: 70
          hallucinated_face_downweight: 0.2
        }
      }
      detection_associator_config {
        face_embedding_associator_config {
          association_weight: 9
          hallucinated_face_downweight: 0.2
          embedding_confidence_source_type: FIXED_CONSTANT_VALUE
          embedding_confidence_minimum_threshold: 0.2
          neutral_embedding_similarity: 0.6
        }
      }
      detection_associator_config {
        pose_landmark_associator_config {
          association_weight: 0.1
          landmark_confidence_threshold: 0.2
          pixel_threshold: 20
          decay_factor: 40
        }
      }
      detection_associator_config {
        person_spatial_associator_config {
          neutral_distance: 0.4
          distance_sigmoid_steepness: 9
          distance_cutoff: 3
          neutral_area_ratio: 0.3
          spatial_weight: 0.7
          size_weight: 0.7
          spatial_decay: 4
          size_decay: 4
        }
      }
    }
    unidentified_similarity_threshold: 0.6
    dynamic_embedding_config {
      belief_flatness_threshold: 0.5
      appearance_similarity_threshold: 0.7
      max_detections_to_embed_per_frame: 2
    }
    exemplar_pool_config {
      eligible_belief_flatness: 0.5
      color_similarity_threshold: 0.7
    }
    speed_update_rate: 0.7
    proto_cleaner_config { fields_to_erase { names: "thumbnail" } }
    object_class: HUMAN
  }
  object_collection_manager_config {
    max_num_gallery_exemplars_per_entry: 4
    max_num_discovered_exemplars_per_entry: 6
    max_num_discovered_entries: 10
    cluster_config {
      similarity_threshold: 0.8
      linkage: MEAN
      entry_similarity_mode: CENTER
    }
    attribute_to_sort_unidentified: SIZE
    value_score_weight: 4
    allow_entry_replace: false
    allow_raise_discovered_entry_cap: true
    embedding_confidence_type: NORM_OF_PENULTIMATE
    object_class: CAR
  }
  identity_embedder_config { facenet_mobile_embedder_config {} }
  nms_iou_threshold: 0.3
  process_mode: OFFLINE
  crf_save_interval_secs: 60
  offline_temp_directory: "segments"
  track_produce_params { max_temporal_gap_s: 1 max_track_length_s: 30 }
  remove_unidentified_objects: true
  precompute_mode: true
)pb";

TEST(ProbabilisticTrackerConfigTest, TextSettingEveryFieldRoundTrips) {
  ProbabilisticTrackerConfig config;
  // ASSERT rather than EXPECT, because every check after it reads the parsed record.
  ASSERT_TRUE(ParseRecord(kEveryTrackerField, &config));
  // The other cleaner case and the analyzer cases are checked on their own.
  ProbabilisticTrackerConfig retain;
  // `fields_to_retain` and `fields_to_erase` cannot sit in one cleaner record, so the retain case
  // needs a record of its own to be counted.
  ASSERT_TRUE(ParseRecord(
      "crf_operator_config { proto_cleaner_config { fields_to_retain { "
      "names: 'x' } } }",
      &retain));
  // The coverage check runs over both records together, so a field counts as set if either record
  // sets it. The named message type is left out of the count.
  EXPECT_TRUE(::quillon::testing::SetEveryField(
      {&config, &retain}, {"quillon.DetectionAnalyzerConfig"}));
  // Only the main record is round-tripped; `retain` serves the coverage check alone.
  EXPECT_TRUE(RoundTrips(config));
}

// These values are what a tracker gets from a configuration that names only the fields it needs,
// like the graph test's, which sets nothing but precompute mode and the embedder.
TEST(ProbabilisticTrackerConfigTest, EmptyRecordsReadTheirDefaults) {
  const ProbabilisticTrackerConfig config;
  EXPECT_EQ(config.process_mode(), ProbabilisticTrackerConfig::ONLINE);
  EXPECT_EQ(config.crf_save_interval_secs(), 120.0f);
  EXPECT_EQ(config.nms_iou_threshold(), 0.2);
  EXPECT_FALSE(config.has_identity_embedder_config());
  // A 2 s gap default: a track whose person has been out of view for more than this is closed.
  EXPECT_EQ(config.track_produce_params().max_temporal_gap_s(), 2.0f);
  // Negative, so an open track is never closed for its length and keeps every appearance while its
  // person stays in view.
  EXPECT_EQ(config.track_produce_params().max_track_length_s(), -1.0f);

  // The operator's object class defaults to UNKNOWN_OBJECT_CLASS, while the manager's, checked
  // below, defaults to HUMAN.
  const CrfOperatorConfig crf;
  EXPECT_EQ(crf.history_length_secs(), 1);
  EXPECT_EQ(crf.embedding_confidence_type(), EmbeddingConfidence::DISTILLED_NORM);
  EXPECT_EQ(crf.object_class(), Object::UNKNOWN_OBJECT_CLASS);
  EXPECT_EQ(crf.belief_propagation_config().max_num_messages_per_state(), 3);
  EXPECT_EQ(crf.dynamic_embedding_config().max_detections_to_embed_per_frame(),
            -1);
  EXPECT_EQ(crf.exemplar_pool_config().eligible_belief_flatness(), 0.58);

  const ObjectCollectionManagerConfig manager;
  EXPECT_EQ(manager.max_num_gallery_exemplars_per_entry(), 5);
  EXPECT_EQ(manager.max_num_discovered_exemplars_per_entry(), 5);
  // With the default cap of 15, about three entries per person keep ids stable for up to 15 / 3 =
  // 5 people in view when no associators are configured.
  EXPECT_EQ(manager.max_num_discovered_entries(), 15);
  EXPECT_EQ(manager.cluster_config().similarity_threshold(), 0.77f);
  EXPECT_EQ(manager.cluster_config().linkage(), ClusterEntriesConfig::MINIMAL);
  EXPECT_EQ(manager.cluster_config().entry_similarity_mode(),
            ClusterEntriesConfig::AVERAGE);
  EXPECT_EQ(manager.attribute_to_sort_unidentified(),
            ObjectCollectionManagerConfig::DISTILLED_CONFIDENCE);
  EXPECT_EQ(manager.value_score_weight(), 5);
  // Entry replacement is on by default and raising the discovered cap is off, so once the cap is
  // reached new strangers replace entries rather than add to them.
  EXPECT_TRUE(manager.allow_entry_replace());
  EXPECT_FALSE(manager.allow_raise_discovered_entry_cap());
  EXPECT_EQ(manager.embedding_confidence_type(),
            EmbeddingConfidence::DISTILLED_NORM);
  EXPECT_EQ(manager.object_class(), Object::HUMAN);

  EXPECT_EQ(PersonSpatialAssociatorConfig().spatial_weight(), 0.8);
  EXPECT_EQ(FaceSpatialAssociatorConfig().spatial_weight(), 1);
  EXPECT_EQ(FaceEmbeddingAssociatorConfig().embedding_confidence_source_type(),
            EmbeddingConfidence::DISTILLED_NORM);
  // An exemplar defaults to -1 here, not to 0, so an unset one does not name entry 0.
  EXPECT_EQ(ExemplarAndSimilarityInfo().specified_entry_id(), -1);
  EXPECT_EQ(ObjectCollection::Entry().last_replaced_timestamp(), 0);
}

TEST(ProbabilisticTrackerConfigTest, CollectionAndFieldRecordsRoundTrip) {
  ObjectCollection collection;
  // One discovered entry (entry 0) holding one exemplar, keyed and identified as "0_0", with its
  // similarity statistics, flags and timestamps filled in.
  ASSERT_TRUE(ParseRecord(R"pb(
                            id: 1
                            entries {
                              entry_id: 0
                              object_instance {
                                object_id: "1"
                                enrollment_status: DISCOVERED
                                exemplars { iconic_exemplar_indices: 0 }
                                similarity_info {
                                  key: "0_0"
                                  value {
                                    exemplar_id: "0_0"
                                    similarity_info {
                                      entry_similarities {
                                        gallery_exemplar_similarities: 0.5
                                        discovered_exemplar_similarities: 1
                                      }
                                      intra_similarity_stats {
                                        max_similarity: 1
                                        second_max_similarity: 0.5
                                        max_similarity_other_entry: 0.4
                                        max_entry_id: 0
                                        is_enrolled: false
                                        max_exemplar_index: 0
                                      }
                                      inter_similarity_stats { max_entry_id: -1 }
                                    }
                                    selected: true
                                    must_add: true
                                    specified_entry_id: 0
                                    excluded: true
                                    is_duplicate_object: true
                                  }
                                }
                                last_seen_timestamp_usec: 100
                                object_class: HUMAN
                              }
                              value_score: 0.5
                              embedding_confidence_sum: 0.9
                              last_replaced_timestamp: 5
                              last_seen_timestamp: 100
                              last_updated_timestamp: 100
                              id_occur_count: 3
                            }
                            value_score: 0.5
                            mean_embedding_confidence: 0.9
                            quality_score: 0.7
                            object_class: HUMAN
                          )pb",
                          &collection));
  // The exemplars message is left out of the count; the record sets only `iconic_exemplar_indices`
  // in it.
  EXPECT_TRUE(SetsEveryField(collection, {"quillon.ObjectExemplars"}));
  EXPECT_TRUE(RoundTrips(collection));

  CrfNode node;
  // The node's id and its associated ids put the appearance timestamp (1000) before the dash. Its
  // two unary potentials and two beliefs match a field with two states: the one collection entry
  // and the unidentified state, which `unidentified_entry_id: 1` and `map_state: 1` refer to.
  ASSERT_TRUE(ParseRecord(R"pb(
                            node_id: "1000-1"
                            appearance { timestamp: 1000 }
                            map_state: 1
                            is_excluded: true
                            unary_potentials: [ -0.5, -1 ]
                            beliefs: [ 0.7, 0.3 ]
                            created_entry_id: 0
                            unidentified_entry_id: 1
                            associated_node_ids: [ "1000-1", "1000-2" ]
                            object_ids: [ "1", "-1" ]
                            is_trustworthy: true
                          )pb",
                          &node));
  // The appearance message is left out; the node sets only its timestamp.
  EXPECT_TRUE(SetsEveryField(node, {"quillon.Appearance"}));
  EXPECT_TRUE(RoundTrips(node));

  CrfMessage message;
  // Four pairwise potentials form the 2×2 table of two states per node, and two log message values
  // give one value per state of the receiving node. The message joins a node of frame 1000 to one
  // of frame 2000.
  ASSERT_TRUE(ParseRecord(R"pb(
                            node_from_id: "1000-1"
                            node_to_id: "2000-1"
                            association_score: 0.8
                            pairwise_potentials: [ -0.1, -2, -2, -0.1 ]
                            log_message_values: [ -0.2, -1.5 ]
                            is_exclusive: true
                          )pb",
                          &message));
  EXPECT_TRUE(SetsEveryField(message));
  EXPECT_TRUE(RoundTrips(message));
}

}  // namespace
}  // namespace quillon
