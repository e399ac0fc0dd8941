/*
 * Builds a one-node graph around PacketClonerCalculator, feeds packets into data inputs a and b
 * and the tick, and records each output's packets and bare bound moves through observers. The
 * cases cover bound-only ticks before data, reuse of the latest data, the two hold options, data
 * and tick sharing a timestamp, and configurations rejected at Initialize.
 */
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_graph.h"

namespace korvel {
namespace {

// What an observer of one cloner output saw: (timestamp, value), with -1 for
// a timestamp bound that moved without a packet.
using Seen = std::vector<std::pair<int64_t, int>>;

// One packet to add: its input stream, timestamp and int payload.
struct Event {
  const char* stream;
  int64_t timestamp;
  int value;
};

// Runs a cloner with data inputs "a" and "b" and tick "tick" (tagged TICK
// unless `untagged_tick`), adding `events` one at a time, and returns what
// its two outputs showed.
std::pair<Seen, Seen> RunCloner(const std::string& options,
                                const std::string& handler,
                                const std::vector<Event>& events,
                                bool wait_between_events = true) {
  ostrel::CalculatorGraphConfig config;
  // The handler name and the options text are spliced into the node's config.
  const std::string text = absl::StrCat(R"pb(
    input_stream: "a"
    input_stream: "b"
    input_stream: "tick"
    node {
      calculator: "PacketClonerCalculator"
      input_stream: "a"
      input_stream: "b"
      input_stream: "TICK:tick"
      output_stream: "a_out"
      output_stream: "b_out"
      input_stream_handler { input_stream_handler: ")pb",
                                        handler, R"pb(" }
      options { [ostrel.PacketClonerCalculatorOptions.ext] {)pb",
                                        options, "} }\n}");
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &config)) << text;
  CalculatorGraph graph;
  CHECK_OK(graph.Initialize(config));
  absl::Mutex mutex;
  Seen a_seen, b_seen;
  // Both observers append under the same mutex, and the results are read under it too.
  auto observe = [&](Seen* seen) {
    return [&mutex, seen](const Packet& packet) {
      absl::MutexLock lock(&mutex);
      seen->emplace_back(packet.Timestamp().Value(),
                         packet.IsEmpty() ? -1 : packet.Get<int>());
      return absl::OkStatus();
    };
  };
  CHECK_OK(graph.ObserveOutputStream("a_out", observe(&a_seen),
                                     /*observe_timestamp_bounds=*/true));
  CHECK_OK(graph.ObserveOutputStream("b_out", observe(&b_seen),
                                     /*observe_timestamp_bounds=*/true));
  CHECK_OK(graph.StartRun({}));
  for (const Event& event : events) {
    CHECK_OK(graph.AddPacketToInputStream(
        event.stream, MakePacket<int>(event.value).At(Timestamp(event.timestamp))));
    // Waiting for idle after each event makes each packet be processed before the next is added.
    if (wait_between_events) CHECK_OK(graph.WaitUntilIdle());
  }
  // Drains any remaining work before the results are read.
  CHECK_OK(graph.WaitUntilIdle());
  absl::MutexLock lock(&mutex);
  return {a_seen, b_seen};
}

// The tick at 5 finds no data, so both outputs only move their bound; a@6 alone emits nothing, and
// the tick at 8 re-stamps a's 1 while b still gets only a bound.
TEST(PacketClonerCalculatorTest, TickBeforeDataMovesBoundsOnly) {
  const auto [a, b] = RunCloner("", "ImmediateInputStreamHandler",
                                {{"tick", 5, 0}, {"a", 6, 1}, {"tick", 8, 0}});
  EXPECT_EQ(a, (Seen{{5, -1}, {8, 1}}));
  EXPECT_EQ(b, (Seen{{5, -1}, {8, -1}}));
}

// a's 11 replaces 10 from the tick at 5 on, while b's single 20 repeats at every tick.
TEST(PacketClonerCalculatorTest, LatestDataIsReemittedAtEveryTick) {
  const auto [a, b] = RunCloner(
      "", "ImmediateInputStreamHandler",
      {{"a", 1, 10}, {"b", 2, 20}, {"tick", 3, 0}, {"a", 4, 11}, {"tick", 5, 0},
       {"tick", 6, 0}});
  EXPECT_EQ(a, (Seen{{3, 10}, {5, 11}, {6, 11}}));
  EXPECT_EQ(b, (Seen{{3, 20}, {5, 20}, {6, 20}}));
}

// Both options withhold a's packet at tick 2 while b is unseen; only
// output_packets_only_when_all_inputs_received still moves the bound there.
TEST(PacketClonerCalculatorTest, OptionsHoldOutputUntilAllDataSeen) {
  struct Case {
    const char* options;
    Seen a_before_all;  // After a@1 and tick@2, before b is seen.
  };
  for (const Case& c : {
           Case{"output_only_when_all_inputs_received: true", Seen{}},
           Case{"output_packets_only_when_all_inputs_received: true",
                Seen{{2, -1}}},
       }) {
    const auto [a, b] = RunCloner(
        c.options, "ImmediateInputStreamHandler",
        {{"a", 1, 10}, {"tick", 2, 0}, {"b", 3, 20}, {"tick", 4, 0}});
    Seen expected_a = c.a_before_all;
    expected_a.emplace_back(4, 10);
    EXPECT_EQ(a, expected_a) << c.options;
    EXPECT_EQ(b.back(), std::make_pair(int64_t{4}, 20)) << c.options;
  }
}

// Without waiting, all three packets share timestamp 10; the cloner stores data before reading the
// tick, so the tick emits the data at 10.
TEST(PacketClonerCalculatorTest, DataAndTickAtOneTimestampEmitTheData) {
  const auto [a, b] = RunCloner(
      "", "DefaultInputStreamHandler",
      {{"a", 10, 1}, {"b", 10, 2}, {"tick", 10, 0}},
      /*wait_between_events=*/false);
  EXPECT_EQ(a, (Seen{{10, 1}}));
  EXPECT_EQ(b, (Seen{{10, 2}}));
}

TEST(PacketClonerCalculatorTest, ConfigurationsItCannotRunFailInitialize) {
  // Each config fails: no inputs at all, an output with no inputs, one data input with no output
  // for both tick forms, and one data input with two outputs.
  for (const char* node : {
           R"pb(calculator: "PacketClonerCalculator")pb",
           R"pb(calculator: "PacketClonerCalculator" output_stream: "out")pb",
           R"pb(calculator: "PacketClonerCalculator"
                input_stream: "a"
                input_stream: "tick")pb",
           R"pb(calculator: "PacketClonerCalculator"
                input_stream: "a"
                input_stream: "TICK:tick")pb",
           R"pb(calculator: "PacketClonerCalculator"
                input_stream: "a"
                input_stream: "tick"
                output_stream: "x"
                output_stream: "y")pb",
       }) {
    ostrel::CalculatorGraphConfig config;
    const std::string text = absl::StrCat(
        "input_stream: \"a\" input_stream: \"tick\" node {", node, "}");
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config));
    CalculatorGraph graph;
    const absl::Status status = graph.Initialize(config);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << node;
    // Both errors from CheckStreams name the calculator in their message.
    EXPECT_THAT(std::string(status.message()),
                ::testing::HasSubstr("PacketClonerCalculator"))
        << node;
  }
}

}  // namespace
}  // namespace korvel
