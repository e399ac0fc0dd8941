/*
 * Tests AssociateHandsWithPersonWrist on small frames built by helpers. PersonWithWrists makes a
 * person detection with given wrist keypoints and image height. Hand makes a 20-by-20
 * AMBIGUOUS_HAND box around a point. Unmatched and Associated wrap a person in either kind of
 * result. AddedHands reads back the hand labels appended after each person. Every test uses a
 * default HandAssociationConfig, so the cut-offs checked here are those of its defaults.
 */
#include "research/quillon/framework/track/hand_association.h"

#include <vector>

#include "gtest/gtest.h"

namespace quillon {
namespace {

using PoseLandmark = PersonDetection::PersonLandmark;
using Type = PoseLandmark::LandmarkType;

// Each tuple is (type, x, y, confidence). The image height defaults to 480.
Detection PersonWithWrists(
    std::vector<std::tuple<Type, float, float, double>> wrists,
    int image_height = 480) {
  Detection d;
  // Sets the person detection even with no wrists, so the detection counts as a person and not as
  // a hand.
  d.mutable_person_detection();
  d.mutable_image_params()->set_image_height(image_height);
  for (const auto& [type, x, y, confidence] : wrists) {
    auto* landmark = d.mutable_person_detection()->add_landmarks();
    landmark->set_type(type);
    landmark->mutable_center()->set_x(x);
    landmark->mutable_center()->set_y(y);
    landmark->set_confidence(confidence);
  }
  return d;
}

// The box spans x±10 and y±10, so its centre, the point used when there is no palm landmark, is
// exactly (x, y).
Detection Hand(int x, int y) {
  Detection d;
  BodyPartDetection* hand = d.mutable_body_part_detection();
  hand->set_body_part_type(AMBIGUOUS_HAND);
  hand->mutable_bounding_box()->set_x_min(x - 10);
  hand->mutable_bounding_box()->set_x_max(x + 10);
  hand->mutable_bounding_box()->set_y_min(y - 10);
  hand->mutable_bounding_box()->set_y_max(y + 10);
  return d;
}

AssociatorResult Unmatched(const Detection& person) {
  AssociatorResult result;
  *result.mutable_unmatched_appearance()
       ->mutable_appearance()
       ->add_detections() = person;
  return result;
}

AssociatorResult Associated(const Detection& person) {
  AssociatorResult result;
  // Sets the association so the result takes that branch; the id itself is never checked.
  result.mutable_association()->set_track_id(1);
  *result.mutable_association()->mutable_appearance()->add_detections() = person;
  return result;
}

// The body part types added to each result's appearance after its person.
std::vector<std::vector<int>> AddedHands(
    const std::vector<AssociatorResult>& results) {
  std::vector<std::vector<int>> hands;
  for (const AssociatorResult& result : results) {
    // A result with neither appearance would read the default unmatched appearance, which is
    // empty; every test that calls this helper fills one of the two.
    const Appearance& appearance = result.has_association()
                                       ? result.association().appearance()
                                       : result.unmatched_appearance().appearance();
    std::vector<int>& types = hands.emplace_back();
    for (const Detection& d : appearance.detections()) {
      // Persons carry no body part detection, so only appended hands are listed.
      if (d.has_body_part_detection()) {
        types.push_back(d.body_part_detection().body_part_type());
      }
    }
  }
  return hands;
}

// The hand at (200, 200) is 100 from a's wrist and 120 from b's, so it goes to a, labelled
// LEFT_HAND after that wrist. The person detections in the list are not hands and add no column.
TEST(HandAssociationTest, HandGoesToTheNearestWrist) {
  const Detection a = PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 200, 0.9}});
  const Detection b = PersonWithWrists({{PoseLandmark::RIGHT_WRIST, 320, 200, 0.9}});
  std::vector<AssociatorResult> results = {Associated(a), Unmatched(b)};
  ASSERT_TRUE(AssociateHandsWithPersonWrist({a, b, Hand(200, 200)},
                                            HandAssociationConfig(), &results)
                  .ok());
  EXPECT_EQ(AddedHands(results),
            (std::vector<std::vector<int>>{{LEFT_HAND}, {}}));
}

// Each hand is about 14 pixels from one wrist. The matching ignores the order in which the hands
// are listed. The hands are appended in wrist-row order, left wrist first, so LEFT_HAND comes
// first even though the right hand was listed first.
TEST(HandAssociationTest, TwoWristsTakeTwoHands) {
  const Detection a = PersonWithWrists(
      {{PoseLandmark::LEFT_WRIST, 100, 200, 0.9}, {PoseLandmark::RIGHT_WRIST, 300, 200, 0.9}});
  std::vector<AssociatorResult> results = {Unmatched(a)};
  ASSERT_TRUE(AssociateHandsWithPersonWrist(
                  {a, Hand(290, 210), Hand(110, 190)}, HandAssociationConfig(),
                  &results)
                  .ok());
  EXPECT_EQ(AddedHands(results),
            (std::vector<std::vector<int>>{{LEFT_HAND, RIGHT_HAND}}));
}

// Each case puts one left wrist and one hand at the wrist's height, then varies one thing: the
// confidence, the gap to the image bottom, the image height, or the horizontal distance. The pairs
// straddle the boundaries. Confidence 0.45 is kept and 0.4499 is dropped. A gap of 15 is dropped
// and 15.1 is kept. A distance of 249 is kept and 250 is dropped. Height 0 makes every wrist
// ineligible.
TEST(HandAssociationTest, Eligibility) {
  struct Case {
    const char* name;
    Detection person;
    int hand_x;
    bool kept;
  };
  const Case cases[] = {
      {"confidence exactly 0.45",
       PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 200, 0.45}}), 100, true},
      {"confidence 0.4499",
       PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 200, 0.4499}}), 100, false},
      {"15 above the bottom",
       PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 465, 0.9}}), 100, false},
      {"15.1 above the bottom",
       PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 464.9f, 0.9}}), 100, true},
      {"no image size",
       PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 200, 0.9}}, 0), 100, false},
      {"249 away", PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 200, 0.9}}), 349,
       true},
      {"250 away", PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 200, 0.9}}), 350,
       false},
  };
  for (const Case& c : cases) {
    std::vector<AssociatorResult> results = {Unmatched(c.person)};
    // Truncated to int, so the wrist at 464.9 gets a hand at y = 464, 0.9 away, well inside the
    // distance limit.
    const int y = static_cast<int>(c.person.person_detection().landmarks(0)
                                       .center().y());
    ASSERT_TRUE(AssociateHandsWithPersonWrist({c.person, Hand(c.hand_x, y)},
                                              HandAssociationConfig(), &results)
                    .ok());
    EXPECT_EQ(AddedHands(results)[0].size(), c.kept ? 1u : 0u) << c.name;
  }
}

// The box centre is 500 pixels away, beyond the 250 that the previous test rejects. The palm
// landmark is 10 pixels away, so keeping the hand shows the landmark is preferred.
TEST(HandAssociationTest, PalmWristCentreIsTheHandsPoint) {
  const Detection a = PersonWithWrists({{PoseLandmark::LEFT_WRIST, 100, 200, 0.9}});
  Detection hand = Hand(600, 200);  // box far away
  Landmark* palm = hand.mutable_body_part_detection()->add_landmarks();
  palm->set_type(Landmark::PALM_WRIST_CENTER);
  palm->mutable_center()->set_x(110);
  palm->mutable_center()->set_y(200);
  std::vector<AssociatorResult> results = {Unmatched(a)};
  ASSERT_TRUE(
      AssociateHandsWithPersonWrist({a, hand}, HandAssociationConfig(), &results)
          .ok());
  EXPECT_EQ(AddedHands(results)[0].size(), 1u);
}

// A result holding only an unmatched track has no appearance and so adds no wrist row. With no
// rows the function returns before assigning anything, and the result's text is unchanged.
TEST(HandAssociationTest, UnmatchedTracksHoldNoWrists) {
  std::vector<AssociatorResult> results(1);
  results[0].mutable_unmatched_track()->set_track_id(3);
  const std::vector<AssociatorResult> before = results;
  ASSERT_TRUE(AssociateHandsWithPersonWrist({Hand(1, 1)}, HandAssociationConfig(),
                                            &results)
                  .ok());
  EXPECT_EQ(results[0].DebugString(), before[0].DebugString());
}

}  // namespace
}  // namespace quillon
