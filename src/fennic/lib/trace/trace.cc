/*
 * Keeps the tracing switch in a relaxed atomic and the samples in a mutex-guarded multimap held by
 * a store that is never destroyed; samples enter through AddFloatSample and are read back as a
 * copy.
 */
#include "fennic/lib/trace/trace.h"

#include <atomic>
#include <map>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"

namespace fennic {
namespace {

// Past this many stored samples, new ones are still logged but dropped.
constexpr int kMaxStoredValues = 1000;

std::atomic<bool> tracing_enabled{false};

struct SampleStore {
  absl::Mutex mutex;
  std::multimap<std::string, float> samples ABSL_GUARDED_BY(mutex);
  bool reported_overflow ABSL_GUARDED_BY(mutex) = false;
};

SampleStore& Store() {
  // Allocated and never deleted, so the store stays usable during static destruction.
  static SampleStore* const store = new SampleStore;
  return *store;
}

// Made when the library loads, so that the first sample does not race it.
const SampleStore& kStoreAtLoad = Store();

}  // namespace

bool Trace::IsEnabled() {
  return tracing_enabled.load(std::memory_order_relaxed);
}

void Trace::AddFloatSample(absl::string_view name, float value) {
  if (!IsEnabled()) return;
  LOG(INFO) << "Fennic sample: " << name << " " << value;
  SampleStore& store = Store();
  absl::MutexLock lock(&store.mutex);
  // Samples with the same name are kept as separate entries.
  if (store.samples.size() < kMaxStoredValues) {
    store.samples.emplace(std::string(name), value);
    return;
  }
  // Warns once per process; nothing in this file resets the flag.
  if (!store.reported_overflow) {
    store.reported_overflow = true;
    LOG(WARNING) << "Number of samples exceeds the maximum allowed number of "
                    "stored values: "
                 << kMaxStoredValues;
  }
}

void Trace::SetEnabledForTesting(bool enabled) {
  tracing_enabled.store(enabled, std::memory_order_relaxed);
}

std::multimap<std::string, float> Trace::GetSamplesForTesting() {
  SampleStore& store = Store();
  absl::MutexLock lock(&store.mutex);
  return store.samples;
}

}  // namespace fennic
