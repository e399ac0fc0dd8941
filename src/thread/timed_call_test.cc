/*
 * Tests TimedCall deadline states, removal, rescheduling from its own callable and waiting on
 * destruction. Also tests the timer executor and AddAfterHelper hand-off. WallIn converts to the
 * wall-clock seconds that Set and RunAt take.
 */
#include "thread/timed_call.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "thread/add_after_helper.h"
#include "thread/timer_executor.h"
#include "util/time/walltime.h"

namespace {

using ::testing::UnorderedElementsAre;

double WallIn(absl::Duration d) { return base::ToWallTime(absl::Now() + d); }

// MoveUp stops on equal deadlines, so both entries stay in the heap, and Loop runs every entry
// that is due.
TEST(TimedCallTest, EntriesWithTheSameDeadlineBothRun) {
  std::mutex mu;
  std::vector<int> ran;
  absl::Notification both;
  const double deadline = WallIn(absl::Milliseconds(20));
  for (int i = 0; i < 2; ++i) {
    TimedCall::RunAt(deadline, [&, i] {
      bool last;
      {
        std::lock_guard<std::mutex> lock(mu);
        ran.push_back(i);
        last = ran.size() == 2;
      }
      // The test may end as soon as this is notified.
      if (last) both.Notify();
    });
  }
  both.WaitForNotification();
  EXPECT_THAT(ran, UnorderedElementsAre(0, 1));
}

// The deadline is -2 before any Set and positive once scheduled. ran is notified inside the
// callable, before Loop marks the entry -1, hence the polling. Set(0) then leaves -1 because
// RemoveLocked returns early on negative deadlines.
TEST(TimedCallTest, DeadlineStates) {
  TimedCall call;
  EXPECT_EQ(call.deadline(), -2);
  absl::Notification ran;
  call.Set(WallIn(absl::Milliseconds(200)), [&] { ran.Notify(); });
  EXPECT_GT(call.deadline(), 0);
  ran.WaitForNotification();
  while (call.deadline() != -1) absl::SleepFor(absl::Milliseconds(1));
  call.Set(0, [] {});  // a non-positive deadline leaves it unscheduled
  EXPECT_EQ(call.deadline(), -1);
}

// The destructor unschedules the entry 50 ms before its deadline, and the 100 ms sleep passes that
// deadline.
TEST(TimedCallTest, RemovedEntryDoesNotRun) {
  std::atomic<bool> ran{false};
  {
    TimedCall call;
    call.Set(WallIn(absl::Milliseconds(50)), [&] { ran = true; });
  }
  absl::SleepFor(absl::Milliseconds(100));
  EXPECT_FALSE(ran.load());
}

// Set from the callable runs on the timer thread, so it does not wait for its own run. The second
// run can still be returning when second fires, and the destructor waits for it.
TEST(TimedCallTest, SettingAgainFromItsOwnCallableReschedules) {
  std::atomic<int> runs{0};
  absl::Notification second;
  std::function<void()> body;
  TimedCall call;  // destroyed first, waiting for a run in progress
  body = [&] {
    if (runs.fetch_add(1) == 0) {
      call.Set(WallIn(absl::Milliseconds(10)), body);
    } else {
      second.Notify();
    }
  };
  call.Set(WallIn(absl::Milliseconds(10)), body);
  second.WaitForNotification();
  EXPECT_EQ(runs.load(), 2);
}

// delete runs on the test thread while running_ points at the entry, so it blocks until the 100 ms
// callable finishes.
TEST(TimedCallTest, DestroyingWhileItRunsWaitsForTheRun) {
  absl::Notification started;
  std::atomic<bool> finished{false};
  auto* call = new TimedCall;
  call->Set(WallIn(absl::Milliseconds(1)), [&] {
    started.Notify();
    absl::SleepFor(absl::Milliseconds(100));
    finished = true;
  });
  started.WaitForNotification();
  delete call;
  EXPECT_TRUE(finished.load());
}

TEST(TimedCallDeathTest, RunAtNeedsAPositiveDeadline) {
  EXPECT_DEATH(TimedCall::RunAt(-5, [] {}), "deadline > 0");
}

// This executor keeps no queue: ScheduleIfReadyToRun always refuses, and the pending count is
// always 0.
TEST(TimerExecutorTest, RunsWorkOnTheTimerThread) {
  thread::Executor* timer = thread::GetTimerExecutor();
  absl::Notification scheduled, added;
  timer->Schedule([&] { scheduled.Notify(); });
  timer->AddAfter(absl::Milliseconds(5),
                  NewCallback(&added, &absl::Notification::Notify));
  scheduled.WaitForNotification();
  added.WaitForNotification();
  EXPECT_FALSE(timer->ScheduleIfReadyToRun([] {}));
  EXPECT_EQ(timer->num_pending_closures(), 0);
}

// Collects the closures that become due.
class Sink {
 public:
  void Take(Closure* closure) {
    std::lock_guard<std::mutex> lock(mu_);
    closures_.push_back(closure);
  }
  std::vector<Closure*> Drain() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(closures_);
  }

 private:
  std::mutex mu_;
  std::vector<Closure*> closures_;
};

// Hour-long delays never come due. Shutdown hands all three to the sink in scheduling order, and
// they are run only after the helper is gone.
TEST(AddAfterHelperTest, ShutdownHandsOverPendingWorkInOrder) {
  Sink sink;
  std::vector<int> order;
  {
    thread::AddAfterHelper helper(nullptr,
                                  NewPermanentCallback(&sink, &Sink::Take));
    for (int i = 0; i < 3; ++i) {
      helper.ScheduleAddAfter(absl::Hours(1), NewCallback(
          +[](std::vector<int>* v, int n) { v->push_back(n); }, &order, i));
    }
    helper.ShutdownAndRunPendingImmediately();
    // Work given after shutdown is deleted unrun.
    helper.ScheduleAddAfter(absl::Milliseconds(1), NewCallback(
        +[](std::vector<int>* v) { v->push_back(99); }, &order));
  }
  for (Closure* closure : sink.Drain()) closure->Run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AddAfterHelperTest, DueWorkReachesTheCallback) {
  Sink sink;
  thread::AddAfterHelper helper(nullptr,
                                NewPermanentCallback(&sink, &Sink::Take));
  bool ran = false;
  helper.ScheduleAddAfterAt(absl::Now() + absl::Milliseconds(5),
                            [&ran] { ran = true; });
  std::vector<Closure*> due;
  // Polls until the due closure has reached the sink.
  while (due.empty()) {
    absl::SleepFor(absl::Milliseconds(1));
    due = sink.Drain();
  }
  for (Closure* closure : due) closure->Run();
  EXPECT_TRUE(ran);
}

}  // namespace
