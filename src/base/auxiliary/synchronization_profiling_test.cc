/*
 * Exercises the contention table directly through RecordContention, ReadContentionProfile and
 * ResetContentionProfile, and the hooks through flag Set calls, whose callbacks update the atomics
 * the hooks read. Each table test resets the profile first because the table is global. The
 * trace-file test points the file at a temporary path before the first trace, since the file is
 * opened only once per process.
 */
#include "base/auxiliary/synchronization_profiling.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using synchronization_profiling_internal::BucketOf;
using synchronization_profiling_internal::kBuckets;
using synchronization_profiling_internal::kWays;
using synchronization_profiling_internal::NextRandom;
using synchronization_profiling_internal::RecordContention;
using synchronization_profiling_internal::ResetContentionProfile;
using synchronization_profiling_internal::ScopedProfileTableLock;

TEST(SynchronizationProfilingTest, GeneratorIsAGaloisShiftRegister) {
  EXPECT_EQ(NextRandom(1), 2u);
  EXPECT_EQ(NextRandom(0x80000000u), 0x400007u);
  // The shift leaves 0x80000000 and drops the set top bit, so 0x400007 is XORed in.
  EXPECT_EQ(NextRandom(0xC0000000u), 0x80000000u ^ 0x400007u);
}

// `n` distinct one-frame stacks that fall into one bucket.
std::vector<void*> StacksInOneBucket(int n) {
  std::vector<void*> stacks;
  int bucket = -1;
  // Candidate addresses step by 16 from 0x1000; the bucket of the first one is the target, and
  // later addresses are kept only if they hash to it.
  for (uintptr_t pc = 0x1000; static_cast<int>(stacks.size()) < n; pc += 16) {
    void* p = reinterpret_cast<void*>(pc);
    if (bucket == -1) bucket = BucketOf(&p, 1);
    if (BucketOf(&p, 1) == bucket) stacks.push_back(p);
  }
  return stacks;
}

TEST(SynchronizationProfilingTest, FullBucketEvictsTheCheapestEntry) {
  ResetContentionProfile();
  std::vector<void*> stacks = StacksInOneBucket(kWays + 1);
  for (int i = 0; i < kWays; ++i) {
    // Entry 3 is the cheapest.
    ASSERT_TRUE(RecordContention(i == 3 ? 5 : 100 + i, &stacks[i], 1, nullptr));
  }
  // A ninth stack in the full bucket forces an eviction of the 5-cycle entry.
  ASSERT_TRUE(RecordContention(1000, &stacks[kWays], 1, nullptr));
  std::vector<ContentionProfileEntry> entries;
  ContentionProfileTotals totals;
  ASSERT_TRUE(ReadContentionProfile(&entries, &totals));
  EXPECT_EQ(entries.size(), static_cast<size_t>(kWays));
  for (const auto& e : entries) EXPECT_NE(e.pcs[0], stacks[3]);
  EXPECT_EQ(totals.evicted_cycles, 5);
  EXPECT_EQ(totals.evicted_count, 1);
}

TEST(SynchronizationProfilingTest, RepeatedStackAccumulates) {
  ResetContentionProfile();
  void* pc = reinterpret_cast<void*>(0x4242);
  int root = 0;
  RecordContention(10, &pc, 1, nullptr);
  RecordContention(20, &pc, 1, nullptr);
  // A non-null root lands in the same entry's root counters, not in a second entry.
  RecordContention(7, &pc, 1, &root);
  // The negative sample is only counted, so total_cycles is 10 + 20 + 7 = 37.
  RecordContention(-3, &pc, 1, nullptr);
  std::vector<ContentionProfileEntry> entries;
  ContentionProfileTotals totals;
  ASSERT_TRUE(ReadContentionProfile(&entries, &totals));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].cycles, 30);
  EXPECT_EQ(entries[0].count, 2);
  EXPECT_EQ(entries[0].root_cycles, 7);
  EXPECT_EQ(entries[0].root_count, 1);
  EXPECT_EQ(totals.negative_samples, 1);
  EXPECT_EQ(totals.total_cycles, 37);
}

TEST(SynchronizationProfilingTest, BusyTableDropsTheSample) {
  ResetContentionProfile();
  void* pc = reinterpret_cast<void*>(0x77);
  bool recorded = true;
  {
    ScopedProfileTableLock lock;
    // The thread is joined inside the scope, so its try-lock always finds the table held.
    std::thread other([&] { recorded = RecordContention(10, &pc, 1, nullptr); });
    other.join();
  }
  EXPECT_FALSE(recorded);
  std::vector<ContentionProfileEntry> entries;
  ContentionProfileTotals totals;
  ASSERT_TRUE(ReadContentionProfile(&entries, &totals));
  EXPECT_TRUE(entries.empty());
}

TEST(SynchronizationProfilingTest, PeriodZeroRecordsNothing) {
  ResetContentionProfile();
  FLAGS_synch_profile_period.Set(0);
  // With period 0 none of these calls are recorded; with period 1 the next call is always sampled,
  // so the total is exactly 50.
  for (int i = 0; i < 1000; ++i) SubmitMutexProfileData(50);
  FLAGS_synch_profile_period.Set(1);
  SubmitMutexProfileData(50);
  FLAGS_synch_profile_period.Set(100);
  std::vector<ContentionProfileEntry> entries;
  ContentionProfileTotals totals;
  ASSERT_TRUE(ReadContentionProfile(&entries, &totals));
  EXPECT_EQ(totals.total_cycles, 50);
}

TEST(SynchronizationProfilingTest, SampledEventsAreTracedToTheFile) {
  const std::string path = ::testing::TempDir() + "/synch.trace";
  const std::string saved_name = FLAGS_synch_trace_file.Get();
  FLAGS_synch_trace_file.Set(path);
  FLAGS_synch_cv_trace.Set(1);
  FLAGS_synch_trace_to_file.Set(true);
  int object = 0;
  // A CV period of 1 samples every call, and this first trace opens the file at the temporary
  // path.
  SampledTraceCV("Signal", &object);
  FLAGS_synch_trace_to_file.Set(false);
  FLAGS_synch_cv_trace.Set(0);
  // With tracing off, this call returns before sampling and writes nothing.
  SampledTraceCV("Ignored", &object);
  FLAGS_synch_trace_file.Set(saved_name);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("--- Memory map: ---"));
  // The header takes max(contend period 0, CV period 1) = 1.
  EXPECT_THAT(text.str(), HasSubstr("--- Trace: ---\nsampling period = 1\n"));
  EXPECT_THAT(text.str(),
              ContainsRegex("[0-9]+\\.[0-9]{6} Signal  obj 0x[0-9a-f]+ thread "
                            "[0-9]+ [0-9]+ [0-9]+ @"));
  EXPECT_THAT(text.str(), ::testing::Not(HasSubstr("Ignored")));
}

TEST(SynchronizationProfilingTest, ThirdLockHookIsRefused) {
  // The load-time registration already holds one slot, so this fills the second and the next call
  // is refused.
  EXPECT_TRUE(internal::AddMutexLockProfilingHook([](int64_t) {}));
  EXPECT_FALSE(internal::AddMutexLockProfilingHook([](int64_t) {}));
}

}  // namespace
}  // namespace base
