#include "thread/thread_pool.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/blocking_counter.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "base/commandlineflags.h"
#include "thread/live_thread.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ThreadPoolTest, RunsWorkOnNamedWorkers) {
  ThreadPool pool("ostrel", 3);
  pool.StartWorkers();
  std::mutex mu;
  std::vector<std::string> names;
  absl::BlockingCounter done(6);
  for (int i = 0; i < 6; ++i) {
    pool.Schedule([&] {
      {
        std::lock_guard<std::mutex> lock(mu);
        names.push_back(LiveThread::Current()->name());
      }
      done.DecrementCount();
    });
  }
  done.Wait();
  for (const std::string& name : names) EXPECT_THAT(name, StartsWith("ostrel/"));
  EXPECT_EQ(pool.num_threads(), 3);
  EXPECT_EQ(pool.thread_options().stack_size(), 65536u);
  EXPECT_TRUE(pool.thread_options().joinable());
}

TEST(ThreadPoolTest, ZeroThreadsFallsBackToOne) {
  testing::internal::CaptureStderr();
  ThreadPool pool("zero", 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Attempted to create ThreadPool (name: zero) "
                             "with num_threads=0, falling back to "
                             "num_threads=1."));
  EXPECT_EQ(pool.num_threads(), 1);
  pool.StartWorkers();
  absl::Notification ran;
  pool.Schedule([&] { ran.Notify(); });
  ran.WaitForNotification();
}

TEST(ThreadPoolTest, DestructionRunsQueuedWorkFirst) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool("drain", 2);
    pool.StartWorkers();
    absl::Notification release;
    for (int i = 0; i < 2; ++i) {
      pool.Schedule([&] { release.WaitForNotification(); });
    }
    for (int i = 0; i < 100; ++i) pool.Schedule([&] { ran.fetch_add(1); });
    release.Notify();
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadPoolTest, WorkQueuedDuringDestructionStillRuns) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool("late", 2);
    pool.StartWorkers();
    pool.Schedule([&] {
      // Runs while the destructor waits; queues behind the stop markers.
      absl::SleepFor(absl::Milliseconds(50));
      pool.Schedule([&] { ran.fetch_add(1); });
    });
  }
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPoolTest, UnstartedPoolDropsQueuedWork) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool("never", 2);
    pool.Schedule([&] { ran.fetch_add(1); });
    EXPECT_EQ(pool.queue_count(), 1);
  }
  EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadPoolTest, DestructionRunsPendingDelayedWork) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool("delayed", 1);
    pool.StartWorkers();
    pool.AddAfter(absl::Hours(1), NewCallback(+[](std::atomic<int>* n) {
                    n->fetch_add(1);
                  }, &ran));
    pool.ScheduleAt(absl::Now() + absl::Hours(1), [&] { ran.fetch_add(10); });
  }
  EXPECT_EQ(ran.load(), 11);
}

TEST(ThreadPoolTest, DelayedAndTimedWorkRunsWhenDue) {
  ThreadPool pool("timer", 2);
  pool.StartWorkers();
  absl::Notification delayed, timed, past;
  const absl::Time start = absl::Now();
  pool.AddAfter(absl::Milliseconds(50),
                NewCallback(&delayed, &absl::Notification::Notify));
  pool.ScheduleAt(start + absl::Milliseconds(50), [&] { timed.Notify(); });
  pool.ScheduleAt(absl::InfinitePast(), [&] { past.Notify(); });
  past.WaitForNotification();
  delayed.WaitForNotification();
  timed.WaitForNotification();
  EXPECT_GE(absl::Now() - start, absl::Milliseconds(50));
}

TEST(ThreadPoolTest, EmptyCallableIsRefusedNotQueued) {
  ThreadPool pool("refuse", 1);
  pool.StartWorkers();
  testing::internal::CaptureStderr();
  pool.Schedule(nullptr);
  EXPECT_FALSE(pool.TrySchedule(nullptr));
  EXPECT_FALSE(pool.ScheduleIfReadyToRun(nullptr));
  pool.Add(nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("refusing to schedule an empty callable"));
  // The only worker is still there.
  absl::Notification ran;
  pool.Schedule([&] { ran.Notify(); });
  ran.WaitForNotification();
}

// Waits until thread `tid` of this process sleeps (state S).
void WaitUntilSleeping(pid_t tid) {
  const std::string path = absl::StrCat("/proc/self/task/", tid, "/stat");
  for (;;) {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() &&
        stat[close + 2] == 'S') {
      return;
    }
    absl::SleepFor(absl::Milliseconds(1));
  }
}

// The kernel ids of the live threads whose names start with `prefix` + "/".
std::vector<pid_t> ThreadsNamed(const std::string& prefix) {
  std::vector<pid_t> tids;
  LiveThread::ForEach([&](LiveThread* t) {
    if (absl::StartsWith(t->name(), prefix + "/")) tids.push_back(t->tid());
  });
  return tids;
}

TEST(ThreadPoolTest, ScheduleIfReadyToRunNeedsAnIdleWorker) {
  ThreadPool pool("ready", 2);
  pool.StartWorkers();
  std::vector<pid_t> workers;
  while ((workers = ThreadsNamed("ready")).size() < 2) {
    absl::SleepFor(absl::Milliseconds(1));
  }
  for (pid_t tid : workers) WaitUntilSleeping(tid);  // blocked in Get
  absl::Notification release;
  absl::BlockingCounter started(2);
  auto block = [&] {
    started.DecrementCount();
    release.WaitForNotification();
  };
  EXPECT_TRUE(pool.ScheduleIfReadyToRun(block));
  EXPECT_TRUE(pool.ScheduleIfReadyToRun(block));
  EXPECT_FALSE(pool.ScheduleIfReadyToRun(block));  // before any worker wakes
  started.Wait();
  bool destroyed_unrun = false;
  struct Flag {
    bool* flag;
    ~Flag() { *flag = true; }
  };
  auto flag = std::make_shared<Flag>(Flag{&destroyed_unrun});
  EXPECT_FALSE(pool.ScheduleIfReadyToRun([flag] {}));  // all workers busy
  flag.reset();
  EXPECT_TRUE(destroyed_unrun);
  release.Notify();
}

TEST(ThreadPoolTest, IdleWorkersWakeLastInFirstOut) {
  ThreadPool pool("lifo", 3);
  pool.StartWorkers();
  // Let each worker become idle in a known order: worker tids recorded as
  // they finish, with pauses so that they block in that order.
  std::vector<pid_t> finish_order;
  std::mutex mu;
  absl::Notification go[3];
  absl::BlockingCounter running(3);
  for (int i = 0; i < 3; ++i) {
    pool.Schedule([&, i] {
      running.DecrementCount();
      go[i].WaitForNotification();
      std::lock_guard<std::mutex> lock(mu);
      finish_order.push_back(gettid());
    });
  }
  running.Wait();
  for (int i = 0; i < 3; ++i) {
    go[i].Notify();
    pid_t tid = 0;
    while (tid == 0) {
      std::lock_guard<std::mutex> lock(mu);
      if (finish_order.size() == static_cast<size_t>(i + 1)) {
        tid = finish_order.back();
      }
    }
    WaitUntilSleeping(tid);  // the worker blocks in Get
  }
  pid_t picked = 0;
  absl::Notification done;
  pool.Schedule([&] {
    picked = gettid();
    done.Notify();
  });
  done.WaitForNotification();
  ASSERT_EQ(finish_order.size(), 3u);
  EXPECT_EQ(picked, finish_order.back());
}

TEST(ThreadPoolTest, DestroyedFromItsOwnWorker) {
  for (int threads : {1, 3}) {
    auto* pool = new ThreadPool("selfdestroy", threads);
    pool->StartWorkers();
    std::atomic<int> ran{0};
    absl::Notification destroyed;
    absl::Notification release;
    pool->Schedule([&] { release.WaitForNotification(); });
    pool->Schedule([&, pool] {
      release.WaitForNotification();
      delete pool;
      destroyed.Notify();
    });
    for (int i = 0; i < 20; ++i) pool->Schedule([&] { ran.fetch_add(1); });
    release.Notify();
    destroyed.WaitForNotification();
    EXPECT_EQ(ran.load(), 20) << threads;
  }
}

TEST(ThreadPoolTest, ExecutorFlagsAreRegistered) {
  ASSERT_NE(base::FlagRegistry::Find("default_executor"), nullptr);
  EXPECT_EQ(base::FlagRegistry::Find("default_executor")->CurrentValue(),
            "threadpool");
  EXPECT_EQ(base::FlagRegistry::Find("default_executor_threads")->CurrentValue(),
            "0");
}

TEST(ThreadPoolTest, CurrentExecutorIsThePool) {
  ThreadPool pool("current", 1);
  pool.StartWorkers();
  thread::Executor* seen = nullptr;
  absl::Notification done;
  pool.Schedule([&] {
    seen = *thread::Executor::CurrentExecutorPointerInternal();
    done.Notify();
  });
  done.WaitForNotification();
  EXPECT_EQ(seen, &pool);
}

TEST(ThreadPoolTest, CurrentPoolIsKnownOnItsWorkersOnly) {
  ThreadPool pool("current", 1);
  pool.StartWorkers();
  ThreadPool* seen = nullptr;
  absl::Notification done;
  pool.Schedule([&] {
    seen = ThreadPool::Current();
    done.Notify();
  });
  done.WaitForNotification();
  EXPECT_EQ(seen, &pool);
  EXPECT_EQ(ThreadPool::Current(), nullptr);
}

TEST(ThreadPoolTest, ScheduleCarriesTheCreatorsContext) {
  ThreadPool pool("context", 1);
  pool.StartWorkers();
  base::CurrentContext()->trace().set_rpc_id(7);
  uint64_t inside = 0;
  uint64_t after = 0;
  absl::Notification first, second;
  pool.Schedule([&] {
    inside = base::CurrentTraceContextNoAlloc()->rpc_id();
    first.Notify();
  });
  base::CurrentContext()->trace().set_rpc_id(0);
  first.WaitForNotification();
  pool.Schedule([&] {
    after = base::CurrentTraceContextNoAlloc()->rpc_id();
    second.Notify();
  });
  second.WaitForNotification();
  EXPECT_EQ(inside, 7u);
  EXPECT_EQ(after, 0u);
}

using ThreadPoolDeathTest = ::testing::Test;

TEST(ThreadPoolDeathTest, Misuse) {
  EXPECT_DEATH(ThreadPool("negative", -1), "num_threads > 0");
  EXPECT_DEATH(
      {
        ThreadPool pool("late", 1);
        pool.StartWorkers();
        pool.SetStackSize(1 << 20);
      },
      "!started_");
  EXPECT_DEATH(
      {
        ThreadPool pool("twice", 1);
        pool.StartWorkers();
        pool.StartWorkers();
      },
      "!started_");
  EXPECT_DEATH(
      {
        ThreadPool pool("prefix", 1);
        pool.SetThreadNamePrefix("bad name");
      },
      "contains a disallowed character");
  EXPECT_DEATH(
      {
        ThreadPool pool("callback", 1);
        pool.SetWatchdogCallback(NewCallback(+[] {}));
      },
      "callback == nullptr \\|\\| callback->IsRepeatable\\(\\)");
}

TEST(ProducerConsumerQueueTest, BoundedQueueBlocksAndRefuses) {
  thread::ProducerConsumerQueue<int> queue(1);
  queue.Put(1);
  EXPECT_FALSE(queue.TryPut(2));
  std::atomic<bool> second_put{false};
  std::thread producer([&] {
    queue.Put(3);
    second_put = true;
  });
  absl::SleepFor(absl::Milliseconds(50));
  EXPECT_FALSE(second_put.load());
  EXPECT_EQ(queue.Get(), 1);
  producer.join();
  EXPECT_TRUE(second_put.load());
  EXPECT_EQ(queue.count(), 1);
  queue.ForcePut(4);  // ignores the capacity
  EXPECT_EQ(queue.count(), 2);
  EXPECT_EQ(queue.Get(), 3);
  EXPECT_EQ(queue.Get(), 4);
}

TEST(ProducerConsumerQueueTest, PutIfReadyToRunCountsIdleConsumers) {
  thread::ProducerConsumerQueue<int> queue(
      thread::ProducerConsumerQueue<int>::kUnbounded);
  EXPECT_FALSE(queue.PutIfReadyToRun(1));
  std::thread consumer([&] { EXPECT_EQ(queue.Get(), 2); });
  while (queue.idle_consumers() == 0) absl::SleepFor(absl::Milliseconds(1));
  EXPECT_TRUE(queue.PutIfReadyToRun(2));
  EXPECT_FALSE(queue.PutIfReadyToRun(3));
  consumer.join();
}

// Waits up to ten seconds for `done`; a hang becomes a failure.
bool Within10s(const std::atomic<bool>& done) {
  const absl::Time deadline = absl::Now() + absl::Seconds(10);
  while (!done.load() && absl::Now() < deadline) {
    absl::SleepFor(absl::Microseconds(100));
  }
  return done.load();
}

TEST(ProducerConsumerQueueTest, WatcherTakesWorkThatWokeNobody) {
  thread::ProducerConsumerQueue<int> queue(
      thread::ProducerConsumerQueue<int>::kUnbounded);
  // Two consumers: this thread (busy) and the one below.
  queue.SetWatch(2, std::chrono::milliseconds(1), std::chrono::milliseconds(8));
  EXPECT_FALSE(queue.PutIfWatched(1)) << "nobody waits";
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    taken = queue.Get();
    done = true;
  });
  while (queue.idle_consumers() == 0) absl::SleepFor(absl::Milliseconds(1));
  ASSERT_TRUE(queue.PutIfWatched(2));
  const bool taken_in_time = Within10s(done);
  if (!taken_in_time) queue.Put(0);
  consumer.join();
  EXPECT_TRUE(taken_in_time);
  EXPECT_EQ(taken.load(), 2);
}

TEST(ProducerConsumerQueueTest, NoWatchWhileEveryConsumerWaits) {
  thread::ProducerConsumerQueue<int> queue(
      thread::ProducerConsumerQueue<int>::kUnbounded);
  queue.SetWatch(1, std::chrono::milliseconds(1), std::chrono::milliseconds(8));
  std::thread consumer([&] { EXPECT_EQ(queue.Get(), 3); });
  while (queue.idle_consumers() == 0) absl::SleepFor(absl::Milliseconds(1));
  EXPECT_FALSE(queue.PutIfWatched(2));
  queue.Put(3);
  consumer.join();
}

// When every consumer waits the watch ends, and no waiter is woken to take
// it up again when one of them takes work. The consumer of the next plain
// `Put` takes it up when it comes back to wait while the other is busy, and
// then takes lent work within the watch period.
TEST(ProducerConsumerQueueTest, WatchResumesWithTheConsumerOfTheNextPut) {
  thread::ProducerConsumerQueue<int> queue(
      thread::ProducerConsumerQueue<int>::kUnbounded);
  queue.SetWatch(2, std::chrono::milliseconds(1), std::chrono::milliseconds(8));
  std::atomic<bool> release_busy{false};
  std::atomic<int> sum{0};
  // Each consumer takes items until it takes 0; item 1 keeps its consumer
  // busy until released.
  const auto consume = [&] {
    for (int item; (item = queue.Get()) != 0;) {
      while (item == 1 && !release_busy) absl::SleepFor(absl::Microseconds(100));
      sum += item;
    }
  };
  std::thread first(consume);
  std::thread second(consume);
  while (queue.idle_consumers() < 2) absl::SleepFor(absl::Milliseconds(1));
  const absl::Time deadline = absl::Now() + absl::Seconds(10);
  while (queue.watched() && absl::Now() < deadline) {
    absl::SleepFor(absl::Milliseconds(1));
  }
  EXPECT_FALSE(queue.watched()) << "both consumers wait";
  queue.Put(1);
  while (queue.idle_consumers() == 2) absl::SleepFor(absl::Milliseconds(1));
  absl::SleepFor(absl::Milliseconds(20));
  EXPECT_FALSE(queue.watched()) << "the waiter was woken to keep watch";
  EXPECT_FALSE(queue.PutIfWatched(5));
  queue.Put(2);
  while (!queue.watched() && absl::Now() < deadline) {
    absl::SleepFor(absl::Milliseconds(1));
  }
  EXPECT_TRUE(queue.watched()) << "the consumer of 2 came back to wait";
  EXPECT_TRUE(queue.PutIfWatched(4));
  while (sum.load() != 6 && absl::Now() < deadline) {
    absl::SleepFor(absl::Milliseconds(1));
  }
  EXPECT_EQ(sum.load(), 6) << "the lent item was not taken";
  release_busy = true;
  queue.Put(0);
  queue.Put(0);
  first.join();
  second.join();
  EXPECT_EQ(sum.load(), 7);
}

// A watch that woke to find nothing leaves a long period to the next one;
// a watcher that found lent work when it woke starts the next one short.
TEST(ProducerConsumerQueueTest, WatchPeriodGrowsAcrossWatchesUntilOneFindsWork) {
  thread::ProducerConsumerQueue<int> queue(
      thread::ProducerConsumerQueue<int>::kUnbounded);
  // Two consumers: this thread (busy) and the one below.
  queue.SetWatch(2, std::chrono::milliseconds(1), std::chrono::seconds(1));
  std::mutex mu;
  std::map<int, absl::Time> taken;
  std::thread consumer([&] {
    for (int item; (item = queue.Get()) != 0;) {
      std::lock_guard<std::mutex> lock(mu);
      taken[item] = absl::Now();
    }
  });
  const auto taken_at = [&](int item) {
    const absl::Time deadline = absl::Now() + absl::Seconds(10);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (taken.count(item) != 0 || absl::Now() > deadline) {
          return taken.count(item) != 0 ? taken[item] : absl::InfiniteFuture();
        }
      }
      absl::SleepFor(absl::Microseconds(100));
    }
  };
  const auto lend = [&](int item) {
    absl::Time deadline = absl::Now() + absl::Seconds(10);
    while (!queue.watched() && absl::Now() < deadline) {
      absl::SleepFor(absl::Microseconds(100));
    }
    const absl::Time lent_at = absl::Now();
    EXPECT_TRUE(queue.PutIfWatched(item));
    return lent_at;
  };
  // The watcher wakes to find nothing until its period is the longest.
  while (!queue.watched()) absl::SleepFor(absl::Milliseconds(1));
  absl::SleepFor(absl::Milliseconds(1300));
  queue.Put(1);
  taken_at(1);
  // Its consumer keeps watch again, with the longest period.
  absl::Time lent_at = lend(2);
  EXPECT_GE(taken_at(2) - lent_at, absl::Milliseconds(100));
  // It found 2 when it woke: the next watch wakes soon.
  lent_at = lend(3);
  EXPECT_LT(taken_at(3) - lent_at, absl::Milliseconds(500));
  queue.Put(0);
  consumer.join();
}

// Whenever in the watcher's period an item is lent, the watcher leaves it to
// its lender for the shortest period before it takes it.
TEST(ProducerConsumerQueueTest, WatchLeavesAYoungLentItemToItsLender) {
  thread::ProducerConsumerQueue<int> queue(
      thread::ProducerConsumerQueue<int>::kUnbounded);
  // Two consumers: this thread (busy) and the one below.
  constexpr absl::Duration kShortest = absl::Milliseconds(150);
  queue.SetWatch(2, absl::ToChronoNanoseconds(kShortest),
                 std::chrono::milliseconds(300));
  std::atomic<int> last_taken{0};
  std::thread consumer([&] {
    for (int item; (item = queue.Get()) != 0;) last_taken = item;
  });
  for (int item = 1; item <= 4; ++item) {
    const absl::Time deadline = absl::Now() + absl::Seconds(10);
    while (!queue.watched() && absl::Now() < deadline) {
      absl::SleepFor(absl::Milliseconds(1));
    }
    // Lends at different points of the watcher's period.
    absl::SleepFor(absl::Milliseconds(40 * item));
    const absl::Time lent_at = absl::Now();
    ASSERT_TRUE(queue.PutIfWatched(item)) << item;
    while (last_taken.load() != item && absl::Now() < deadline) {
      absl::SleepFor(absl::Milliseconds(1));
    }
    const absl::Duration waited = absl::Now() - lent_at;
    ASSERT_EQ(last_taken.load(), item);
    EXPECT_GE(waited, kShortest) << item;
  }
  queue.Put(0);
  consumer.join();
}

// A closure lent to the watch is either taken back, and never runs, or run
// by a worker while its producer waits: never both, never neither.
TEST(ThreadPoolTest, WatchedClosureIsTakenBackOrRunExactlyOnce) {
  ThreadPool pool("watch", 2);
  pool.SetWatch(absl::Milliseconds(1), absl::Milliseconds(8));
  pool.StartWorkers();
  constexpr int kRounds = 40;
  std::atomic<int> runs{0};
  std::atomic<int> taken_back{0};
  std::atomic<int> lent{0};
  std::atomic<int> added{0};
  std::atomic<bool> done{false};
  pool.Schedule([&] {
    for (int round = 0; round < kRounds; ++round) {
      // The other worker waits while this one runs.
      while (pool.idle_workers() == 0) absl::SleepFor(absl::Microseconds(50));
      const int runs_before = runs.load();
      Closure* closure = NewCallback(+[](std::atomic<int>* r) { ++*r; }, &runs);
      if (!pool.AddIfWatched(closure)) {
        // Nobody keeps watch: the closure goes out as usual, and its worker
        // keeps watch when it comes back to wait.
        pool.Add(closure);
        ++added;
        const absl::Time deadline = absl::Now() + absl::Seconds(10);
        while (runs.load() == runs_before && absl::Now() < deadline) {
          absl::SleepFor(absl::Microseconds(50));
        }
        continue;
      }
      ++lent;
      absl::SleepFor(absl::Microseconds(200 * (round % 10)));
      if (pool.TakeBack(closure)) {
        delete closure;
        ++taken_back;
      } else {
        // Taken by the watcher while this worker stayed busy.
        const absl::Time deadline = absl::Now() + absl::Seconds(10);
        while (runs.load() == runs_before && absl::Now() < deadline) {
          absl::SleepFor(absl::Microseconds(50));
        }
      }
    }
    done = true;
  });
  ASSERT_TRUE(Within10s(done));
  EXPECT_GT(lent.load(), 0);
  EXPECT_EQ(runs.load() + taken_back.load(), lent.load() + added.load());
}

// One repeatable closure may be lent several times at once: each lend is
// taken back once or run once.
TEST(ThreadPoolTest, RepeatableClosureLentSeveralTimesRunsOncePerLend) {
  ThreadPool pool("watch", 2);
  pool.SetWatch(absl::Milliseconds(1), absl::Milliseconds(8));
  pool.StartWorkers();
  std::atomic<int> runs{0};
  std::unique_ptr<Closure> task(
      NewPermanentCallback(+[](std::atomic<int>* r) { ++*r; }, &runs));
  int lent = 0;
  int taken_back = 0;
  bool last_taken_back = true;
  std::atomic<bool> done{false};
  pool.Schedule([&] {
    // The other worker keeps watch while this one runs.
    while (!pool.watched()) absl::SleepFor(absl::Microseconds(50));
    for (int i = 0; i < 3; ++i) lent += pool.AddIfWatched(task.get()) ? 1 : 0;
    if (pool.TakeBack(task.get())) ++taken_back;
    // The watcher runs the others while this worker stays busy.
    const absl::Time deadline = absl::Now() + absl::Seconds(10);
    while (runs.load() + taken_back < lent && absl::Now() < deadline) {
      absl::SleepFor(absl::Microseconds(50));
    }
    last_taken_back = pool.TakeBack(task.get());
    done = true;
  });
  ASSERT_TRUE(Within10s(done));
  EXPECT_EQ(lent, 3);
  EXPECT_EQ(runs.load() + taken_back, lent);
  EXPECT_FALSE(last_taken_back);
}

}  // namespace
