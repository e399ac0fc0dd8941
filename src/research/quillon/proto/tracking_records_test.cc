/*
 * Parses text-format fixtures into gallery, track, appearance-list, image-list, associator-result
 * and selection-parameter records, then passes each one to the SetsEveryField and RoundTrips
 * helpers. A separate test reads default values off freshly constructed messages. Each test parses
 * under ASSERT_TRUE first, so a fixture that fails to parse ends that test before the helpers see
 * a half-filled record. The second argument to SetsEveryField is a set of fully qualified message
 * type names. The types named are ones the fixtures write only sparsely, such as an appearance
 * holding just a timestamp.
 */
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/gallery.pb.h"
#include "research/quillon/proto/object.pb.h"
#include "research/quillon/proto/selection_params.pb.h"
#include "research/quillon/proto/testing/record_checks.h"

namespace quillon {
namespace {

using ::quillon::testing::ParseRecord;
using ::quillon::testing::RoundTrips;
using ::quillon::testing::SetsEveryField;

// Detection records are checked with their own schema.
const std::set<std::string> kDetection = {"quillon.Detection",
                                          "quillon.FaceSignature",
                                          "quillon.Embedding"};

// A gallery whose human and object set every field down to the detections.
constexpr char kEveryGalleryField[] = R"pb(
  object_class: HUMAN
  gallery_id: 3
  humans {
    human_id: 4
    associated_track_ids: [ 1, 2 ]
    exemplars {
      gallery_enrolled_faces {
        enrollment_status: GALLERY_ENROLLED
        detection { tracklet_id: 1 }
        detection_id: 11
        quality: 0.9
        value_score: 0.5
        similarity_info {
          entry_similarities {
            enrolled_face_exemplar_similarities: 0.5
            discovered_face_exemplar_similarities: 0.6
            discovered_person_exemplar_similarities: 0.7
          }
          max_intra_similarity: 0.9
          second_max_intra_similarity: 0.8
          max_intra_similarity_other_entry: 0.7
          max_intra_entry_id: 1
          is_max_intra_enrolled: true
          is_max_intra_a_face: true
          max_intra_exemplar_id: 2
          max_inter_similarity: 0.4
          second_max_inter_similarity: 0.3
          max_inter_similarity_other_entry: 0.2
          max_inter_entry_id: 3
          is_max_inter_enrolled: false
          is_max_inter_a_face: true
          max_inter_exemplar_id: 4
        }
        selected: true
        must_add: true
        specified_entry_id: 2
        excluded: false
        is_duplicate_human: true
      }
      discovered_faces { enrollment_status: DISCOVERED }
      discovered_persons { quality: 0.5 }
      discovered_hallucinated_faces { quality: 0.4 }
      iconic_face {
        detection { tracklet_id: 2 }
        quality: 0.8
      }
      iconic_person { quality: 0 }
      num_discovered_face_exemplars_seen: 5
      num_discovered_person_exemplars_seen: 6
      num_gallery_face_exemplars_seen: 7
      mean_face_embedding { signature: "\x01" }
      face_hit_count: 8
      is_iconic_face_enrolled: true
      is_iconic_face_hallucinated: false
      iconic_face_index: 0
      iconic_person_index: 1
    }
    enrollment_status: GALLERY_ENROLLED
    human_attributes { specified_by: MANUALLY_SUPPLIED last_updated_timestamp: 5 }
    duplicate_humans { human_id: 9 association_score: 0.9 num_associations_seen: 3 }
    identity { name: "ada" }
    last_seen_timestamp: 1000
  }
  objects {
    object_id: "12"
    associated_track_ids: 3
    exemplars {
      gallery_objects {
        enrollment_status: GALLERY_ENROLLED
        appearance {
          timestamp: 100
          detections { tracklet_id: 3 }
          associated_track_id: 3
          associated_human_id: 4
          potential_human_associations { human_id: 4 }
          track_start_timestamp: 50
          associated_object_id: "12"
          potential_object_associations { object_id: "13" association_score: 0.4 }
          anchor_detection_index: 0
        }
        appearance_node_id: "n1"
        quality: 0.9
        value_score: 0.1
        exemplar_id: "1_0"
      }
      discovered_objects { exemplar_id: "0_0" }
      mean_embedding { face_signature { signature: "\x02" } num_embeddings: 3 }
      mean_embedding { person_signature { value: "\x01" } }
      mean_embedding { pose_embedding { version: 1 } }
      iconic_exemplar_indices: [ 0, -1, 1 ]
    }
    enrollment_status: DISCOVERED
    duplicate_object { object_id: "14" }
    last_seen_timestamp: 2000
    object_class: HUMAN
    attributes { specified_by: ALGORITHM last_updated_timestamp: 6 name: "box" }
  }
)pb";

// One gallery fixture covers a human and an object with the exemplar, similarity and association
// messages nested in them. Its detections carry only a tracklet_id. Zero values such as
// iconic_person quality 0 and iconic_face_index 0 are written explicitly, and
// iconic_exemplar_indices includes -1.
TEST(TrackingRecordsTest, GallerySettingEveryFieldRoundTrips) {
  Gallery gallery;
  // ASSERT rather than EXPECT, because after a failed parse the gallery may be partly filled and
  // the checks below would report misleading failures.
  ASSERT_TRUE(ParseRecord(kEveryGalleryField, &gallery));
  // kDetection is the set of detection-level type names passed with the gallery; the track,
  // collection and list checks below pass their own sets.
  EXPECT_TRUE(SetsEveryField(gallery, kDetection));
  EXPECT_TRUE(RoundTrips(gallery));
}

// Three record types share one test, and each parse is asserted, so a failure in the track fixture
// also skips the collection and list checks that follow it.
TEST(TrackingRecordsTest, TrackAndListsSettingEveryFieldRoundTrip) {
  Track track;
  // Most sub-messages here hold a single field, for example appearances with only a timestamp and
  // exemplars with only face_hit_count; intervals is written empty.
  ASSERT_TRUE(ParseRecord(R"pb(
                            track_id: 5
                            associated_device_ids: [ 0, 2 ]
                            associated_human_id: 4
                            appearances { timestamp: 10 }
                            exemplars { face_hit_count: 1 }
                            inferred_human_attributes { specified_by: ALGORITHM }
                            start_time: 10
                            end_time: 20
                            potential_human_associations { human_id: 4 }
                            intervals {}
                            associated_object_id: "4"
                            potential_object_associations { object_id: "4" }
                          )pb",
                          &track));
  // The five names match the sparsely written sub-messages above: appearances, exemplars, inferred
  // attributes and the two association lists.
  EXPECT_TRUE(SetsEveryField(
      track, {"quillon.Appearance", "quillon.Exemplars", "quillon.Human.Attributes",
              "quillon.HumanAssociation", "quillon.ObjectAssociation"}));
  EXPECT_TRUE(RoundTrips(track));

  // The collection nests a media_metadata block with the fields shown and one appearance holding
  // only a timestamp.
  AppearancesCollection collection;
  ASSERT_TRUE(ParseRecord(R"pb(
                            appearances {
                              media_metadata {
                                id: 1
                                media_path: "clip.mp4"
                                image_width: 1280
                                image_height: 720
                                image_channels: 3
                              }
                              appearances { timestamp: 10 }
                            }
                          )pb",
                          &collection));
  // Only quillon.Appearance is named, matching the sparse inner appearance.
  EXPECT_TRUE(SetsEveryField(collection, {"quillon.Appearance"}));
  EXPECT_TRUE(RoundTrips(collection));

  // The entry's human_id of 2 differs from the -1 that a fresh GalleryImageEntry reports in
  // FreshRecordsReadTheirDefaults.
  GalleryImageList list;
  ASSERT_TRUE(ParseRecord(R"pb(
                            gallery_id: 1
                            entries {
                              human_id: 2
                              image_paths: "a.jpg"
                              encoded_images: "jpeg"
                              attributes { specified_by: MANUALLY_SUPPLIED }
                              identity { name: "ada" }
                            }
                          )pb",
                          &list));
  // Only Human.Attributes is named, matching the attributes entry that sets just specified_by.
  EXPECT_TRUE(SetsEveryField(list, {"quillon.Human.Attributes"}));
  EXPECT_TRUE(RoundTrips(list));
}

// Each case sets a different member of the associator_result oneof. The checks confirm that
// parsing selects that member and that the record still goes through RoundTrips. In the third case
// allow_track_membership is false, the opposite of its default of true.
TEST(TrackingRecordsTest, AssociatorResultsRoundTripInEachCase) {
  struct Case {
    const char* text;
    AssociatorResult::AssociatorResultCase want;
  };
  for (const Case& c : {
           Case{"association { track_id: 3 appearance { timestamp: 5 } }",
                AssociatorResult::kAssociation},
           Case{"unmatched_track { track_id: 4 }",
                AssociatorResult::kUnmatchedTrack},
           Case{"unmatched_appearance { appearance { timestamp: 5 } "
                "allow_track_membership: false }",
                AssociatorResult::kUnmatchedAppearance},
       }) {
    AssociatorResult result;
    ASSERT_TRUE(ParseRecord(c.text, &result));
    // Streaming c.text names the failing case, because all three cases run inside one test.
    EXPECT_EQ(result.associator_result_case(), c.want) << c.text;
    EXPECT_TRUE(RoundTrips(result)) << c.text;
  }
}

// Every value in both fixtures differs from the defaults checked in FreshRecordsReadTheirDefaults.
// For example, max_gallery_faces is 3 against 30, selection_method is BEST against RANDOM, and
// each comparison boolean is flipped. max_discovered_persons is -1, a negative value the field
// accepts.
TEST(TrackingRecordsTest, SelectionParamsSettingEveryFieldRoundTrip) {
  ExemplarSelectionParams selection;
  ASSERT_TRUE(ParseRecord(R"pb(
                            max_gallery_faces: 3
                            min_gallery_faces: 1
                            max_discovered_faces: 1
                            max_discovered_persons: -1
                            detection_selection_params {
                              face_identity_threshold: 0.1
                              person_identity_threshold: 0.2
                              face_appearance_threshold: 0.3
                              person_appearance_threshold: 0.4
                            }
                            selection_method: BEST
                          )pb",
                          &selection));
  // No type names are passed here, unlike the gallery and track checks; the nested threshold and
  // scoring messages are written out in the text itself.
  EXPECT_TRUE(SetsEveryField(selection));
  EXPECT_TRUE(RoundTrips(selection));

  ExemplarComparisonParams comparison;
  ASSERT_TRUE(ParseRecord(R"pb(
                            use_discovered_faces: false
                            use_gallery_faces: false
                            use_discovered_persons: true
                            intra_scoring_method { weighted_average: false }
                            inter_scoring_method { simple_average: false }
                            gallery_face_match_threshold: 0.7
                          )pb",
                          &comparison));
  EXPECT_TRUE(SetsEveryField(comparison));
  EXPECT_TRUE(RoundTrips(comparison));
}

// Each accessor runs on a temporary or default-constructed message, so every value read is the
// field's declared default: -1 for ids, 0.5 for the appearance thresholds, and 30, 2, 10 and 40
// for the exemplar limits.
TEST(TrackingRecordsTest, FreshRecordsReadTheirDefaults) {
  EXPECT_EQ(Track().track_id(), -1);
  EXPECT_EQ(Track().appearances_size(), 0);
  EXPECT_EQ(Human().human_id(), -1);
  EXPECT_EQ(GalleryImageList::GalleryImageEntry().human_id(), -1);
  // Unlike the other booleans read here, allow_track_membership defaults to true.
  EXPECT_TRUE(UnmatchedAppearance().allow_track_membership());
  EXPECT_EQ(IdentityExemplar().specified_entry_id(), -1);
  // An empty oneof reports the NOT_SET case rather than any member.
  EXPECT_EQ(AssociatorResult().associator_result_case(),
            AssociatorResult::ASSOCIATOR_RESULT_NOT_SET);

  const DetectionSelectionParams gates;
  EXPECT_EQ(gates.face_identity_threshold(), 0);
  EXPECT_EQ(gates.person_identity_threshold(), 0);
  // The identity thresholds default to 0 and the appearance thresholds to 0.5; the gate tables in
  // detection_utils_test rely on these values.
  EXPECT_EQ(gates.face_appearance_threshold(), 0.5);
  EXPECT_EQ(gates.person_appearance_threshold(), 0.5);
  const ExemplarSelectionParams selection;
  EXPECT_EQ(selection.max_gallery_faces(), 30);
  EXPECT_EQ(selection.min_gallery_faces(), 2);
  EXPECT_EQ(selection.max_discovered_faces(), 10);
  EXPECT_EQ(selection.max_discovered_persons(), 40);
  EXPECT_EQ(selection.selection_method(), ExemplarSelectionParams::RANDOM);
  const ExemplarComparisonParams comparison;
  EXPECT_TRUE(comparison.use_discovered_faces());
  EXPECT_TRUE(comparison.use_gallery_faces());
  EXPECT_FALSE(comparison.use_discovered_persons());
  EXPECT_TRUE(comparison.intra_scoring_method().weighted_average());
  EXPECT_TRUE(comparison.inter_scoring_method().simple_average());
  EXPECT_EQ(comparison.gallery_face_match_threshold(), 0.68);

  // num_embeddings defaults to 1 even though no signature member is set.
  EXPECT_EQ(Signature().num_embeddings(), 1);
  EXPECT_EQ(Signature().signature_case(), Signature::SIGNATURE_NOT_SET);
  EXPECT_EQ(ObjectIdentityExemplar().enrollment_status(),
            ObjectIdentityExemplar::UNKNOWN_OBJECT_ENROLLMENT);
  // A fresh exemplar has no appearance sub-message; has_appearance stays false until one is set or
  // obtained through its mutable accessor.
  EXPECT_FALSE(ObjectIdentityExemplar().has_appearance());
}

}  // namespace
}  // namespace quillon
