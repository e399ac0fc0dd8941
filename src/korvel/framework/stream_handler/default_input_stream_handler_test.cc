/*
 * Checks the all-inputs-together policy through InputPolicyHarness: a table of feeds with expected
 * invocations and final bound, close scheduling, runs on bound changes alone, batching, and
 * validation of batch options. In the expected strings an input without a packet at the run's
 * timestamp appears in parentheses, as "(14)" for an input whose bound is 15.
 */
#include "korvel/framework/stream_handler/default_input_stream_handler.h"

#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/stream_handler/default_input_stream_handler.pb.h"
#include "korvel/framework/stream_handler/input_policy_harness.h"

namespace korvel {
namespace {

using ::korvel::testing::InputPolicyHarness;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One table row: invocations is what Run returns after feed, and bound_after is the harness's
// last_bound afterwards.
struct Case {
  std::string name;
  int num_inputs;
  std::function<void(InputPolicyHarness&)> feed;
  std::vector<std::string> invocations;
  Timestamp bound_after;
};

TEST(DefaultInputStreamHandlerTest, Table) {
  const Case cases[] = {
      {"packet below the other input's bound runs alone", 2,
       [](InputPolicyHarness& h) {
         h.Add(0, 10);
         h.Add(0, 20);
         // Input 1 can bring nothing below 15, so 10 runs with input 1 empty; 20 waits because
         // input 1 may still send 20.
         h.Bound(1, 15);
       },
       {"@10: 10 (14)"}, Timestamp(15)},
      {"equal timestamps run together", 2,
       [](InputPolicyHarness& h) {
         h.Add(0, 7);
         h.Add(1, 7);
       },
       {"@7: 7 7"}, Timestamp(8)},
      {"waits for an input that may still bring the timestamp", 2,
       [](InputPolicyHarness& h) { h.Add(0, 7); }, {}, Timestamp::PreStream()},
      {"a bound past the packet releases it", 2,
       [](InputPolicyHarness& h) {
         h.Add(0, 7);
         // Input 1's packet at 9 shows it has nothing at 7, so 7 runs with input 1 empty while 9
         // waits for input 0.
         h.Add(1, 9);
       },
       {"@7: 7 (8)"}, Timestamp(8)},
      {"each timestamp runs once in order", 1,
       [](InputPolicyHarness& h) {
         h.Add(0, 1);
         h.Add(0, 2);
         // Each queued timestamp gets its own invocation, in order, leaving the bound at 4.
         h.Add(0, 3);
       },
       {"@1: 1", "@2: 2", "@3: 3"}, Timestamp(4)},
      {"closed and empty inputs close the node", 2,
       [](InputPolicyHarness& h) {
         h.Close(0);
         h.Close(1);
       },
       {"close"}, Timestamp::Unset()},
      {"queued packets run before the close", 2,
       [](InputPolicyHarness& h) {
         h.Add(0, 5);
         h.Close(0);
         h.Close(1);
       },
       {"@5: 5! (Timestamp::Max())!", "close"}, Timestamp::Unset()},
  };
  for (const Case& c : cases) {
    InputPolicyHarness h("DefaultInputStreamHandler", c.num_inputs);
    c.feed(h);
    EXPECT_EQ(h.Run(), c.invocations) << c.name;
    EXPECT_EQ(h.last_bound(), c.bound_after) << c.name;
    EXPECT_THAT(h.errors(), IsEmpty()) << c.name;
  }
}

TEST(DefaultInputStreamHandlerTest, CloseIsScheduledOnce) {
  InputPolicyHarness h("DefaultInputStreamHandler", 1);
  h.Close(0);
  // After the close has been scheduled, another Run schedules nothing.
  EXPECT_THAT(h.Run(), ElementsAre("close"));
  EXPECT_THAT(h.Run(), IsEmpty());
}

TEST(DefaultInputStreamHandlerTest, ProcessTimestampBoundsRunsOnSettledBound) {
  // With process_timestamp_bounds a bound change alone schedules a run at bound minus one with an
  // empty input, and an unchanged bound schedules none.
  InputPolicyHarness h("DefaultInputStreamHandler", 1, {}, false,
                       /*process_timestamp_bounds=*/true);
  h.Bound(0, 10);
  EXPECT_THAT(h.Run(), ElementsAre("@9: (9)"));
  h.Bound(0, 20);
  EXPECT_THAT(h.Run(), ElementsAre("@19: (19)"));
  EXPECT_THAT(h.Run(), IsEmpty());
  h.Add(0, 25);
  EXPECT_THAT(h.Run(), ElementsAre("@25: 25"));
}

ostrel::OstrelOptions BatchOptions(int batch_size) {
  ostrel::OstrelOptions options;
  options.MutableExtension(ostrel::DefaultInputStreamHandlerOptions::ext)
      ->set_batch_size(batch_size);
  return options;
}

TEST(DefaultInputStreamHandlerTest, BatchCollectsTimestampsInOneContext) {
  // Batch size 3: two queued timestamps schedule nothing and last_bound stays 1; the third yields
  // one context whose completion runs all three timestamps.
  InputPolicyHarness h("DefaultInputStreamHandler", 1, BatchOptions(3));
  h.Add(0, 1);
  h.Add(0, 2);
  EXPECT_THAT(h.Schedule(5), IsEmpty());
  EXPECT_EQ(h.last_bound(), Timestamp(1));
  h.Add(0, 3);
  std::vector<CalculatorContext*> scheduled = h.Schedule(5);
  ASSERT_EQ(scheduled.size(), 1);
  std::vector<std::string> done;
  h.Complete(scheduled[0], &done);
  EXPECT_THAT(done, ElementsAre("@1: 1", "@2: 2", "@3: 3"));
}

TEST(DefaultInputStreamHandlerTest, BatchSizeChecks) {
  struct BatchCase {
    bool has_options;
    int batch_size;
    bool parallel;
    std::string error;
  };
  CalculatorContextManager context_manager;
  // No options or a batch of 1 is accepted even in parallel, a batch of 4 without parallel is
  // accepted, and 0 or a batch above 1 with parallel fails with kInvalidArgument.
  for (const BatchCase& c : std::vector<BatchCase>{
           {false, 0, true, ""},
           {true, 1, true, ""},
           {true, 4, false, ""},
           {true, 0, false, "Batch size has to be greater than or equal to 1."},
           {true, 2, true,
            "Batching cannot be combined with parallel execution."}}) {
    auto handler = InputStreamHandlerRegistry::CreateByName(
        "DefaultInputStreamHandler", tool::CreateTagMap(1).value(),
        &context_manager,
        c.has_options ? BatchOptions(c.batch_size) : ostrel::OstrelOptions(),
        c.parallel);
    if (c.error.empty()) {
      EXPECT_TRUE(handler.ok()) << c.batch_size << ": " << handler.status();
    } else {
      EXPECT_EQ(handler.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(handler.status().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace korvel
