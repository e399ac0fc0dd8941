/*
 * Checks that eight racing threads run a slow initialiser only once and that none of them returns
 * before it has finished. It also checks that the once word ends at kVantorOnceDone. The argument
 * form is checked to run its function once over three calls.
 */
#include "base/once.h"

#include <atomic>
#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "gtest/gtest.h"

namespace {

std::atomic<int> runs{0};
std::atomic<bool> finished{false};
void SlowInit() {
  runs.fetch_add(1);
  // The sleep keeps the other threads arriving while the initialiser runs. Any thread that
  // returned early would see finished false and be counted.
  absl::SleepFor(absl::Milliseconds(30));
  finished = true;
}

TEST(OnceTest, RunsOnceAndLaterCallersWait) {
  std::atomic<uint32_t> once{0};
  std::atomic<int> saw_unfinished{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      VantorOnceInternalInitSchedCoopAndKernel(&once, &SlowInit);
      // Each thread reads finished after its own call returns.
      if (!finished) saw_unfinished.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(saw_unfinished.load(), 0);
  EXPECT_EQ(once.load(), kVantorOnceDone);
}

TEST(OnceTest, ArgumentForm) {
  std::atomic<uint32_t> once{0};
  int calls = 0;
  auto bump = [](void* arg) { ++*static_cast<int*>(arg); };
  for (int i = 0; i < 3; ++i) {
    VantorOnceInternalInit(&once, nullptr, bump, &calls,
                           absl::base_internal::SCHEDULE_KERNEL_ONLY);
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
