/*
 * Implements the exit-timeout and thread-liveness watcher threads, and the helper that starts each
 * detached with a small stack. The exit watcher polls once a second until the process is marked
 * dying, which the atexit handler registered when it starts does. It then starts a back-stop
 * thread and escalates from SIGABRT to `_exit(2)`. The liveness watcher ticks every live thread's
 * semaphore each second and checks watchdogs every third tick.
 */
#include "thread/process_watchers.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "absl/synchronization/internal/per_thread_sem.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/build_data.h"
#include "base/logging.h"
#include "base/process_state.h"
#include "thread/live_thread.h"
#include "thread/thread.h"
#include "thread/watchdog.h"

namespace {

int32_t DefaultExitTimeout() {
  // Example: with `CLUSTER_TASK_HANDLE` present (even empty) the fallback is 180 seconds,
  // otherwise 30. A `VANTOR_EXIT_TIMEOUT_SECONDS` value overrides either.
  const int32_t fallback =
      std::getenv("CLUSTER_TASK_HANDLE") != nullptr ? 180 : 30;
  return Int32FromEnv("VANTOR_EXIT_TIMEOUT_SECONDS", fallback);
}

}  // namespace

DEFINE_int32(exit_timeout_seconds, DefaultExitTimeout(),
             "Send a `SIGABRT` to the main thread if `exit()` takes longer "
             "than this duration in seconds.");
DEFINE_bool(watch_pthread_manager, true, "Run exit() deadlock watcher thread");
DEFINE_bool(watch_thread_liveness, true,
            "Enable watchdogs; this flag may be renamed in the future to more "
            "accurately describe what it does, the current name was kept for "
            "historical reasons (when it controlled both watchdogs and the "
            "thread liveness watcher, which has been deleted).");

namespace thread {
namespace {

void WriteToStderr(const char* text) {
  // Writes straight to the file descriptor rather than through logging; short writes and errors
  // are ignored.
  const ssize_t unused = write(STDERR_FILENO, text, strlen(text));
  (void)unused;
}

void* ExitBackstop(void* arg) {
  // The number of seconds travels in the thread argument, packed as a pointer.
  const int64_t seconds = reinterpret_cast<intptr_t>(arg);
  absl::SleepFor(absl::Seconds(seconds));
  _exit(2);
}

void* ExitTimeoutWatcher(void*) {
  Thread_RegisterExternalThread("ExitTimeoutWatcher");
  while (!base::ProcessIsDying()) absl::SleepFor(absl::Seconds(1));

  // Example: a 30-second flag under coverage gives a 150-second timeout and 60 extra seconds, so
  // the back-stop fires after 230 seconds. Without coverage it fires after 50.
  const bool coverage = BuildData::IsCoverageEnabled();
  const int64_t timeout =
      static_cast<int64_t>(FLAGS_exit_timeout_seconds) * (coverage ? 5 : 1);
  const int64_t extra = coverage ? 60 : 0;

  pthread_attr_t attr;
  pthread_t backstop;
  // If the back-stop cannot be started, the process is ended at once rather than left to run
  // without it.
  if (pthread_attr_init(&attr) != 0 ||
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0 ||
      pthread_create(&backstop, &attr, &ExitBackstop,
                     reinterpret_cast<void*>(
                         static_cast<intptr_t>(timeout + extra + 20))) != 0) {
    _exit(2);
  }
  pthread_attr_destroy(&attr);

  absl::SleepFor(absl::Seconds(timeout));
  WriteToStderr("exit() hanging: killing process with SIGABRT\n");
  kill(GetMainThreadPid(), SIGABRT);
  // The process gets extra plus 15 seconds to die from SIGABRT before the watcher forces `_exit`.
  absl::SleepFor(absl::Seconds(extra + 15));
  WriteToStderr("exit() hanging: exiting process with _exit()\n");
  _exit(2);
}

void* ThreadLivenessWatcher(void*) {
  Thread_RegisterExternalThread("ThreadLivenessWatcher");
  // Starts at 1, so the first watchdog check happens on the first tick, then on ticks 4, 7, and so
  // on.
  for (int64_t tick = 1;; ++tick) {
    absl::SleepFor(absl::Seconds(1));
    LiveThread::ForEach([](LiveThread* thread) {
      // `ForEach` runs this without holding the registry lock, pinning one entry at a time.
      absl::synchronization_internal::PerThreadSem::Tick(thread->identity());
    });
    if (tick % 3 == 1) WatchDog::CheckAlive();
  }
  return nullptr;
}

void MarkProcessDying() { base::SignalThatProcessIsDying(); }

}  // namespace

void StartHelperThread(void* (*body)(void*)) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  CHECK(err == 0) << ": pthread_attr_setdetachstate " << strerror(err);
  const size_t page = static_cast<size_t>(getpagesize());
  // Example: with 5000 bytes of static TLS and 4096-byte pages, 33672 bytes round up to 36864,
  // unless the minimum stack size is larger.
  size_t size = 28672 + internal::StaticTlsSize();
  if (size < internal::kMinStackSize) size = internal::kMinStackSize;
  size = (size + page - 1) / page * page;
  err = pthread_attr_setstacksize(&attr, size);
  CHECK(err == 0) << ": pthread_attr_setstacksize " << strerror(err);
  pthread_t handle;
  err = pthread_create(&handle, &attr, body, nullptr);
  // Destroyed whether or not creation succeeded; the thread, once created, no longer needs it.
  pthread_attr_destroy(&attr);
  if (err != 0) {
    LOG(ERROR) << "Can't start helper thread: " << strerror(err)
               << "; the process runs without it.";
  }
}

void StartExitTimeoutWatcher() {
  StartHelperThread(&ExitTimeoutWatcher);
  // Registered after the watcher starts. atexit handlers run in reverse order, so this one runs
  // before any handler registered earlier.
  std::atexit(&MarkProcessDying);
}

void StartThreadLivenessWatcher() { StartHelperThread(&ThreadLivenessWatcher); }

}  // namespace thread
