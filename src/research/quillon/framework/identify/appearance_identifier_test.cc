/*
 * Tests AppearanceIdentifier through its public interface with seed 1, using appearances holding
 * one face detection and gallery humans holding one enrolled face. The tests cover discovering and
 * re-matching, id numbering after the gallery and after Reset, fallback to the track's human
 * without a signature, history expiry, duplicate linking of alike gallery humans, and refusal
 * after a failed gallery load.
 */
#include "research/quillon/framework/identify/appearance_identifier.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

// Int8 unit vectors without a header: A and B are orthogonal.
const std::string kSignatureA("\x40\x40\x40\x40", 4);
const std::string kSignatureB("\x40\x40\xc0\xc0", 4);

// A face detection with confidence 0.9 and an 8-bit mobile signature. Under the default config it
// is enough to found a human, as the first test relies on.
Detection FaceWithSignature(const std::string& signature) {
  Detection detection;
  FaceDetection* face = detection.mutable_face_detection();
  face->set_detection_confidence(0.9f);
  face->mutable_signature()->set_signature(signature);
  face->mutable_signature()->set_converter_version(
      FaceSignature::FACENET_MOBILE_V1_8BITS);
  return detection;
}

Appearance MakeAppearance(int64_t timestamp, int track_id,
                          const std::string& signature) {
  Appearance appearance;
  appearance.set_timestamp(timestamp);
  appearance.set_associated_track_id(track_id);
  // An empty signature still yields one face detection, without a signature, so the appearance is
  // not empty but is never scored and cannot found a human.
  if (!signature.empty()) {
    *appearance.add_detections() = FaceWithSignature(signature);
  } else {
    appearance.add_detections()->mutable_face_detection();
  }
  return appearance;
}

// Identifies one appearance; returns its human id, or 0 when it got none.
int IdentifyOne(AppearanceIdentifier& identifier, Appearance appearance) {
  std::vector<Appearance> appearances = {appearance};
  EXPECT_TRUE(identifier.Identify(&appearances).ok());
  return appearances[0].has_associated_human_id()
             ? appearances[0].associated_human_id()
             : 0;
}

// A gallery-enrolled human with one face, so matches never add exemplars to it.
Human GalleryHuman(int human_id, const std::string& signature) {
  Human human;
  human.set_human_id(human_id);
  human.set_enrollment_status(IdentityExemplar::GALLERY_ENROLLED);
  IdentityExemplar* exemplar =
      human.mutable_exemplars()->add_gallery_enrolled_faces();
  exemplar->set_enrollment_status(IdentityExemplar::GALLERY_ENROLLED);
  *exemplar->mutable_detection() = FaceWithSignature(signature);
  return human;
}

// Track 2's matching face joins human 1, adding its track and raising last-seen to 1000, while
// signature B founds human 2.
TEST(AppearanceIdentifierTest, DiscoversHumansAndMatchesThemAgain) {
  AppearanceIdentifier identifier(IdentifierConfig(), 1);
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(0, 1, kSignatureA)), 1);
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(1000, 2, kSignatureA)), 1);
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(2000, 3, kSignatureB)), 2);
  const std::map<int, Human> humans = identifier.GetHumans();
  ASSERT_EQ(humans.size(), 2u);
  EXPECT_EQ(humans.at(1).enrollment_status(), IdentityExemplar::DISCOVERED);
  EXPECT_EQ(std::vector<int>(humans.at(1).associated_track_ids().begin(),
                             humans.at(1).associated_track_ids().end()),
            (std::vector<int>{1, 2}));
  EXPECT_EQ(humans.at(1).last_seen_timestamp(), 1000);
}

// A gallery human 5 sets the counter to 5, so discovery gives 6; Reset drops human 6 and reloads
// 5, so discovery gives 6 again.
TEST(AppearanceIdentifierTest, NewIdsFollowTheLargestGalleryId) {
  IdentifierConfig config;
  *config.mutable_gallery()->add_humans() = GalleryHuman(5, kSignatureB);
  AppearanceIdentifier identifier(config, 1);
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(0, 1, kSignatureA)), 6);
  // A gallery face is matched and the gallery human keeps its exemplars.
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(0, 2, kSignatureB)), 5);
  EXPECT_EQ(identifier.GetHumans().at(5).exemplars().discovered_faces_size(),
            0);

  identifier.Reset();
  EXPECT_EQ(identifier.GetHumans().size(), 1u);
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(0, 1, kSignatureA)), 6);
}

// A signature-less appearance on track 1 falls back to human 1, its previous appearance's human.
TEST(AppearanceIdentifierTest, WithoutSignatureAnAppearanceKeepsItsTrackHuman) {
  AppearanceIdentifier identifier(IdentifierConfig(), 1);
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(0, 1, kSignatureA)), 1);
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(100, 1, "")), 1);
  // A new track without a signature gets no human.
  EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(200, 2, "")), 0);
}

// With 3 s, identifying at 10,000,000 drops track 1's entry at 1,000,000 (older than 7,000,000),
// so track 1 has no fallback at 11,000,000. With 20 s the entry stays, and with -1 nothing
// expires.
TEST(AppearanceIdentifierTest, HistoryOlderThanItsLengthIsForgotten) {
  struct Case {
    double history_sec;
    int want;
  };
  for (const Case& c : {Case{3, 0}, Case{20, 1}, Case{-1, 1}}) {
    IdentifierConfig config;
    config.set_appearance_history_sec(c.history_sec);
    AppearanceIdentifier identifier(config, 1);
    EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(1000000, 1, kSignatureA)),
              1);
    // Identifying at 10 s drops what is older than 10 s minus the length.
    IdentifyOne(identifier, MakeAppearance(10000000, 2, kSignatureB));
    EXPECT_EQ(IdentifyOne(identifier, MakeAppearance(11000000, 1, "")), c.want)
        << c.history_sec;
  }
}

// Both gallery humans become candidates and, having the same face, are linked as duplicates before
// EarliestDuplicate runs, so whichever scores best the appearance gets 2.
TEST(AppearanceIdentifierTest, AlikeCandidatesBecomeDuplicates) {
  IdentifierConfig config;
  *config.mutable_gallery()->add_humans() = GalleryHuman(4, kSignatureA);
  *config.mutable_gallery()->add_humans() = GalleryHuman(2, kSignatureA);
  AppearanceIdentifier identifier(config, 1);
  Appearance appearance = MakeAppearance(0, 1, kSignatureA);
  std::vector<Appearance> appearances = {appearance};
  ASSERT_TRUE(identifier.Identify(&appearances).ok());
  EXPECT_EQ(appearances[0].associated_human_id(), 2);
  EXPECT_EQ(appearances[0].potential_human_associations_size(), 2);
  const std::map<int, Human> humans = identifier.GetHumans();
  ASSERT_EQ(humans.at(2).duplicate_humans_size(), 1);
  EXPECT_EQ(humans.at(2).duplicate_humans(0).human_id(), 4);
  ASSERT_EQ(humans.at(4).duplicate_humans_size(), 1);
  EXPECT_EQ(humans.at(4).duplicate_humans(0).human_id(), 2);
}

// Id 0 makes the gallery load fail, so no human is loaded and Identify returns the stored status
// before touching any appearance.
TEST(AppearanceIdentifierTest, RefusedGalleryRefusesIdentification) {
  IdentifierConfig config;
  *config.mutable_gallery()->add_humans() = GalleryHuman(0, kSignatureA);
  AppearanceIdentifier identifier(config, 1);
  std::vector<Appearance> appearances = {MakeAppearance(0, 1, kSignatureA)};
  EXPECT_EQ(identifier.Identify(&appearances).code(),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_FALSE(appearances[0].has_associated_human_id());
  EXPECT_TRUE(identifier.GetHumans().empty());
}

}  // namespace
}  // namespace quillon
