/*
 * Checks the barrier policy through InputPolicyHarness, where each invocation is written "@t: "
 * followed by one value per input.
 */
#include "korvel/framework/stream_handler/barrier_input_stream_handler.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/stream_handler/input_policy_harness.h"

namespace korvel {
namespace {

using ::korvel::testing::ExpectPolicyTable;
using ::korvel::testing::InputPolicyHarness;
using ::korvel::testing::PolicyCase;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(BarrierInputStreamHandlerTest, Table) {
  const std::vector<PolicyCase> cases = {
      {"oldest packet of each input, at the lowest head",
       [](InputPolicyHarness& h) {
         h.Add(0, 10);
         h.Add(0, 11);
         // Input 1's head at 3 is the lowest, so the run is at 3 and takes 10 from input 0; 11
         // stays queued.
         h.Add(1, 3);
       },
       {"@3: 10 3"}},
      {"waits while an input is empty",
       [](InputPolicyHarness& h) { h.Add(0, 10); }, {}},
      {"timestamps need not line up or increase",
       [](InputPolicyHarness& h) {
         h.Add(0, 9);
         h.Add(0, 5);
         h.Add(1, 100);
         h.Add(1, 50);
       },
       {"@9: 9 100", "@5: 5 50"}},
      {"a finished input closes the node despite queued packets",
       [](InputPolicyHarness& h) {
         h.Add(1, 4);
         // Input 0 is finished while input 1 still holds 4, and closing wins.
         h.Close(0);
       },
       {"close"}},
  };
  ExpectPolicyTable("BarrierInputStreamHandler", 2, cases);
}

TEST(BarrierInputStreamHandlerTest, FallingTimestampMovesTheBoundDown) {
  InputPolicyHarness h("BarrierInputStreamHandler", 1);
  h.Add(0, 9);
  h.Add(0, 5);
  EXPECT_THAT(h.errors(), IsEmpty());
  EXPECT_THAT(h.Run(), ElementsAre("@9: 9", "@5: 5"));
  bool empty = false;
  // After popping 5 the bound is 6, below the earlier head 9, since falling timestamps are
  // accepted.
  EXPECT_EQ(h.manager(0).MinTimestampOrBound(&empty), Timestamp(6));
  EXPECT_TRUE(empty);
}

TEST(BarrierInputStreamHandlerTest, LeftoverPacketWaitsForItsPartner) {
  InputPolicyHarness h("BarrierInputStreamHandler", 2);
  h.Add(0, 10);
  h.Add(0, 11);
  h.Add(1, 3);
  EXPECT_THAT(h.Run(), ElementsAre("@3: 10 3"));
  EXPECT_EQ(h.last_bound(), Timestamp(4));
  // 2 lies below the bound 4 yet is accepted, and it pairs with the leftover 11.
  h.Add(1, 2);
  EXPECT_THAT(h.Run(), ElementsAre("@2: 11 2"));
}

}  // namespace
}  // namespace korvel
