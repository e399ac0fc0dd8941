#include "intelligence/mobile_acceleration/support_library/watchdog.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "intelligence/mobile_acceleration/support_library/fake_clock.h"

namespace acceleration {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WatchdogTest, StepEndingBeforeItsDeadlineFiresNothing) {
  FakeClock clock;
  std::vector<int> fired;
  {
    Watchdog watchdog(&clock);
    ScopedWatchdog watch(&watchdog, absl::Seconds(1),
                         [&](WatchdogInterface::CallbackState s) { fired.push_back(s); });
    clock.Advance(absl::Milliseconds(500));
  }
  EXPECT_THAT(fired, IsEmpty());
}

TEST(WatchdogTest, StepStoppedLateFiresOnceOnTheStoppingThread) {
  FakeClock clock;
  clock.set_deadlines_wake_waiters(false);
  Watchdog watchdog(&clock);
  std::vector<int> fired;
  watchdog.Watch(absl::Seconds(1),
                 [&](WatchdogInterface::CallbackState s) { fired.push_back(s); });
  clock.Advance(absl::Seconds(2));
  watchdog.Stop();
  EXPECT_THAT(fired, ElementsAre(WatchdogInterface::kStoppedLate));
  watchdog.Stop();
  EXPECT_EQ(fired.size(), 1u);
}

TEST(WatchdogTest, DeadlinePassingWhileWatchingFiresOnTheThread) {
  FakeClock clock;
  Watchdog watchdog(&clock);
  absl::Notification fired;
  int state = -1;
  watchdog.Watch(absl::Seconds(1), [&](WatchdogInterface::CallbackState s) {
    state = s;
    fired.Notify();
  });
  clock.Advance(absl::Seconds(2));
  fired.WaitForNotification();
  EXPECT_EQ(state, WatchdogInterface::kDeadlinePassed);
  // Disarmed by the thread: a late Stop fires nothing more, and a new watch
  // is allowed.
  watchdog.Stop();
  watchdog.Watch(absl::Seconds(1), [](WatchdogInterface::CallbackState) {});
  watchdog.Stop();
}

// The threads of this process, as the kernel counts them.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  ADD_FAILURE() << "no thread count in /proc/self/status";
  return -1;
}

TEST(WatchdogTest, NeverArmedWatchdogIsDestroyedWithoutAThread) {
  FakeClock clock;
  // Joined threads of earlier tests may still be leaving: at most as many.
  const int before = ThreadCount();
  std::unique_ptr<WatchdogInterface> idle = CreateWatchdog(&clock);
  EXPECT_LE(ThreadCount(), before);
  // The count sees a watchdog's thread once one is armed.
  std::unique_ptr<WatchdogInterface> armed = CreateWatchdog(&clock);
  armed->Watch(absl::Seconds(1), [](WatchdogInterface::CallbackState) {});
  EXPECT_GE(ThreadCount(), before + 1);
  armed->Stop();
  armed.reset();
  // Returns without a thread to wait for.
  idle.reset();
}

}  // namespace
}  // namespace acceleration
