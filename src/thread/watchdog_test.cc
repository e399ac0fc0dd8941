// Watchdog expiry needs the liveness watcher's checks (every 3 seconds) and
// timeouts of at least one second, so these tests take several seconds.
#include "thread/watchdog.h"

#include <atomic>
#include <memory>
#include <vector>

#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/closure_thread.h"
#include "thread/thread_pool.h"

namespace {

// Starts the library's watchers (the first thread start does).
void StartWatchers() {
  thread::Options options;
  options.set_joinable(true);
  ClosureThread t(options, "starter", [] {});
  t.Start();
  t.Join();
}

void Count(std::atomic<int>* calls, WatchDog*) { calls->fetch_add(1); }

TEST(WatchDogTest, SilentDogIsReportedOncePerSilencePeriod) {
  StartWatchers();
  std::atomic<int> calls{0};
  WatchDog dog("silent", 1);
  dog.SetCallback(NewPermanentCallback(&Count, &calls));
  dog.Alive();
  // Expires at the first check (every 3 s) whose approximate clock, the time
  // of the check before, is more than 5 s past the stamp: within 13 s. After
  // the callback the next expiry needs another 5 s of silence.
  absl::SleepFor(absl::Seconds(14));
  EXPECT_EQ(calls.load(), 1);
}

TEST(WatchDogTest, IdleAndAliveDogsNeverExpire) {
  StartWatchers();
  std::atomic<int> idle_calls{0}, alive_calls{0};
  WatchDog idle("idle", 1);
  idle.SetCallback(NewPermanentCallback(&Count, &idle_calls));
  idle.SetIdle();
  WatchDog alive("alive", 1);
  alive.SetCallback(NewPermanentCallback(&Count, &alive_calls));
  for (int i = 0; i < 80; ++i) {
    alive.Alive();
    absl::SleepFor(absl::Milliseconds(100));
  }
  EXPECT_EQ(idle_calls.load(), 0);
  EXPECT_EQ(alive_calls.load(), 0);
}

TEST(WatchDogTest, DestroyingInAnyOrderKeepsTheTable) {
  StartWatchers();
  std::vector<std::unique_ptr<WatchDog>> dogs;
  for (int i = 0; i < 6; ++i) {
    dogs.push_back(std::make_unique<WatchDog>("dog", 5));
  }
  for (int i : {3, 0, 5, 1, 4, 2}) dogs[i].reset();  // each checks its slot
  WatchDog::CheckAlive();
}

TEST(WatchDogTest, PoolWorkersGetWatchdogs) {
  std::atomic<int> stalls{0};
  {
    ThreadPool pool("watched", 1);
    pool.SetWatchdogTimeout(1);
    pool.SetWatchdogCallback(NewPermanentCallback(
        +[](std::atomic<int>* n) { n->fetch_add(1); }, &stalls));
    pool.StartWorkers();
    pool.Schedule([] { absl::SleepFor(absl::Seconds(14)); });
  }
  EXPECT_GE(stalls.load(), 1);
}

TEST(WatchDogDeathTest, Misuse) {
  EXPECT_DEATH(WatchDog("short", absl::Milliseconds(999)),
               "timeout >= absl::Seconds\\(1\\)");
  EXPECT_DEATH(
      {
        WatchDog dog("oneshot", 1);
        dog.SetCallback(NewCallback(+[](WatchDog*) {}));
      },
      "callback should be NULL or repeatable");
}

TEST(WatchDogDeathTest, ExpiryWithoutCallbackEndsTheProcess) {
  EXPECT_DEATH(
      {
        StartWatchers();
        WatchDog dog("stalled", 1);
        dog.Alive();
        absl::SleepFor(absl::Seconds(15));
      },
      "Watchdog: stalled \\(pthread id: [0-9a-f]+, tid: [0-9]+\\) expired; "
      "Thread id [0-9]+ last called Alive\\(\\) [0-9]+s ago "
      "\\([0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\); timeout is 1s");
}

}  // namespace
