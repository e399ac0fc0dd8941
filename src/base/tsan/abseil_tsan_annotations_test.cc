// Correctly synchronised code must draw no ThreadSanitizer report (a report
// makes the process exit with a failure code).

#include <atomic>
#include <thread>
#include <vector>

#include "absl/synchronization/blocking_counter.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace {

// Four threads add 1000 each, alternating between a scoped lock and a TryLock spin, so both lock
// paths must order the increments: 4 × 1000 = 4000.
TEST(AbseilTsanTest, MutexGuardsCounter) {
  absl::Mutex mu;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (i % 2 == 0) {
          absl::MutexLock lock(&mu);
          ++counter;
        } else {
          // Only a TryLock that returns true holds the mutex, so the loop spins until it does.
          while (!mu.TryLock()) {
          }
          ++counter;
          mu.Unlock();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // The final read takes a reader lock, which covers the reader-lock wrapper too.
  absl::ReaderMutexLock lock(&mu);
  EXPECT_EQ(counter, 4000);
}

// The threads take turns on a shared stage under one mutex. The producer sets stage 1 and signals,
// then Awaits stage 0, while the consumer waits for 1 and resets it to 0. This covers Signal,
// WaitWithTimeout, Await and LockWhen.
TEST(AbseilTsanTest, ConditionAndCondVarHandOff) {
  absl::Mutex mu;
  absl::CondVar cv;
  int stage = 0;
  std::vector<int> data;  // guarded by mu
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      absl::MutexLock lock(&mu);
      data.push_back(i);
      stage = 1;
      cv.Signal();
      // Await gives up mu while it waits and holds it again on return, so the next push is ordered
      // after the consumer's read.
      mu.Await(absl::Condition(
          +[](int* s) { return *s == 0; }, &stage));
    }
  });
  for (int i = 0; i < 100; ++i) {
    absl::MutexLock lock(&mu);
    while (stage != 1) cv.WaitWithTimeout(&mu, absl::Milliseconds(100));
    EXPECT_EQ(data.back(), i);
    stage = 0;
  }
  producer.join();

  int value = 0;
  std::thread writer([&] {
    absl::MutexLock lock(&mu);
    value = 7;
  });
  // LockWhen returns holding mu once value is 7. The writer's store under mu and the condition's
  // read must not show up as a race.
  mu.LockWhen(absl::Condition(
      +[](int* v) { return *v == 7; }, &value));
  EXPECT_EQ(value, 7);
  mu.Unlock();
  writer.join();
}

TEST(AbseilTsanTest, NotificationPublishes) {
  int payload = 0;
  absl::Notification ready;
  std::thread writer([&] {
    payload = 42;
    ready.Notify();
  });
  // Spins on the flag's acquire load with no blocking wait, so the plain read of payload below
  // relies on Notify's release alone.
  while (!ready.HasBeenNotified()) {
  }
  // The read comes before join, so only the notification orders it after the write.
  EXPECT_EQ(payload, 42);
  writer.join();

  int other = 0;
  absl::Notification done;
  std::thread writer2([&] {
    other = 5;
    done.Notify();
  });
  // The blocking wait has to publish the write just as the spin does.
  done.WaitForNotification();
  EXPECT_EQ(other, 5);
  writer2.join();
}

TEST(AbseilTsanTest, BlockingCounterPublishes) {
  std::vector<int> slots(4, 0);
  absl::BlockingCounter done(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      slots[t] = t + 1;
      done.DecrementCount();
    });
  }
  done.Wait();
  // Each thread writes its own slot before it decrements. Wait returns after the fourth decrement,
  // so the sum 1+2+3+4 = 10 is read before any join.
  EXPECT_EQ(slots[0] + slots[1] + slots[2] + slots[3], 10);
  for (auto& t : threads) t.join();
}

}  // namespace
