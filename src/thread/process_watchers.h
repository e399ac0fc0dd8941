// The two process-wide watcher threads that the first thread start of the
// thread library installs (each once per process):
//  - the exit-timeout watcher: once the process is dying (exit() began, or a
//    fatal error was logged) it waits `exit_timeout_seconds`, writes
//    "exit() hanging: killing process with SIGABRT", sends SIGABRT to the
//    process, and 15 seconds later writes "exit() hanging: exiting process
//    with _exit()" and ends it with status 2; a back-stop thread ends it with
//    _exit(2) 20 seconds after the timeout if neither step has.
//  - the thread-liveness watcher: every second it ticks each live thread's
//    synchronization semaphore, and on ticks 1, 4, 7, ... checks watchdogs.
#ifndef THREAD_PROCESS_WATCHERS_H_
#define THREAD_PROCESS_WATCHERS_H_

#include <pthread.h>

#include "base/commandlineflags.h"

DECLARE_int32(exit_timeout_seconds);
DECLARE_bool(watch_pthread_manager);
DECLARE_bool(watch_thread_liveness);

namespace thread {

// Starts the exit-timeout watcher and registers the atexit handler that marks
// the process dying.
void StartExitTimeoutWatcher();
// Starts the thread-liveness watcher.
void StartThreadLivenessWatcher();
// Starts a detached helper thread with a small stack (28 KiB plus the static
// thread-local block). A thread that cannot be created is logged as an
// error and left out: the process runs on without that watcher.
void StartHelperThread(void* (*body)(void*));

}  // namespace thread

#endif  // THREAD_PROCESS_WATCHERS_H_
