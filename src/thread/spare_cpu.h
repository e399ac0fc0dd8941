// Whether a thread that waits, for work or for a lock, may spin instead of
// sleeping. Spinning pays only while it takes no CPU from a thread that has
// work: the pool workers that are awake, counted over the whole process and
// the spinner among them when it is one, must be no more than the CPUs of the
// process's affinity mask. With more awake workers than CPUs (eight workers
// pinned to two CPUs, or several pools in one process) nothing spins.
// Thread-safe.
#ifndef THREAD_SPARE_CPU_H_
#define THREAD_SPARE_CPU_H_

namespace thread {

// True when a waiting thread may spin now.
bool SpareCpuForSpinning();

// One step of a spin: tells the processor the thread is waiting.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The number of CPUs the process may run on: the calling thread's affinity
// mask when it was last read (at the first call, and whenever a pool starts
// its workers).
int AllowedCpus();
// Reads the calling thread's affinity mask again.
void RefreshAllowedCpus();

// Pool workers report when they wait for work (asleep) and when they run or
// look for it (awake).
void WorkerAwake();
void WorkerAsleep();

}  // namespace thread

#endif  // THREAD_SPARE_CPU_H_
