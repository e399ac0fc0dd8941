// Lock-contention profiling and synchronization tracing.
//
// abseil's mutexes and spin locks report contention to hooks that this file
// registers at load. Contended acquisitions are sampled at random (1 in
// `synch_profile_period`, 100 by default) into a contention profile keyed by
// stack; with `synch_trace_to_file`, sampled mutex and condition-variable
// events are also written with their stacks to a trace file (off by default).
// The hooks run inside lock operations of any thread and never block: the
// profile table and the trace file are only try-locked, and a busy lock drops
// the sample. An unsampled contention costs one random-generator step.
#ifndef BASE_AUXILIARY_SYNCHRONIZATION_PROFILING_H_
#define BASE_AUXILIARY_SYNCHRONIZATION_PROFILING_H_

#include <cstdint>
#include <vector>

#include "base/commandlineflags.h"

VANTOR_DECLARE_FLAG(int32_t, synch_profile_period);
VANTOR_DECLARE_FLAG(int32_t, synch_contend_trace);
VANTOR_DECLARE_FLAG(int32_t, synch_cv_trace);
VANTOR_DECLARE_FLAG(std::string, synch_trace_file);
VANTOR_DECLARE_FLAG(bool, synch_trace_to_file);
VANTOR_DECLARE_FLAG(int32_t, synch_stack_depth);
VANTOR_DECLARE_FLAG(int32_t, synch_blocked_threshold_cycles);
VANTOR_DECLARE_FLAG(bool, synch_use_stack_pointer_for_compression);

namespace base {

// The hooks (registered with abseil at load).
void SubmitMutexProfileData(int64_t cycles);
void SubmitSpinLockProfileData(const void* lock, int64_t cycles);
void SubmitMutexLockProfileData(int64_t cycles);
void SampledTraceMutex(const char* text, const void* object, int64_t cycles);
void SampledTraceCV(const char* text, const void* object);

// The lock-profiling hook list holds at most 2 functions; registering a third
// fails. `RecordMutexLockProfileData` (which does nothing) is registered at
// load.
namespace internal {
using MutexLockProfilingHook = void (*)(int64_t cycles);
bool AddMutexLockProfilingHook(MutexLockProfilingHook hook);
}  // namespace internal
void RecordMutexLockProfileData(int64_t cycles);

// A view of the contention profile, for inspection.
struct ContentionProfileEntry {
  int64_t cycles = 0;       // samples without a statistics root
  int64_t count = 0;
  int64_t root_cycles = 0;  // samples with one
  int64_t root_count = 0;
  int depth = 0;
  void* pcs[16] = {};
};
struct ContentionProfileTotals {
  int64_t negative_samples = 0;
  int64_t total_cycles = 0;
  int64_t evicted_cycles = 0;
  int64_t evicted_count = 0;
  int64_t evicted_root_cycles = 0;
  int64_t evicted_root_count = 0;
};
// The entries in use and the totals; false when the table was busy.
bool ReadContentionProfile(std::vector<ContentionProfileEntry>* entries,
                           ContentionProfileTotals* totals);

namespace synchronization_profiling_internal {
constexpr int kBuckets = 128;
constexpr int kWays = 8;
// Records one sample with the given stack (depth up to 16); false when the
// table was busy and the sample was dropped.
bool RecordContention(int64_t cycles, void* const* pcs, int depth,
                      const void* root);
// The bucket a stack falls into.
int BucketOf(void* const* pcs, int depth);
// Empties the profile.
void ResetContentionProfile();
// Holds the table lock for the lifetime of the object (tests the dropping).
class ScopedProfileTableLock {
 public:
  ScopedProfileTableLock();
  ~ScopedProfileTableLock();
};
// One step of the Galois shift register: the next value.
uint32_t NextRandom(uint32_t value);
}  // namespace synchronization_profiling_internal

}  // namespace base

#endif  // BASE_AUXILIARY_SYNCHRONIZATION_PROFILING_H_
