#include "thread/spare_cpu.h"

#include <sched.h>

#include <atomic>
#include <thread>

#include "absl/synchronization/notification.h"
#include "gtest/gtest.h"
#include "thread/thread_pool.h"

namespace thread {
namespace {

// Pins the calling thread (and the threads it starts) to its first `count`
// CPUs for the scope's lifetime, and re-reads the mask on both ends.
class PinnedScope {
 public:
  explicit PinnedScope(int count) {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &pinned);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof(pinned), &pinned);
    RefreshAllowedCpus();
  }
  ~PinnedScope() {
    sched_setaffinity(0, sizeof(saved_), &saved_);
    RefreshAllowedCpus();
  }

 private:
  cpu_set_t saved_;
};

int MaskCpus() {
  cpu_set_t set;
  sched_getaffinity(0, sizeof(set), &set);
  return CPU_COUNT(&set);
}

TEST(SpareCpuTest, CountsTheAffinityMaskNotTheOnlineProcessors) {
  if (MaskCpus() < 2) GTEST_SKIP() << "needs two CPUs";
  {
    PinnedScope pinned(1);
    EXPECT_EQ(AllowedCpus(), 1);
  }
  EXPECT_EQ(AllowedCpus(), MaskCpus());
}

TEST(SpareCpuTest, SpinsOnlyWhileEveryAwakeWorkerHasACpu) {
  if (MaskCpus() < 2) GTEST_SKIP() << "needs two CPUs";
  PinnedScope pinned(2);
  struct Case {
    int awake;
    bool spare;
  };
  for (const Case& c : {Case{0, true}, Case{2, true}, Case{3, false},
                        Case{8, false}}) {
    for (int i = 0; i < c.awake; ++i) WorkerAwake();
    EXPECT_EQ(SpareCpuForSpinning(), c.spare) << c.awake << " awake";
    for (int i = 0; i < c.awake; ++i) WorkerAsleep();
  }
}

// Pinned to one CPU, two running workers leave none to spare; once the pool's
// workers wait for work again, the CPU is free.
TEST(SpareCpuTest, PoolWorkersCountWhileTheyRun) {
  PinnedScope pinned(1);
  ThreadPool pool("spare", 3);
  pool.StartWorkers();
  std::atomic<bool> spare_while_both_run{true};
  absl::Notification first_runs;
  absl::Notification done;
  pool.Schedule([&] {
    first_runs.Notify();
    done.WaitForNotification();
  });
  pool.Schedule([&] {
    first_runs.WaitForNotification();
    spare_while_both_run = SpareCpuForSpinning();
    done.Notify();
  });
  done.WaitForNotification();
  EXPECT_FALSE(spare_while_both_run);
  // Many more tasks, so that a worker counted awake once too often shows.
  for (int i = 0; i < 100; ++i) pool.Schedule([] {});
  for (int i = 0; i < 10000 && !SpareCpuForSpinning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(SpareCpuForSpinning());
}

}  // namespace
}  // namespace thread
