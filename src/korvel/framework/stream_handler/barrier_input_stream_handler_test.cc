#include "korvel/framework/stream_handler/barrier_input_stream_handler.h"

#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/stream_handler/input_policy_harness.h"

namespace korvel {
namespace {

using ::korvel::testing::InputPolicyHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Case {
  std::string name;
  std::function<void(InputPolicyHarness&)> feed;
  std::vector<std::string> invocations;
};

TEST(BarrierInputStreamHandlerTest, Table) {
  const Case cases[] = {
      {"oldest packet of each input, at the lowest head",
       [](InputPolicyHarness& h) {
         h.Add(0, 10);
         h.Add(0, 11);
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
         h.Close(0);
       },
       {"close"}},
  };
  for (const Case& c : cases) {
    InputPolicyHarness h("BarrierInputStreamHandler", 2);
    c.feed(h);
    EXPECT_EQ(h.Run(), c.invocations) << c.name;
    EXPECT_THAT(h.errors(), IsEmpty()) << c.name;
  }
}

TEST(BarrierInputStreamHandlerTest, FallingTimestampMovesTheBoundDown) {
  InputPolicyHarness h("BarrierInputStreamHandler", 1);
  h.Add(0, 9);
  h.Add(0, 5);
  EXPECT_THAT(h.errors(), IsEmpty());
  EXPECT_THAT(h.Run(), ElementsAre("@9: 9", "@5: 5"));
  bool empty = false;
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
  h.Add(1, 2);
  EXPECT_THAT(h.Run(), ElementsAre("@2: 11 2"));
}

}  // namespace
}  // namespace korvel
