/*
 * Checks per-thread slots, static thread-local chains and dynamic thread-local variables by
 * running code on a short-lived thread and counting destructor or Dispose calls after join.
 */
#include "base/per_thread.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

std::atomic<int> destroyed{0};
void CountDestroyed(void*) { destroyed.fetch_add(1); }

TEST(PerThreadTest, SlotDestructorRunsAtThreadEndForNonNullValues) {
  static std::atomic<int> key{0};
  destroyed = 0;
  int value = 0;
  std::thread with_value([&] { *PerThread::Slot(&key, &CountDestroyed) = &value; });
  with_value.join();
  // This thread touches its slot but leaves it null, so no destructor runs for it and the count
  // stays at 1.
  std::thread without_value([&] { PerThread::Slot(&key, &CountDestroyed); });
  without_value.join();
  EXPECT_EQ(destroyed.load(), 1);
}

// A destructor that stores a value into another slot, which a later pass of
// the thread-end clean-up destroys.
std::atomic<int> second{0};
std::atomic<int> chained{0};
void StoreAgain(void*) {
  static int value;
  *PerThread::Slot(&second, &CountDestroyed) = &value;
  chained.fetch_add(1);
}

TEST(PerThreadTest, DestructorsMayStoreNewValues) {
  static std::atomic<int> first{0};
  destroyed = 0;
  // Allocates `second` before the thread starts, so StoreAgain's Slot call finds the key already
  // set.
  PerThread::AllocateInternal(&second, &CountDestroyed);
  std::thread t([] {
    static int value;
    *PerThread::Slot(&first, &StoreAgain) = &value;
  });
  t.join();
  // The first pass runs StoreAgain once for `first`; a later pass finds the value it put in
  // `second` and counts it, giving 1 and 1.
  EXPECT_EQ(chained.load(), 1);
  EXPECT_EQ(destroyed.load(), 1);
}

// Only 63 keys exist, so allocating 64 fresh keys must die by the 64th at the latest.
TEST(PerThreadDeathTest, SixtyFourthKeyIsFatal) {
  EXPECT_DEATH(
      {
        static std::atomic<int> keys[PerThread::kPerThreadSlots];
        for (auto& key : keys) PerThread::AllocateInternal(&key, nullptr);
      },
      "too many PerThread keys in use");
}

TEST(StaticThreadLocalTest, ChainIsDestroyedAtThreadEnd) {
  destroyed = 0;
  std::thread t([] {
    static thread_local base::internal::StaticThreadLocalList a, b;
    static int x, y;
    a.value = &x;
    b.value = &y;
    base::internal::StaticThreadLocalRegister(&a, &CountDestroyed);
    base::internal::StaticThreadLocalRegister(&b, &CountDestroyed);
  });
  t.join();
  // Both nodes' values are destroyed at thread end, b before a.
  EXPECT_EQ(destroyed.load(), 2);
}

class CountingInstance : public thread::local::internal::Var::Instance {
 public:
  explicit CountingInstance(std::atomic<int>* disposed) : disposed_(disposed) {}
  void* Create() override { return new int(0); }
  void Dispose(void* value) override {
    delete static_cast<int*>(value);
    disposed_->fetch_add(1);
  }

 private:
  std::atomic<int>* disposed_;
};

TEST(ThreadLocalVarTest, ValuesArePerThreadAndIdsAreReused) {
  std::atomic<int> disposed{0};
  int id;
  {
    thread::local::internal::Var var(new CountingInstance(&disposed));
    id = var.id();
    int* mine = static_cast<int*>(var.Get());
    *mine = 5;
    EXPECT_EQ(var.Get(), mine);
    int* theirs = nullptr;
    std::thread t([&] { theirs = static_cast<int*>(var.Get()); });
    t.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(disposed.load(), 1);  // the other thread's value, at its end
  }
  // Destroying `var` disposed of this thread's value, and `next` takes the id it freed.
  EXPECT_EQ(disposed.load(), 2);  // this thread's value, with the variable
  thread::local::internal::Var next(new CountingInstance(&disposed));
  EXPECT_EQ(next.id(), id);
}

}  // namespace
