/*
 * Connects abseil's lock-contention and tracing hooks to two sinks: a sampled contention table
 * keyed by stack, and an optional trace file. Flag callbacks copy each flag into an atomic, and
 * the hooks read those atomics without taking a lock. Mutex and spin-lock contention reaches
 * MaybeRecord, which samples with one shift-register generator, captures the caller's stack and
 * merges it into a 128-bucket, 8-way table. Trace events sample with a second generator and go
 * through Trace, which opens the file on first use and appends one line per event. Each sink is
 * guarded by a spin lock that the hooks only try-lock, and ReadContentionProfile copies the table
 * out under that same lock.
 */
#include "base/auxiliary/synchronization_profiling.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "absl/base/internal/cycleclock.h"
#include "absl/base/internal/spinlock.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/address_map.h"
#include "base/context.h"
#include "base/logging.h"

namespace {

// Plain copies of the flags, kept current by their update callbacks.
std::atomic<int32_t> profile_period{100};
std::atomic<int32_t> contend_period{0};
std::atomic<int32_t> cv_period{0};
std::atomic<bool> trace_to_file{false};
// Trace clamps this to 40, the size of its frame buffer, whatever the flag says.
std::atomic<int32_t> stack_depth{40};
// Compared strictly: SampledTraceMutex and the spin-lock hook trace only when cycles exceed this
// value, so the default of 0 still skips zero-cycle waits.
std::atomic<int32_t> blocked_threshold{0};
std::atomic<bool> compress_stacks{false};

absl::base_internal::SpinLock trace_file_name_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
// Owned here and replaced whole under trace_file_name_lock; it stays null until the flag callback
// first runs, and OpenTraceFileLocked then sees an empty name.
std::string* trace_file_name = nullptr;

}  // namespace

VANTOR_FLAG_WITH_CALLBACK(
    int32_t, synch_profile_period, 100,
    "if non-zero, collect contended mutex and spinlock stack traces at random "
    "with probability 1/synch_profile_period",
    [] { profile_period = FLAGS_synch_profile_period.Get(); });
VANTOR_FLAG_WITH_CALLBACK(
    int32_t, synch_contend_trace, 0,
    "if non-zero, trace contended mutex operations at random with "
    "probability 1/synch_contend_trace",
    [] { contend_period = FLAGS_synch_contend_trace.Get(); });
VANTOR_FLAG_WITH_CALLBACK(
    int32_t, synch_cv_trace, 0,
    "if non-zero, trace CondVar operations at random with probability "
    "1/synch_cv_trace",
    [] { cv_period = FLAGS_synch_cv_trace.Get(); });
VANTOR_FLAG_WITH_CALLBACK(
    std::string, synch_trace_file, "vantor_synch.trace",
    "trace file name for synch_contend_trace and synch_cv_trace. If path is "
    "not specified, it will be created in logging directories.",
    [] {
      // The new string is built and the old one deleted outside the spin lock, so the critical
      // section is only the pointer swap.
      auto* name = new std::string(FLAGS_synch_trace_file.Get());
      absl::base_internal::SpinLockHolder lock(&trace_file_name_lock);
      std::swap(name, trace_file_name);
      delete name;
    });
VANTOR_FLAG_WITH_CALLBACK(bool, synch_trace_to_file, false,
                          "enable tracing to file",
                          [] { trace_to_file = FLAGS_synch_trace_to_file.Get(); });
VANTOR_FLAG_WITH_CALLBACK(
    int32_t, synch_stack_depth, 40,
    "on contention, output the top synch_stack_depth activiation records.  "
    "Regardless of the requested synch_stack_depth, never output more than "
    "40.",
    [] { stack_depth = FLAGS_synch_stack_depth.Get(); });
VANTOR_FLAG_WITH_CALLBACK(
    int32_t, synch_blocked_threshold_cycles, 0,
    "do not output traces for blocked time less than "
    "synch_blocked_threshold_cycles.",
    [] { blocked_threshold = FLAGS_synch_blocked_threshold_cycles.Get(); });
VANTOR_FLAG_WITH_CALLBACK(
    bool, synch_use_stack_pointer_for_compression, false,
    "if true, don't output a stack trace if it has a stack pointer for which "
    "we have already outputted the trace.",
    [] { compress_stacks = FLAGS_synch_use_stack_pointer_for_compression.Get(); });

namespace base {
namespace synchronization_profiling_internal {
namespace {

// Equals the size of ContentionProfileEntry::pcs; RecordContention clamps every depth to it before
// hashing or copying.
constexpr int kMaxDepth = 16;

// The lock guards both entries and totals; entries is indexed [bucket][way], and a way counts as
// in use while count + root_count is non-zero.
struct Table {
  absl::base_internal::SpinLock lock{absl::kConstInit,
                                     absl::base_internal::SCHEDULE_KERNEL_ONLY};
  ContentionProfileEntry entries[kBuckets][kWays];
  ContentionProfileTotals totals;
};
Table table;

// The callers of the hook: the frames above this file's own two.
ABSL_ATTRIBUTE_NOINLINE int CaptureStack(void** out, int max) {
  // Kept out of line, like Trace and MaybeRecord, so that these skipped frames are real frames.
  // Example: max 16 asks backtrace for 19 frames; 19 returned gives depth 16, and 2 returned gives
  // depth 0 instead of a negative count.
  constexpr int kOwnFrames = 3;  // this function, the recorder, the hook
  void* frames[40 + kOwnFrames];
  const int total = backtrace(frames, std::min(max, 40) + kOwnFrames);
  const int depth = std::max(total - kOwnFrames, 0);
  std::copy_n(frames + kOwnFrames, depth, out);
  return depth;
}

// Both generators start at 1 because NextRandom maps 0 to 0 forever. MaybeRecord and
// SubmitMutexLockProfileData share profile_rng, while the trace paths share trace_rng.
std::atomic<uint32_t> profile_rng{1};
std::atomic<uint32_t> trace_rng{1};

// Steps `rng`; true when the value before the step is divisible by `period`.
bool Sample(std::atomic<uint32_t>& rng, int32_t period) {
  const uint32_t value = rng.load(std::memory_order_relaxed);
  rng.store(NextRandom(value), std::memory_order_relaxed);
  // Callers must rule out period 0 first, because the modulo would divide by zero. With period 1
  // every call is sampled, since value % 1 is always 0.
  return value % static_cast<uint32_t>(period) == 0;
}

// The trace file; only try-locked.
absl::base_internal::SpinLock trace_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
// Opened at most once, on the first Trace call; because trace_file_tried stays set, a later change
// to synch_trace_file is not picked up.
FILE* trace_file = nullptr;
bool trace_file_tried = false;
// Stacks already written, by stack pointer: 64 sets of 4 ways.
uint64_t printed_stacks[256];

void WriteToFile(const char* text, void* arg) {
  std::fputs(text, static_cast<FILE*>(arg));
}

bool OpenTraceFileLocked() {
  // After one attempt, whether it succeeded or failed, the answer is cached. A failure also clears
  // trace_to_file, so the sampling hooks stop calling Trace at all.
  if (trace_file_tried) return trace_file != nullptr;
  trace_file_tried = true;
  std::string name;
  {
    absl::base_internal::SpinLockHolder lock(&trace_file_name_lock);
    if (trace_file_name != nullptr) name = *trace_file_name;
  }
  // No logging directories are configured, so a bare name is opened as is.
  trace_file = std::fopen(name.c_str(), "w");
  if (trace_file == nullptr) {
    std::fprintf(stderr,
                 "synchronization.cc: failed to open trace file %s, errno %d\n",
                 name.c_str(), errno);
    trace_to_file = false;
    return false;
  }
  base::DumpAddressMap(&WriteToFile, trace_file);
  // The header reports the larger of the two trace periods. For example, contend 0 and cv 1 print
  // "sampling period = 1".
  std::fprintf(trace_file, "--- Trace: ---\nsampling period = %d\n",
               std::max(contend_period.load(), cv_period.load()));
  return true;
}

ABSL_ATTRIBUTE_NOINLINE void Trace(const char* text, const void* object,
                                   int64_t cycles) {
  // A busy file lock drops the event instead of waiting, so a hook running inside a lock operation
  // never blocks here.
  if (!trace_lock.TryLock()) return;
  if (OpenTraceFileLocked()) {
    void* pcs[40];
    const int depth = CaptureStack(
        pcs, std::min(stack_depth.load(std::memory_order_relaxed), 40));
    const double now = absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch());
    const auto tid = static_cast<unsigned>(gettid());
    uint64_t stack_hash = 0;
    for (int i = 0; i < depth; ++i) {
      // This hash of the frame addresses identifies a stack for compression only; it is never
      // written to the file.
      stack_hash = stack_hash * 31 + reinterpret_cast<uintptr_t>(pcs[i]);
    }
    bool known = false;
    if (compress_stacks.load(std::memory_order_relaxed)) {
      int marker;
      // The set is picked from the address of a local variable, so it depends on which 4 KiB page
      // of stack the caller is running on. Bits 12 to 17 select one of 64 sets, each of 4 ways in
      // printed_stacks.
      const int set = static_cast<int>(
          (reinterpret_cast<uintptr_t>(&marker) >> 12) & 63);
      uint64_t* ways = &printed_stacks[set * 4];
      for (int w = 0; w < 4; ++w) known = known || ways[w] == stack_hash;
      if (!known) {
        // When a stack is new, it overwrites a way chosen from its own hash, so the same stack
        // always lands in the same way of a given set.
        ways[NextRandom(static_cast<uint32_t>(stack_hash)) % 4] = stack_hash;
      }
    }
    if (known) {
      // A repeated stack gets a short line with only the time, depth and cycles, without the text,
      // object, thread or frames.
      std::fprintf(trace_file, "%17.6f %d %u @\n", now, depth,
                   static_cast<unsigned>(cycles));
    } else {
      std::fprintf(trace_file, "%17.6f %s  obj %p thread %u %d %u @", now, text,
                   object, tid, depth, static_cast<unsigned>(cycles));
      // Frames follow the "@" marker, separated by tabs; cycles were cast to unsigned above, so
      // only their low 32 bits are printed.
      for (int i = 0; i < depth; ++i) std::fprintf(trace_file, "\t%p", pcs[i]);
      std::fputc('\n', trace_file);
    }
    // Each event is flushed at once, so the file stays complete even if the process dies without
    // closing it.
    std::fflush(trace_file);
  }
  trace_lock.Unlock();
}

ABSL_ATTRIBUTE_NOINLINE void MaybeRecord(int64_t cycles) {
  const int32_t period = profile_period.load(std::memory_order_relaxed);
  // The sample is taken before the stack is captured, so an unsampled contention costs one
  // generator step and no backtrace.
  if (period == 0 || !Sample(profile_rng, period)) return;
  void* pcs[kMaxDepth];
  const int depth = CaptureStack(pcs, kMaxDepth);
  // The return value is ignored: when the table is busy, the sample is lost without a trace. The
  // root value passed here decides between the root and the plain counters.
  RecordContention(cycles, pcs, depth, GetNumbralRootIdentifierSignalSafe());
}

absl::base_internal::SpinLock hooks_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
// Slots fill in order and are never emptied; a null slot means unused.
std::atomic<internal::MutexLockProfilingHook> lock_hooks[2];

}  // namespace

uint32_t NextRandom(uint32_t value) {
  // Galois step: the value is shifted left, and when the bit shifted out was set, 0x400007 is
  // XORed in. Example: 0x80000000 gives 0 ^ 0x400007 = 0x400007.
  return (value << 1) ^ ((value & 0x80000000u) ? 0x400007u : 0u);
}

int BucketOf(void* const* pcs, int depth) {
  uint64_t hash = 0;
  for (int i = 0; i < depth; ++i) {
    // Each frame address is folded in by multiply-and-add. XORing in the high bits before the
    // modulo lets them affect the 7 bits that pick one of 128 buckets; a depth of 0 always falls
    // into bucket 0.
    hash = hash * 0x9e3779b97f4a7c15ull + reinterpret_cast<uintptr_t>(pcs[i]);
  }
  return static_cast<int>((hash ^ (hash >> 29)) % kBuckets);
}

bool RecordContention(int64_t cycles, void* const* pcs, int depth,
                      const void* root) {
  depth = std::min(depth, kMaxDepth);
  // The bucket is hashed before the lock is taken, to keep the critical section short.
  const int bucket = BucketOf(pcs, depth);
  if (!table.lock.TryLock()) return false;
  ContentionProfileTotals& totals = table.totals;
  // Negative durations are only counted here and never added to total_cycles or to any entry.
  if (cycles < 0) {
    ++totals.negative_samples;
    table.lock.Unlock();
    return true;
  }
  totals.total_cycles += cycles;
  ContentionProfileEntry* ways = table.entries[bucket];
  auto add = [&](ContentionProfileEntry& e) {
    // A non-null root sends the sample to the root counters of the same entry, so one stack keeps
    // one way whether or not it has a root.
    if (root == nullptr) {
      e.cycles += cycles;
      ++e.count;
    } else {
      e.root_cycles += cycles;
      ++e.root_count;
    }
  };
  for (int w = 0; w < kWays; ++w) {
    ContentionProfileEntry& e = ways[w];
    if (e.count + e.root_count != 0 && e.depth == depth &&
        std::equal(pcs, pcs + depth, e.pcs)) {
      add(e);
      table.lock.Unlock();
      return true;
    }
  }
  // The victim is the way with the smallest cycles plus root_cycles, with ties going to the lower
  // index. An unused way sums to 0 and is taken before a busier one. Example: ways holding
  // 100..107 cycles, with 5 at way 3, lose way 3.
  int victim = 0;
  for (int w = 1; w < kWays; ++w) {
    if (ways[w].cycles + ways[w].root_cycles <
        ways[victim].cycles + ways[victim].root_cycles) {
      victim = w;
    }
  }
  ContentionProfileEntry& e = ways[victim];
  // The evicted entry's counts move into the totals, so total cycles still add up across
  // evictions; evicting an unused way adds zeros.
  totals.evicted_cycles += e.cycles;
  totals.evicted_count += e.count;
  totals.evicted_root_cycles += e.root_cycles;
  totals.evicted_root_count += e.root_count;
  e = ContentionProfileEntry();
  add(e);
  e.depth = depth;
  std::copy(pcs, pcs + depth, e.pcs);
  table.lock.Unlock();
  return true;
}

void ResetContentionProfile() {
  // Unlike the hooks, this waits for the lock.
  absl::base_internal::SpinLockHolder lock(&table.lock);
  for (auto& bucket : table.entries) {
    for (auto& e : bucket) e = ContentionProfileEntry();
  }
  table.totals = ContentionProfileTotals();
}

// Blocking while held: every RecordContention and ReadContentionProfile call in that time returns
// false.
ScopedProfileTableLock::ScopedProfileTableLock() { table.lock.Lock(); }
ScopedProfileTableLock::~ScopedProfileTableLock() { table.lock.Unlock(); }

}  // namespace synchronization_profiling_internal

using namespace synchronization_profiling_internal;  // NOLINT

void SubmitMutexProfileData(int64_t cycles) { MaybeRecord(cycles); }

void SubmitSpinLockProfileData(const void* lock, int64_t cycles) {
  // The profiler's own spin locks are excluded, so their contention is not fed back into the
  // profiler.
  if (lock == &table.lock || lock == &trace_lock) return;
  const int32_t period = contend_period.load(std::memory_order_relaxed);
  if (trace_to_file.load(std::memory_order_relaxed) &&
      cycles > blocked_threshold.load(std::memory_order_relaxed) &&
      period != 0 && Sample(trace_rng, period)) {
    // Tracing and profiling sample independently with separate generators, so one contention can
    // be traced, recorded, both or neither.
    Trace("slow release", lock, cycles);
  }
  MaybeRecord(cycles);
}

void SubmitMutexLockProfileData(int64_t cycles) {
  const int32_t period = profile_period.load(std::memory_order_relaxed);
  // Sampling here uses the same generator and period as MaybeRecord.
  if (period == 0 || !Sample(profile_rng, period)) return;
  for (auto& hook : lock_hooks) {
    // The acquire load pairs with the release store in AddMutexLockProfilingHook.
    if (auto fn = hook.load(std::memory_order_acquire)) fn(cycles);
  }
}

void SampledTraceMutex(const char* text, const void* object, int64_t cycles) {
  const int32_t period = contend_period.load(std::memory_order_relaxed);
  if (!trace_to_file.load(std::memory_order_relaxed) ||
      cycles <= blocked_threshold.load(std::memory_order_relaxed) ||
      period == 0 || !Sample(trace_rng, period)) {
    return;
  }
  Trace(text, object, cycles);
}

void SampledTraceCV(const char* text, const void* object) {
  const int32_t period = cv_period.load(std::memory_order_relaxed);
  if (!trace_to_file.load(std::memory_order_relaxed) || period == 0 ||
      !Sample(trace_rng, period)) {
    return;
  }
  // Condition-variable events have no blocking time and skip the threshold; the current cycle
  // clock shifted right by one is passed as cycles.
  Trace(text, object, absl::base_internal::CycleClock::Now() >> 1);
}

void RecordMutexLockProfileData(int64_t) {}

namespace internal {

bool AddMutexLockProfilingHook(MutexLockProfilingHook hook) {
  // The lock keeps two concurrent registrations from claiming the same empty slot. The same hook
  // can be added twice, taking both slots.
  absl::base_internal::SpinLockHolder lock(&hooks_lock);
  for (auto& slot : lock_hooks) {
    if (slot.load(std::memory_order_relaxed) == nullptr) {
      slot.store(hook, std::memory_order_release);
      return true;
    }
  }
  return false;
}

}  // namespace internal

bool ReadContentionProfile(std::vector<ContentionProfileEntry>* entries,
                           ContentionProfileTotals* totals) {
  // When the table is busy, this returns false and leaves both outputs unchanged.
  if (!table.lock.TryLock()) return false;
  entries->clear();
  for (const auto& bucket : table.entries) {
    for (const auto& e : bucket) {
      // Only ways in use are copied, in bucket-then-way order.
      if (e.count + e.root_count != 0) entries->push_back(e);
    }
  }
  *totals = table.totals;
  table.lock.Unlock();
  return true;
}

}  // namespace base

namespace {

// Runs during static initialization. The no-op lock hook takes the first of the two slots, and
// failing to add it is fatal; after that, this file's functions are installed as abseil's profiler
// and tracers.
const bool hooks_registered = [] {
  if (!base::internal::AddMutexLockProfilingHook(
          &base::RecordMutexLockProfileData)) {
    ABSL_RAW_LOG(FATAL, "Check %s failed: %s",
                 "base::internal::AddMutexLockProfilingHook( "
                 "&base::RecordMutexLockProfileData)",
                 "Failed to add lock hook");
  }
  absl::RegisterMutexProfiler(&base::SubmitMutexProfileData);
  absl::RegisterMutexTracer(&base::SampledTraceMutex);
  absl::RegisterCondVarTracer(&base::SampledTraceCV);
  absl::base_internal::RegisterSpinLockProfiler(
      &base::SubmitSpinLockProfileData);
  return true;
}();

}  // namespace
