// Stack traces of other threads.
//
// To see where another thread is, the library sends it signal 30 (SIGPWR),
// whose handler gathers the thread's stack on the thread itself, and waits
// for it with a time limit. On top of this it walks the live-thread registry
// collecting one trace per thread, and prints traces in a fixed text format.
// The handler is installed once, by the first thread start, unless the host
// already handles signal 30 or the signal-handler flags disable the
// "stackdump" group; without it no other thread's trace can be collected.
// One request runs at a time per process.
#ifndef THREAD_THREAD_STACKS_H_
#define THREAD_THREAD_STACKS_H_

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

class LiveThread;

// One collected stack.
struct StackTrace {
  static constexpr int kMaxDepth = 32;
  void* pcs[kMaxDepth];
  int depth = 0;
  ucontext_t context;
  char status[1000];      // the thread's status text, empty when none
  char fiber_name[64];    // always empty here
};

// Everything the detailed callback of a walk receives.
struct ThreadStackDetail {
  const LiveThread* thread;
  const char* fiber_name;
  const char* status;
  const StackTrace* trace;  // null when it could not be collected
};

// A request for a registry walk.
struct Thread_ProcessStackTracesArg {
  void (*callback)(void* arg, LiveThread* thread,
                   const StackTrace* trace) = nullptr;
  void* callback_arg = nullptr;
  void (*detailed_callback)(void* arg,
                            const ThreadStackDetail& detail) = nullptr;
  void* detailed_arg = nullptr;
  bool (*filter)(void* arg, const LiveThread* thread) = nullptr;
  void* filter_arg = nullptr;
  int time_limit_ms = 10000;
  // Only try-lock the registry and the requester lock.
  bool signal_safe = false;
};

// Walks the live threads; returns how many traces could not be collected, or
// -1 when a signal-safe walk found the registry locked.
int Thread_ProcessStackTraces(const Thread_ProcessStackTracesArg& arg);

// Copies up to `max` program counters of `trace`; returns the count.
int StackTrace_GetPCs(const StackTrace* trace, int max, void** out);

// Receives the printed text.
class ThreadStackWriter {
 public:
  virtual ~ThreadStackWriter() = default;
  virtual void Write(const char* data, int size) = 0;
};

// Prints one thread's header, status and frames (symbolized one per line, or
// as addresses wrapped at 79 columns), then its creator's stack.
void PrintThreadStackTrace(const LiveThread* thread, const StackTrace* trace,
                           bool symbolize, ThreadStackWriter* writer);

// Installs the signal-30 handler once (when allowed) and publishes the
// all-thread dumper as the process's thread stack dumper.
void Thread_InitStacks();
// Whether the signal-30 handler is installed.
bool Thread_StackHandlerInstalled();
// Logs every thread's stack at WARNING, then the address map; gives up when
// another dump runs or the registry is locked.
void ThreadStackDumper(void* machine_context);
// The cancellation report of an exiting thread: its stack and the address map
// to standard error and to the log.
void Thread_WriteExitReport();

#endif  // THREAD_THREAD_STACKS_H_
