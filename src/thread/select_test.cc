/*
 * Tests `SelectUntil` over `PermanentEvent`s. The cases cover an event notified before the select,
 * polling and a real-clock timeout with nothing notified, a notify that races the select from
 * another thread, and four concurrent selects on one event.
 */
#include "thread/select.h"

#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "gtest/gtest.h"

namespace {

using thread::PermanentEvent;
using thread::SelectUntil;
using thread::internal::Selectable;

TEST(SelectTest, ReturnsTheNotifiedCase) {
  PermanentEvent a, b, c;
  b.Notify();
  std::vector<Selectable*> cases = {&a, &b, &c};
  // Only b is notified, so whatever the shuffle order, index 1 is the only case that can win.
  EXPECT_EQ(SelectUntil(nullptr, absl::InfiniteFuture(), cases), 1);
  EXPECT_TRUE(b.HasBeenNotified());
  EXPECT_FALSE(a.HasBeenNotified());
}

TEST(SelectTest, PollAndTimeout) {
  PermanentEvent a, b;
  std::vector<Selectable*> cases = {&a, &b};
  // `InfinitePast` polls: with nothing notified, it returns -1 without waiting.
  EXPECT_EQ(SelectUntil(nullptr, absl::InfinitePast(), cases), -1);
  const absl::Time start = absl::Now();
  EXPECT_EQ(SelectUntil(util::Clock::RealClock(),
                        start + absl::Milliseconds(30), cases),
            -1);
  // A timed-out wait must last at least until the deadline.
  EXPECT_GE(absl::Now() - start, absl::Milliseconds(30));
  a.Notify();
  EXPECT_EQ(SelectUntil(nullptr, absl::InfinitePast(), cases), 0);
}

TEST(SelectTest, WakesWhenAnEventIsNotifiedLater) {
  // Fifty rounds let the notify land both before the select offers b, an immediate win, and after
  // b is enqueued, a wake through the ring.
  for (int round = 0; round < 50; ++round) {
    PermanentEvent a, b;
    std::vector<Selectable*> cases = {&a, &b};
    std::thread notifier([&] { b.Notify(); });
    EXPECT_EQ(SelectUntil(nullptr, absl::InfiniteFuture(), cases), 1);
    notifier.join();
    // The other case was unregistered: notifying it touches nothing gone.
    a.Notify();
  }
}

TEST(SelectTest, ManyWaitersOnOneEvent) {
  PermanentEvent event;
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      std::vector<Selectable*> cases = {&event};
      if (SelectUntil(nullptr, absl::InfiniteFuture(), cases) == 0) ++woken;
    });
  }
  // The pause lets the waiters enqueue first. Since the event stays notified, a waiter that
  // arrives late still returns 0.
  absl::SleepFor(absl::Milliseconds(20));
  event.Notify();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

}  // namespace
