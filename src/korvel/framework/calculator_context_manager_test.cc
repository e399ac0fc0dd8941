/*
 * Tests the context manager in both modes. The fixture counts shard set-ups through the
 * PrepareForRun callback, which lets tests tell newly built contexts from recycled ones.
 */
#include "korvel/framework/calculator_context_manager.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvel {
namespace {

class CalculatorContextManagerTest : public ::testing::Test {
 protected:
  CalculatorContextManagerTest()
      : state_("node", 0, "Calc", ostrel::CalculatorGraphConfig::Node(),
               nullptr) {}

  // The node has one input and one output.
  void Prepare(bool parallel) {
    manager_.Initialize(&state_, tool::CreateTagMap(1).value(),
                        tool::CreateTagMap(1).value(), parallel);
    ASSERT_TRUE(manager_
                    .PrepareForRun([this](CalculatorContext*) {
                      ++setups_;
                      return absl::OkStatus();
                    })
                    .ok());
  }

  CalculatorState state_;
  CalculatorContextManager manager_;
  int setups_ = 0;
};

TEST_F(CalculatorContextManagerTest, SequentialNodeUsesDefaultContext) {
  Prepare(false);
  CalculatorContext* default_context = manager_.GetDefaultCalculatorContext();
  EXPECT_EQ(*manager_.PrepareCalculatorContext(Timestamp(1)), default_context);
  EXPECT_EQ(*manager_.PrepareCalculatorContext(Timestamp(1)), default_context);
  EXPECT_FALSE(manager_.HasActiveContexts());
  // The only set-up is the one for the default context in PrepareForRun.
  EXPECT_EQ(setups_, 1);
}

TEST_F(CalculatorContextManagerTest, ParallelContextsInTimestampOrder) {
  Prepare(true);
  CalculatorContext* seven = *manager_.PrepareCalculatorContext(Timestamp(7));
  CalculatorContext* five = *manager_.PrepareCalculatorContext(Timestamp(5));
  EXPECT_NE(five, seven);
  EXPECT_NE(five, manager_.GetDefaultCalculatorContext());
  // The three set-ups are for the default context, timestamp 7 and timestamp 5.
  EXPECT_EQ(setups_, 3);
  Timestamp front;
  // Timestamp 5 is the front even though 7 was added first.
  EXPECT_EQ(manager_.GetFrontCalculatorContext(&front), five);
  EXPECT_EQ(front, Timestamp(5));
  manager_.RecycleCalculatorContext();
  EXPECT_EQ(manager_.GetFrontCalculatorContext(&front), seven);
  EXPECT_EQ(front, Timestamp(7));
  // The recycled context is reused without a new shard set-up.
  EXPECT_EQ(*manager_.PrepareCalculatorContext(Timestamp(9)), five);
  EXPECT_EQ(setups_, 3);
  EXPECT_TRUE(manager_.HasActiveContexts());
}

TEST_F(CalculatorContextManagerTest, DuplicateParallelTimestampIsAnError) {
  Prepare(true);
  ASSERT_TRUE(manager_.PrepareCalculatorContext(Timestamp(5)).ok());
  absl::StatusOr<CalculatorContext*> again =
      manager_.PrepareCalculatorContext(Timestamp(5));
  // Timestamp(5).DebugString() appears as "5" at the end of the message.
  EXPECT_EQ(again.status().message(),
            "Multiple invocations with the same timestamps are not allowed "
            "with parallel execution, input_timestamp = 5");
}

TEST_F(CalculatorContextManagerTest, CleanupDropsEveryContext) {
  Prepare(true);
  ASSERT_TRUE(manager_.PrepareCalculatorContext(Timestamp(5)).ok());
  manager_.CleanupAfterRun();
  EXPECT_FALSE(manager_.HasActiveContexts());
  // After cleanup the default context is gone, so its CHECK fails.
  EXPECT_DEATH(manager_.GetDefaultCalculatorContext(), "default_context_");
}

TEST_F(CalculatorContextManagerTest, DefaultContextRequiresPrepareForRun) {
  manager_.Initialize(&state_, tool::CreateTagMap(0).value(),
                      tool::CreateTagMap(0).value(), false);
  EXPECT_DEATH(manager_.GetDefaultCalculatorContext(), "default_context_");
}

}  // namespace
}  // namespace korvel
