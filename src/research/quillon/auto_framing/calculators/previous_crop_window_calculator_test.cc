/*
 * Checks both behaviours of the calculator through a one-node graph: an empty Rect is emitted at
 * the minimum timestamp before any input, and each input packet is then forwarded with its own
 * timestamp and payload. Each test starts a fresh TestGraph from kConfig, adds packets to "crop"
 * and reads everything emitted on "previous".
 */
#include <vector>

#include "gtest/gtest.h"
#include "korvel/framework/packet.h"
#include "research/quillon/auto_framing/calculators/testing/test_graph.h"
#include "research/quillon/proto/primitives.pb.h"

namespace quillon {
namespace {

using ::korvel::MakePacket;
using ::korvel::Timestamp;

// The graph's "crop" input feeds the node straight through to the graph output "previous".
constexpr char kConfig[] = R"pb(
  input_stream: "crop"
  output_stream: "previous"
  node {
    calculator: "quillon.PreviousCropWindowCalculator"
    input_stream: "crop"
    output_stream: "previous"
  }
)pb";

TEST(PreviousCropWindowCalculatorTest, PrimesWithAnEmptyRectangleAtTheMinimum) {
  testing::TestGraph graph;
  ASSERT_TRUE(graph.Start(kConfig).ok());
  // Added at open, before any input.
  ASSERT_TRUE(graph.Add("crop", MakePacket<Rect>(Rect()).At(Timestamp(5))).ok());
  const std::vector<korvel::Packet> out = graph.Output("previous");
  // Adding a packet at 5 makes the graph run, so the primed packet precedes it at index 0.
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out[0].Timestamp(), Timestamp::Min());
  const Rect& primed = out[0].Get<Rect>();
  // An empty Rect has none of its four bounds set.
  EXPECT_FALSE(primed.has_x_min() || primed.has_x_max() || primed.has_y_min() ||
               primed.has_y_max());
}

TEST(PreviousCropWindowCalculatorTest, ForwardsTheSamePacket) {
  testing::TestGraph graph;
  ASSERT_TRUE(graph.Start(kConfig).ok());
  Rect crop;
  crop.set_x_min(10);
  crop.set_x_max(649);
  const korvel::Packet first = MakePacket<Rect>(crop).At(Timestamp(100));
  const korvel::Packet second = MakePacket<Rect>(crop).At(Timestamp(200));
  ASSERT_TRUE(graph.Add("crop", first).ok());
  ASSERT_TRUE(graph.Add("crop", second).ok());
  const std::vector<korvel::Packet> out = graph.Output("previous");
  // One primed packet plus the two forwarded ones, in timestamp order.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].Timestamp(), Timestamp(100));
  EXPECT_EQ(out[2].Timestamp(), Timestamp(200));
  // The payload is shared, not copied.
  EXPECT_EQ(&out[1].Get<Rect>(), &first.Get<Rect>());
  EXPECT_EQ(&out[2].Get<Rect>(), &second.Get<Rect>());
}

}  // namespace
}  // namespace quillon
