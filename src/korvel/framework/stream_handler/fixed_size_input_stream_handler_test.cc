/*
 * Checks the fixed-size input policy through a harness that feeds packets and bounds into a node's
 * inputs and records each invocation as a string. A table of cases builds options with
 * FixedSizeOptions, feeds two inputs, checks the queue sizes left after feeding, then compares the
 * invocations returned by Run. Separate tests cover one input that keeps receiving packets, a
 * second run starting at a lower timestamp, and the registry refusing sizes below 1.
 */
#include "korvel/framework/stream_handler/fixed_size_input_stream_handler.h"

#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/stream_handler/fixed_size_input_stream_handler.pb.h"
#include "korvel/framework/stream_handler/input_policy_harness.h"

namespace korvel {
namespace {

using ::korvel::testing::InputPolicyHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds policy options carrying the handler's extension, so one call sets the trigger size, the
// target size and the fixed-min-size flag together.
ostrel::OstrelOptions FixedSizeOptions(int trigger, int target,
                                       bool fixed_min_size) {
  ostrel::OstrelOptions options;
  auto* ext =
      options.MutableExtension(ostrel::FixedSizeInputStreamHandlerOptions::ext);
  ext->set_trigger_queue_size(trigger);
  ext->set_target_queue_size(target);
  ext->set_fixed_min_size(fixed_min_size);
  return options;
}

// One table row: feed drives the harness, queue_sizes holds the expected queue lengths of inputs 0
// and 1 after feeding and before any run, and invocations holds the strings Run must return.
struct Case {
  std::string name;
  ostrel::OstrelOptions options;
  std::function<void(InputPolicyHarness&)> feed;
  std::vector<int> queue_sizes;
  std::vector<std::string> invocations;
};

TEST(FixedSizeInputStreamHandlerTest, Table) {
  const Case cases[] = {
      {"default options keep only the newest packet", {},
       [](InputPolicyHarness& h) {
         // Input 0 holds three packets at once; with default options only 30 remains, and the
         // bound on input 1 lets the invocation at 30 happen.
         h.Add(0, 10);
         h.Add(0, 20);
         h.Add(0, 30);
         h.Bound(1, 31);
       },
       {1, 0}, {"@30: 30 (30)"}},
      {"an input that reaches the trigger drops the other's older packets",
       {},
       [](InputPolicyHarness& h) {
         // Afterwards each input holds one packet, at 20, so the packet at 10 on input 0 is gone
         // before any run.
         h.Add(0, 10);
         h.Add(0, 20);
         h.Add(1, 20);
       },
       {1, 1}, {"@20: 20 20"}},
      {"below the trigger nothing is dropped", FixedSizeOptions(3, 1, false),
       [](InputPolicyHarness& h) {
         // With a trigger of 3, two packets per input never reach it, so both timestamps run.
         h.Add(0, 10);
         h.Add(0, 20);
         h.Add(1, 10);
         h.Add(1, 20);
       },
       {2, 2}, {"@10: 10 10", "@20: 20 20"}},
      {"target size keeps several newest packets",
       FixedSizeOptions(3, 2, false),
       [](InputPolicyHarness& h) {
         // The third packet reaches the trigger of 3 and the queue is cut to the target of 2,
         // leaving 20 and 30; closing input 1 lets both run.
         h.Add(0, 10);
         h.Add(0, 20);
         h.Add(0, 30);
         h.Close(1);
       },
       {2, 0},
       {"@20: 20 (Timestamp::Max())!", "@30: 30 (Timestamp::Max())!"}},
      {"fixed min size waits for every input to reach the trigger",
       FixedSizeOptions(2, 1, true),
       [](InputPolicyHarness& h) {
         // Input 0 has reached the trigger of 2 but input 1 has not, so with fixed_min_size
         // nothing is dropped and only the oldest timestamp, 5, runs.
         h.Add(0, 10);
         h.Add(0, 20);
         h.Add(0, 30);
         h.Add(1, 5);
       },
       {3, 1}, {"@5: (9) 5"}},
      {"fixed min size trims all inputs to a common timestamp; the other "
       "input's bound holds back the newer packet",
       FixedSizeOptions(2, 1, true),
       [](InputPolicyHarness& h) {
         // Once input 1 also holds two packets every input is cut to one: input 1 keeps 25 and
         // input 0 keeps 30, which cannot run yet because of input 1's bound.
         h.Add(0, 10);
         h.Add(0, 20);
         h.Add(0, 30);
         h.Add(1, 5);
         h.Add(1, 25);
       },
       {1, 1}, {"@25: (29) 25"}},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh two-input harness, so nothing carries over between rows.
    InputPolicyHarness h("FixedSizeInputStreamHandler", 2, c.options);
    c.feed(h);
    EXPECT_EQ(h.manager(0).QueueSize(), c.queue_sizes[0]) << c.name;
    EXPECT_EQ(h.manager(1).QueueSize(), c.queue_sizes[1]) << c.name;
    EXPECT_EQ(h.Run(), c.invocations) << c.name;
    EXPECT_THAT(h.errors(), IsEmpty()) << c.name;
  }
}

TEST(FixedSizeInputStreamHandlerTest, KeepsUpWhilePacketsKeepArriving) {
  InputPolicyHarness h("FixedSizeInputStreamHandler", 1);
  std::vector<std::string> all;
  // Running after every third packet shows that each run sees only the newest of the three, the
  // two older ones having been dropped as they queued.
  for (int64_t t = 1; t <= 9; ++t) {
    h.Add(0, t);
    if (t % 3 == 0) {
      for (const std::string& run : h.Run()) all.push_back(run);
    }
  }
  EXPECT_THAT(all, ElementsAre("@3: 3", "@6: 6", "@9: 9"));
}

TEST(FixedSizeInputStreamHandlerTest, NewRunMayStartLowerAgain) {
  InputPolicyHarness h("FixedSizeInputStreamHandler", 1);
  h.Add(0, 10);
  h.Add(0, 20);
  h.Add(0, 30);
  EXPECT_THAT(h.Run(), ElementsAre("@30: 30"));
  // PrepareForRun forgets the kept timestamp, so a packet at 1 is accepted after the run that
  // ended at 30.
  h.PrepareForRun();
  h.Add(0, 1);
  EXPECT_THAT(h.Run(), ElementsAre("@1: 1"));
}

TEST(FixedSizeInputStreamHandlerTest, SizesBelowOneAreRejected) {
  CalculatorContextManager context_manager;
  struct SizeCase {
    int trigger;
    int target;
    bool accepted;
  };
  // A trigger or target of 0 or less is refused with kInvalidArgument; sizes of 1 and more are
  // accepted.
  for (const SizeCase& c : {SizeCase{0, 1, false}, SizeCase{2, 0, false},
                            SizeCase{2, -1, false}, SizeCase{1, 1, true},
                            SizeCase{3, 2, true}}) {
    auto handler = InputStreamHandlerRegistry::CreateByName(
        "FixedSizeInputStreamHandler", tool::CreateTagMap(1).value(),
        &context_manager, FixedSizeOptions(c.trigger, c.target, false), false);
    EXPECT_EQ(handler.ok(), c.accepted) << c.trigger << " " << c.target;
    if (!c.accepted) {
      EXPECT_EQ(handler.status().code(), absl::StatusCode::kInvalidArgument);
    }
  }
}

}  // namespace
}  // namespace korvel
