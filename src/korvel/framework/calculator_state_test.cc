/*
 * Tests the node state and the pieces around it: per-node counter names in a shared factory, the
 * clearing of run data, the graph service manager's packets by service, default service objects,
 * and how a calculator context exposes streams, input timestamps and options. Each test builds its
 * state from an empty node config and a null profiling context.
 */
#include "korvel/framework/calculator_state.h"

#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/counter_factory.h"
#include "korvel/framework/graph_service_manager.h"

namespace korvel {
namespace {

TEST(CalculatorStateTest, CountersArePerNode) {
  BasicCounterFactory factory;
  CalculatorState a("a", 0, "Calc", ostrel::CalculatorGraphConfig::Node(),
                    nullptr);
  CalculatorState b("b", 1, "Calc", ostrel::CalculatorGraphConfig::Node(),
                    nullptr);
  a.SetCounterFactory(&factory);
  b.SetCounterFactory(&factory);
  a.GetCounter("frames")->Increment();
  a.GetCounter("frames")->IncrementBy(4);
  EXPECT_EQ(a.GetCounter("frames")->Get(), 5);
  // Node b shares the factory, but its counter is "b-frames", so a's five increments never reach
  // it.
  EXPECT_EQ(b.GetCounter("frames")->Get(), 0);
  EXPECT_EQ(factory.GetCounter("a-frames")->Get(), 5);
  // The factory hands back the same counter object for one full name, whichever way that name is
  // reached.
  EXPECT_EQ(factory.GetCounter("b-frames"), b.GetCounter("frames"));
}

TEST(CalculatorStateTest, ResetBetweenRunsForgetsRunData) {
  BasicCounterFactory factory;
  PacketSet side_packets(0);
  CalculatorState state("a", 0, "Calc", ostrel::CalculatorGraphConfig::Node(),
                        nullptr);
  state.SetCounterFactory(&factory);
  state.SetInputSidePackets(&side_packets);
  state.ResetBetweenRuns();
  EXPECT_EQ(state.GetCounterFactory(), nullptr);
  // With the factory cleared, GetCounter fails its CHECK, whose message names counter_factory_.
  EXPECT_DEATH(state.GetCounter("x"), "counter_factory_");
}

TEST(GraphServiceManagerTest, PacketsByServiceKey) {
  static const GraphService<int> kService("kIntService");
  static const GraphService<int> kOther("kOtherService");
  GraphServiceManager manager;
  // A service that was never set gives an empty packet with an unset timestamp and a null object.
  EXPECT_TRUE(manager.GetServicePacket(kService).IsEmpty());
  EXPECT_EQ(manager.GetServicePacket(kService).Timestamp(), Timestamp::Unset());
  EXPECT_EQ(manager.GetServiceObject(kService), nullptr);
  ASSERT_TRUE(
      manager.SetServiceObject(kService, std::make_shared<int>(5)).ok());
  EXPECT_EQ(*manager.GetServiceObject(kService), 5);
  EXPECT_EQ(manager.GetServiceObject(kOther), nullptr);
  // Setting the same service again succeeds and replaces the stored object, so 5 becomes 6.
  ASSERT_TRUE(
      manager.SetServiceObject(kService, std::make_shared<int>(6)).ok());
  EXPECT_EQ(*manager.GetServiceObject(kService), 6);
}

TEST(GraphServiceTest, DefaultObject) {
  static const GraphService<int> kCreatable(
      "kCreatable", []() -> absl::StatusOr<std::shared_ptr<int>> {
        return std::make_shared<int>(9);
      });
  static const GraphService<int> kNotCreatable("kNotCreatable");
  absl::StatusOr<Packet> packet = kCreatable.CreateDefaultObject();
  ASSERT_TRUE(packet.ok());
  EXPECT_EQ(*packet->Get<std::shared_ptr<int>>(), 9);
  // A service built without a creation function cannot supply a default object.
  EXPECT_FALSE(kNotCreatable.CreateDefaultObject().ok());
}

TEST(CalculatorContextTest, LegacyStreamsPointAtTheShards) {
  CalculatorState state("a", 0, "Calc", ostrel::CalculatorGraphConfig::Node(),
                        nullptr);
  CalculatorContext context(&state, tool::TagMap::Create({"A:x", "y"}).value(),
                            tool::TagMap::Create({"z"}).value());
  InputStreamSet& inputs = context.InputStreams();
  // InputStreams returns the same set on each call, and its shards are the very objects Inputs
  // reaches by tag and by index.
  EXPECT_EQ(&context.InputStreams(), &inputs);
  EXPECT_EQ(&inputs.Tag("A"), &context.Inputs().Tag("A"));
  EXPECT_EQ(&inputs.Index(0), &context.Inputs().Index(0));
  EXPECT_EQ(&context.OutputStreams().Index(0), &context.Outputs().Index(0));
  EXPECT_EQ(&context.OutputStreams(), &context.OutputStreams());
}

TEST(CalculatorContextTest, InputTimestamps) {
  CalculatorState state("a", 0, "Calc", ostrel::CalculatorGraphConfig::Node(),
                        nullptr);
  CalculatorContext context(&state, tool::CreateTagMap(0).value(),
                            tool::CreateTagMap(0).value());
  EXPECT_EQ(context.InputTimestamp(), Timestamp::Unset());
  context.PushInputTimestamp(Timestamp(3));
  context.PushInputTimestamp(Timestamp(5));
  // The timestamps form a queue: after pushing 3 then 5, the current one is the first, 3, and
  // popping moves it to 5.
  EXPECT_EQ(context.InputTimestamp(), Timestamp(3));
  EXPECT_EQ(context.NumberOfTimestamps(), 2);
  context.PopInputTimestamp();
  EXPECT_EQ(context.InputTimestamp(), Timestamp(5));
  EXPECT_EQ(context.NodeName(), "a");
  EXPECT_EQ(context.CalculatorType(), "Calc");
}

TEST(CalculatorContextTest, OptionsOfNodeWithoutOptions) {
  CalculatorState state("a", 0, "Calc", ostrel::CalculatorGraphConfig::Node(),
                        nullptr);
  CalculatorContext context(&state, tool::CreateTagMap(0).value(),
                            tool::CreateTagMap(0).value());
  // An empty node config has no options, so Options returns the default instance itself, checked
  // by address.
  EXPECT_EQ(&context.Options(), &ostrel::CalculatorOptions::default_instance());
}

}  // namespace
}  // namespace korvel
