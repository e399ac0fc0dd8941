/*
 * Checks the three detection questions on table cases. It then drives AddAssociationsFromCrfNode
 * through a create-then-average sequence, its two no-op exits, and each of its four consistency
 * checks. Failures are matched by the checked condition's text inside the INTERNAL message.
 */
#include "research/quillon/framework/track/appearance_utils.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;

// A face detection with a placeholder signature when asked, and a DISTILLED_NORM confidence only
// for a non-negative value; the default -1 adds none.
Detection Face(bool with_signature, double distilled_confidence = -1) {
  Detection detection;
  FaceDetection* face = detection.mutable_face_detection();
  if (with_signature) face->mutable_signature()->set_signature("x");
  if (distilled_confidence >= 0) {
    EmbeddingConfidence* confidence = face->add_embedding_confidences();
    confidence->set_confidence_source_type(EmbeddingConfidence::DISTILLED_NORM);
    confidence->set_confidence(distilled_confidence);
  }
  return detection;
}

Appearance AppearanceOf(const std::vector<Detection>& detections) {
  Appearance appearance;
  for (const Detection& d : detections) *appearance.add_detections() = d;
  return appearance;
}

TEST(AppearanceUtilsTest, QuestionsAboutTheDetections) {
  Detection person;
  person.mutable_person_detection();
  Detection gesture;
  gesture.mutable_gesture_detection();
  struct Case {
    std::vector<Detection> detections;
    bool human, embedding, has_confidence;
    double confidence;
  };
  // In the last case the confidence sits on the first face, which has no signature, and the
  // signature sits on the second face; the answer is the first face's 0.4, not the 0.8 of the
  // second.
  for (const Case& c : {
           Case{{}, false, false, false, 0},
           Case{{gesture}, false, false, false, 0},
           Case{{person}, true, false, false, 0},
           Case{{gesture, Face(false, 0.4), Face(true, 0.8)}, true, true, true,
                0.4},
       }) {
    const Appearance appearance = AppearanceOf(c.detections);
    EXPECT_EQ(IsHumanAppearance(appearance), c.human);
    EXPECT_EQ(DoesAppearanceHaveEmbedding(appearance), c.embedding);
    // Reused for the UNARY_EMBEDDING query below; Face never sets that source, so that query must
    // return false in every case.
    double confidence = -1;
    EXPECT_EQ(GetEmbeddingConfidence(appearance,
                                     EmbeddingConfidence::DISTILLED_NORM,
                                     &confidence),
              c.has_confidence);
    if (c.has_confidence) EXPECT_DOUBLE_EQ(confidence, c.confidence);
    EXPECT_FALSE(GetEmbeddingConfidence(
        appearance, EmbeddingConfidence::UNARY_EMBEDDING, &confidence));
  }
}

// Beliefs are floats, so the scores below are compared with EXPECT_FLOAT_EQ rather than exact
// equality.
CrfNode NodeOf(const std::vector<float>& beliefs,
               const std::vector<std::string>& object_ids) {
  CrfNode node;
  for (float b : beliefs) node.add_beliefs(b);
  for (const std::string& id : object_ids) node.add_object_ids(id);
  return node;
}

TEST(AddAssociationsFromCrfNodeTest, AddsThenAveragesTheIdentityBeliefs) {
  Appearance appearance = AppearanceOf({Face(true)});
  // Three states give two associations, ids 4 and 9, each seen once; the trailing "-1" state is
  // not stored.
  ASSERT_TRUE(AddAssociationsFromCrfNode(NodeOf({0.5, 0.3, 0.2}, {"4", "9", "-1"}),
                                         &appearance)
                  .ok());
  ASSERT_EQ(appearance.potential_human_associations_size(), 2);
  EXPECT_EQ(appearance.potential_human_associations(0).human_id(), 4);
  EXPECT_FLOAT_EQ(appearance.potential_human_associations(0).association_score(),
                  0.5);
  EXPECT_EQ(appearance.potential_human_associations(1).human_id(), 9);
  EXPECT_EQ(appearance.potential_human_associations(1).num_associations_seen(),
            1);

  // Same identities in the same order: the means become (0.5+0.1)/2 = 0.3 and (0.3+0.7)/2 = 0.5,
  // and each count becomes two.
  ASSERT_TRUE(AddAssociationsFromCrfNode(NodeOf({0.1, 0.7, 0.2}, {"4", "9", "-1"}),
                                         &appearance)
                  .ok());
  EXPECT_FLOAT_EQ(appearance.potential_human_associations(0).association_score(),
                  0.3);
  EXPECT_FLOAT_EQ(appearance.potential_human_associations(1).association_score(),
                  0.5);
  EXPECT_EQ(appearance.potential_human_associations(1).num_associations_seen(),
            2);
}

// A gesture-only appearance exits before anything is added, and a one-state node has no identities
// to add.
TEST(AddAssociationsFromCrfNodeTest, NothingForNonHumansOrOneState) {
  Detection gesture;
  gesture.mutable_gesture_detection();
  Appearance not_human = AppearanceOf({gesture});
  ASSERT_TRUE(
      AddAssociationsFromCrfNode(NodeOf({0.5, 0.5}, {"4", "-1"}), &not_human)
          .ok());
  Appearance human = AppearanceOf({Face(false)});
  ASSERT_TRUE(AddAssociationsFromCrfNode(NodeOf({1.0}, {"-1"}), &human).ok());
  EXPECT_TRUE(not_human.potential_human_associations().empty());
  EXPECT_TRUE(human.potential_human_associations().empty());
}

TEST(AddAssociationsFromCrfNodeTest, InconsistentNodesAreErrors) {
  // Holds associations for ids 4 and 9, so it serves the two cases that need existing
  // associations.
  Appearance seen = AppearanceOf({Face(true)});
  ASSERT_TRUE(
      AddAssociationsFromCrfNode(NodeOf({0.5, 0.3, 0.2}, {"4", "9", "-1"}), &seen)
          .ok());
  struct Case {
    CrfNode node;
    Appearance appearance;
    const char* check;
  };
  for (const Case& c : {
           // Cases follow the order of the checks: two beliefs but one id; an empty id that
           // SimpleAtoi rejects; one identity against two stored associations; 8 where 9 is stored
           // at position 1.
           Case{NodeOf({0.5, 0.5}, {"4"}), AppearanceOf({Face(true)}),
                "node.beliefs_size() == node.object_ids_size()"},
           Case{NodeOf({0.5, 0.5}, {"", "-1"}), AppearanceOf({Face(true)}),
                "absl::SimpleAtoi(node.object_ids(j), &human_id)"},
           Case{NodeOf({0.5, 0.5}, {"4", "-1"}), seen,
                "appearance->potential_human_associations_size() == "
                "node.beliefs_size() - 1"},
           Case{NodeOf({0.5, 0.3, 0.2}, {"4", "8", "-1"}), seen,
                "absl::StrCat(human_association->human_id()) == "
                "node.object_ids(j)"},
       }) {
    // Copied because the cases are const and the call mutates its appearance.
    Appearance appearance = c.appearance;
    absl::Status status = AddAssociationsFromCrfNode(c.node, &appearance);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.check;
    // The message carries the checked expression's text, so rewording a check in the function
    // breaks these matches.
    EXPECT_THAT(status.message(), HasSubstr(c.check));
  }
}

}  // namespace
}  // namespace quillon
