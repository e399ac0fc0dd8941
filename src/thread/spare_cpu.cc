/*
 * Tracks whether waiting threads may spin. The affinity CPU count is cached in `allowed_cpus`,
 * with 0 meaning not read yet, and awake pool workers are counted process-wide. Relaxed atomics
 * suffice because both values are only hints for a spin decision.
 */
#include "thread/spare_cpu.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>

namespace thread {
namespace {

std::atomic<int> allowed_cpus{0};
std::atomic<int> awake_workers{0};

int ReadAllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  // A mask wider than cpu_set_t: every online processor.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // A failed `sysconf` still yields one CPU, so the count is never 0 and the cache stays filled.
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace

int AllowedCpus() {
  int cpus = allowed_cpus.load(std::memory_order_relaxed);
  if (cpus == 0) {
    cpus = ReadAllowedCpus();
    allowed_cpus.store(cpus, std::memory_order_relaxed);
  }
  return cpus;
}

void RefreshAllowedCpus() {
  allowed_cpus.store(ReadAllowedCpus(), std::memory_order_relaxed);
}

bool SpareCpuForSpinning() {
  // With 2 allowed CPUs, 2 awake workers still allow spinning but 3 do not; the comparison
  // includes the spinner itself when it is a worker.
  return awake_workers.load(std::memory_order_relaxed) <= AllowedCpus();
}

void WorkerAwake() { awake_workers.fetch_add(1, std::memory_order_relaxed); }
void WorkerAsleep() { awake_workers.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace thread
