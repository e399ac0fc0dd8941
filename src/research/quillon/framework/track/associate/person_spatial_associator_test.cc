/*
 * Tests PersonSpatialAssociator with the default config: identical, anchored, moving, shrunken and
 * distant person boxes. The expected pairs follow default location and size weights of 0.8 each,
 * decay over time, and a distance cutoff that drops the size cue. It also checks that provenance
 * does not reduce the weight.
 */
#include "research/quillon/framework/track/associate/person_spatial_associator.h"

#include <cmath>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Box;
using ::quillon::testing::PersonAt;
using ::testing::DoubleNear;
using ::testing::Pair;

TEST(PersonSpatialAssociatorTest, LocationAndSizeCuesWithoutDownWeighting) {
  DetectionAssociatorConfig entry;
  entry.mutable_person_spatial_associator_config();
  const auto associator = *PersonSpatialAssociator::Create(entry);
  const Detection person = PersonAt(0, Box(0, 0, 39, 79));
  Detection anchor = person;
  anchor.mutable_provenance()->set_detection_source_type(
      Detection::Provenance::TRACKING_ANCHOR);
  // Moving 40 pixels per second for 0.5 s lands on the first box.
  Detection moving = PersonAt(500'000, Box(-20, 0, 19, 79));
  moving.mutable_speed()->set_x(40);
  const double decay = std::exp(-2.5);
  struct Case {
    const char* name;
    Detection other;
    double weight;
    double weighted_score;
  };
  // Location and size weigh 0.8 each, 1.6 together. A 20 x 40 box at the same centre has a quarter
  // of the area and scores 0.5 on size. 120 px is 3 widths, past the cutoff, so only location
  // weighs in, near zero.
  const Case cases[] = {
      {"same box", person, 1.6, 1.6},
      {"tracking anchor", anchor, 1.6, 1.6},
      {"moving onto the box", moving, 1.6 * decay, 1.6 * decay},
      {"half the size, same centre", PersonAt(0, Box(10, 20, 29, 59)), 1.6,
       0.8 + 0.8 * 0.5},
      {"3 widths apart", PersonAt(0, Box(120, 0, 159, 79)), 0.8,
       0.8 / (1 + std::exp(25))},
  };
  for (const Case& c : cases) {
    const auto answer = associator->Associate(person, c.other);
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.status();
    EXPECT_THAT(*answer, Pair(DoubleNear(c.weight, 1e-12),
                              DoubleNear(c.weighted_score, 1e-12)))
        << c.name;
  }
}

}  // namespace
}  // namespace quillon
