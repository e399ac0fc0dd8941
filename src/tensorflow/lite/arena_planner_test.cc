#include "tensorflow/lite/arena_planner.h"

#include <vector>

#include "gtest/gtest.h"

namespace tflite {
namespace {

bool Overlap(const ArenaBuffer& a, size_t a_at, const ArenaBuffer& b,
             size_t b_at) {
  return a_at < b_at + b.bytes && b_at < a_at + a.bytes;
}

// Buffers alive at a common step never share a byte, every buffer fits the
// total, and offsets keep the alignment.
void ExpectValid(const std::vector<ArenaBuffer>& buffers, const ArenaPlan& plan,
                 size_t alignment) {
  ASSERT_EQ(plan.offsets.size(), buffers.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    EXPECT_EQ(plan.offsets[i] % alignment, 0u) << i;
    EXPECT_LE(plan.offsets[i] + buffers[i].bytes, plan.total) << i;
    for (size_t j = 0; j < i; ++j) {
      const bool together = buffers[i].first <= buffers[j].last &&
                            buffers[j].first <= buffers[i].last;
      if (together) {
        EXPECT_FALSE(Overlap(buffers[i], plan.offsets[i], buffers[j],
                             plan.offsets[j]))
            << i << " and " << j;
      }
    }
  }
}

TEST(ArenaPlannerTest, ChainReusesMemoryOfFinishedTensors) {
  // input -> a -> b -> c -> output, each read by the next step only.
  const std::vector<ArenaBuffer> chain = {
      {640, -1, 4}, {1024, 0, 1}, {2048, 1, 2}, {512, 2, 3}, {128, 3, 4}};
  const ArenaPlan plan = PlanArena(chain, 64);
  ExpectValid(chain, plan, 64);
  // The two largest neighbours and the input are all that is ever alive.
  EXPECT_EQ(plan.total, 640u + 2048 + 1024);
}

TEST(ArenaPlannerTest, TensorsAliveTogetherGetDisjointMemory) {
  // A branch: tensor 1 is read at step 3, after 2 and 3 were written.
  const std::vector<ArenaBuffer> branch = {
      {256, -1, 5}, {192, 0, 3}, {704, 1, 2}, {64, 2, 3}, {320, 3, 5},
      {128, 4, 5},  {832, 0, 0}};
  const ArenaPlan plan = PlanArena(branch, 64);
  ExpectValid(branch, plan, 64);
}

TEST(ArenaPlannerTest, UnalignedSizesAreRoundedApart) {
  const std::vector<ArenaBuffer> buffers = {{100, 0, 1}, {30, 0, 1},
                                            {70, 1, 2}};
  const ArenaPlan plan = PlanArena(buffers, 64);
  ExpectValid(buffers, plan, 64);
}

TEST(ArenaPlannerTest, NoBuffers) {
  const ArenaPlan plan = PlanArena({}, 64);
  EXPECT_TRUE(plan.offsets.empty());
  EXPECT_EQ(plan.total, 0u);
}

}  // namespace
}  // namespace tflite
