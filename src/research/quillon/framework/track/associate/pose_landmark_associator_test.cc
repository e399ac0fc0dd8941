#include "research/quillon/framework/track/associate/pose_landmark_associator.h"

#include <cmath>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::PersonAt;

TEST(PoseLandmarkAssociatorTest, TheBetterOfStillAndMovedPoseCounts) {
  DetectionAssociatorConfig entry;
  entry.mutable_pose_landmark_associator_config();
  const auto associator = *PoseLandmarkAssociator::Create(entry);
  // 0.1 s apart; the second person stands 100 pixels to the left.
  const Detection person =
      PersonAt(100'000, Box(200, 0, 299, 199), 0.9, /*posed=*/true);
  Detection other = PersonAt(0, Box(100, 0, 199, 199), 0.9, /*posed=*/true);
  const double weight = 0.05 * std::exp(-5);

  const auto apart = associator->Associate(person, other);
  ASSERT_TRUE(apart.ok()) << apart.status();
  EXPECT_NEAR(apart->first, weight, 1e-15);
  EXPECT_LT(apart->second / apart->first, 0.01);

  // Walking right at 1000 pixels per second (not rounded: 99.6 pixels).
  other.mutable_speed()->set_x(996);
  const auto moved = associator->Associate(person, other);
  ASSERT_TRUE(moved.ok());
  EXPECT_NEAR(moved->first, weight, 1e-15);
  EXPECT_NEAR(moved->second / moved->first,
              std::sqrt(17 / (1 + std::exp(0.4 - 25)) / 17), 1e-6);

  // Still: the moved pose walks away and the still one counts.
  const auto still = associator->Associate(person, person);
  ASSERT_TRUE(still.ok());
  EXPECT_NEAR(still->second / still->first, 1, 1e-9);
}

}  // namespace
}  // namespace quillon
