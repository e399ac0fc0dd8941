/*
 * Collects and prints stack traces of other threads by sending each target signal 30, whose
 * handler runs a gathering function on that thread and reports back through a semaphore.
 * RunInThread holds one pending request (function, argument, target, done flag) under a spinlock
 * shared with the handler, while a mutex admits one requester at a time. Thread_ProcessStackTraces
 * walks the live-thread registry, reads the caller's own stack directly and every other stack
 * through RunInThread, and hands each result, or null, to the callbacks. PrintThreadStackTrace
 * formats one trace, and ThreadStackDumper combines both to log every thread. Requests fail until
 * Thread_InitStacks has installed the handler.
 */
#include "thread/thread_stacks.h"

#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "absl/base/internal/spinlock.h"
#include "absl/synchronization/mutex.h"
#include "base/address_map.h"
#include "base/context.h"
#include "base/logging.h"
#include "base/process_state.h"
#include "base/raw_printer.h"
#include "base/stacktrace.h"
#include "thread/live_thread.h"

namespace {

constexpr int kStackDumpSignal = 30;

using InThreadFunction = void (*)(void* arg, void* machine_context,
                                  LiveThread* thread);

// Runs a function inside another thread through signal 30.
class RunInThread {
 public:
  // Created once and never deleted, so the signal handler can reach it at any time.
  static RunInThread& Instance() {
    static RunInThread* instance = new RunInThread;
    return *instance;
  }

  void InstallHandler() {
    // When this declines, installed() stays false and every later request returns false without
    // sending a signal.
    if (!ShouldInstallDefaultSignalHandler("stackdump", kStackDumpSignal)) {
      return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = &RunInThread::Handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (UseAlternateStackForSignal(kStackDumpSignal)) {
      action.sa_flags |= SA_ONSTACK;
    }
    // Blocks every other signal while the handler runs, except the fault, abort, termination,
    // profiling and trap signals listed below, which stay deliverable inside it.
    sigfillset(&action.sa_mask);
    for (int allowed : {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS, SIGTERM,
                        SIGPROF, SIGTRAP}) {
      sigdelset(&action.sa_mask, allowed);
    }
    if (sigaction(kStackDumpSignal, &action, nullptr) == 0) {
      // Set only after sigaction succeeds, so a failed install leaves requests disabled.
      installed_.store(true, std::memory_order_release);
    }
  }

  bool installed() const { return installed_.load(std::memory_order_acquire); }

  // Runs `fn` in `thread` unless another request runs.
  bool TryRun(LiveThread* thread, InThreadFunction fn, void* arg,
              int limit_ms) {
    // Never blocks: a busy requester lock is reported as a failed collection, which is what a
    // signal-safe walk needs.
    if (!requester_mu_.TryLock()) return false;
    const bool done = RunLocked(thread, fn, arg, limit_ms);
    requester_mu_.Unlock();
    return done;
  }

  bool Run(LiveThread* thread, InThreadFunction fn, void* arg, int limit_ms) {
    absl::MutexLock lock(&requester_mu_);
    return RunLocked(thread, fn, arg, limit_ms);
  }

 private:
  RunInThread() { sem_init(&sem_, 0, 0); }

  // Publishes the request under lock_, signals the target and waits, then clears the request under
  // the same lock, so a handler that arrives late finds fn_ null and runs nothing. The result is
  // done_ as read at that moment.
  bool RunLocked(LiveThread* thread, InThreadFunction fn, void* arg,
                 int limit_ms) {
    if (!installed()) return false;
    {
      absl::base_internal::SpinLockHolder lock(&lock_);
      fn_ = fn;
      arg_ = arg;
      target_ = thread;
      done_ = false;
    }
    Notify(thread, limit_ms);
    absl::base_internal::SpinLockHolder lock(&lock_);
    const bool done = done_;
    fn_ = nullptr;
    arg_ = nullptr;
    target_ = nullptr;
    return done;
  }

  bool Done() {
    absl::base_internal::SpinLockHolder lock(&lock_);
    return done_;
  }

  // Returns at once if the signal cannot be sent. Otherwise it waits in rounds of limit_ms each: a
  // semaphore post wakes it to recheck done_, and it stops when the thread no longer exists, the
  // work is done or a round times out. For limit_ms = 2500 a round ends at now plus 2 s and
  // 500000000 ns, with nanoseconds carried into seconds once they pass one second.
  void Notify(LiveThread* thread, int limit_ms) {
    if (pthread_kill(thread->handle(), kStackDumpSignal) != 0) return;
    while (pthread_kill(thread->handle(), 0) == 0 && !Done()) {
      timespec deadline;
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += limit_ms / 1000;
      deadline.tv_nsec += static_cast<long>(limit_ms % 1000) * 1000000;
      if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
      }
      int rc;
      // Retries on a signal interruption with the same deadline.
      do {
        rc = sem_timedwait(&sem_, &deadline);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) break;  // timed out
    }
  }

  // Runs on the target thread and restores errno for the interrupted code. lock_ is held while fn_
  // runs, so the requester cannot clear the request mid-run. The function runs only for a pending
  // request that names this thread; any other arrival just posts the semaphore, and the waiter
  // rechecks done_.
  static void Handler(int, siginfo_t*, void* machine_context) {
    const int saved_errno = errno;
    RunInThread& self = Instance();
    if (LiveThread* me = LiveThread::Current()) {
      absl::base_internal::SpinLockHolder lock(&self.lock_);
      if (self.fn_ != nullptr && self.target_ == me) {
        self.fn_(self.arg_, machine_context, me);
        self.done_ = true;
      }
    }
    sem_post(&self.sem_);
    errno = saved_errno;
  }

  // Posted once per handler run; the requester waits on it.
  sem_t sem_;
  absl::Mutex requester_mu_;
  absl::base_internal::SpinLock lock_{
      absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY};
  InThreadFunction fn_ = nullptr;
  void* arg_ = nullptr;
  LiveThread* target_ = nullptr;
  // Set by the handler after fn_ returns; read by the requester as the success result.
  bool done_ = false;
  std::atomic<bool> installed_{false};
};

// Copies the status text, truncated to fit the 1000-byte field; fiber_name is always left empty.
void FillStatus(StackTrace* trace) {
  trace->fiber_name[0] = '\0';
  const char* status = base::CurrentThreadStatus();
  if (status == nullptr) {
    trace->status[0] = '\0';
  } else {
    std::snprintf(trace->status, sizeof(trace->status), "%s", status);
  }
}

// Fills `trace` from a signal's machine context (null: the current stack,
// without `skip` frames of the caller). The C library's unwinder walks
// through the signal frame; the interrupted position starts the trace.
void FillTrace(StackTrace* trace, const void* machine_context, int skip) {
  // Room beyond kMaxDepth for handler and unwinder frames that are dropped.
  constexpr int kMaxFrames = StackTrace::kMaxDepth + 16;
  void* frames[kMaxFrames];
  const int total = backtrace(frames, kMaxFrames);
  // Without a match below, skip frames plus this one are dropped.
  int first = std::min(skip + 1, total);  // this function's frame too
  void* pc = nullptr;
  if (machine_context != nullptr) {
    std::memcpy(&trace->context, machine_context, sizeof(trace->context));
    pc = reinterpret_cast<void*>(trace->context.uc_mcontext.gregs[REG_RIP]);
  } else {
    std::memset(&trace->context, 0, sizeof(trace->context));
  }
  trace->depth = 0;
  // With a context, the interrupted pc leads the trace, and the last backtrace slot equal to it
  // marks where the interrupted frames continue. Example: total 10 and frames[4] == pc give first
  // 5 and pcs = {pc, frames[5..9]}, depth 6. If no slot matches, first stays at skip + 1.
  if (pc != nullptr) {
    trace->pcs[trace->depth++] = pc;
    for (int i = 0; i < total; ++i) {
      if (frames[i] == pc) first = i + 1;
    }
  }
  for (int i = first; i < total && trace->depth < StackTrace::kMaxDepth; ++i) {
    trace->pcs[trace->depth++] = frames[i];
  }
  FillStatus(trace);
}

// Handed to RunInThread; arg is the requester's StackTrace, filled on the target thread from the
// signal's machine context.
void Gather(void* arg, void* machine_context, LiveThread*) {
  FillTrace(static_cast<StackTrace*>(arg), machine_context, 3);
}

void WriteToStackWriter(const char* text, void* arg) {
  static_cast<ThreadStackWriter*>(arg)->Write(text,
                                              static_cast<int>(strlen(text)));
}

// Prints the creating thread's pcs on a single unwrapped line; prints nothing when none were
// recorded.
void PrintCreator(const LiveThread* thread, base::RawPrinter* printer) {
  absl::Span<void* const> creator = thread->creator_stack();
  if (creator.empty()) return;
  printer->Printf("      creator:");
  for (void* pc : creator) printer->Printf(" %p", pc);
  printer->Printf("\n");
}

// Logs each chunk at WARNING.
class LogWriter : public ThreadStackWriter {
 public:
  void Write(const char* data, int size) override {
    LOG(WARNING) << std::string_view(data, static_cast<size_t>(size));
  }
};

// Constant-initialized so it is usable before static constructors run; ThreadStackDumper only
// try-locks it, so a concurrent second dump returns at once.
absl::Mutex print_mu(absl::kConstInit);

void DumpAllThreads(void* machine_context) {
  ThreadStackDumper(machine_context);
}

}  // namespace

int Thread_ProcessStackTraces(const Thread_ProcessStackTracesArg& arg) {
  int missing = 0;
  LiveThread* const me = LiveThread::Current();
  // Threads rejected by the filter, or every thread when neither callback is set, are skipped
  // without a signal and without counting as missing.
  auto process = [&](LiveThread* thread) {
    if (arg.filter != nullptr && !arg.filter(arg.filter_arg, thread)) return;
    if (arg.callback == nullptr && arg.detailed_callback == nullptr) return;
    StackTrace trace;
    bool ok = true;
    // The calling thread reads its own stack directly instead of signalling itself.
    if (thread == me) {
      FillTrace(&trace, nullptr, 4);
    } else {
      RunInThread& runner = RunInThread::Instance();
      // A signal-safe walk only try-locks the requester lock; a busy lock counts the thread as
      // missing.
      ok = arg.signal_safe
               ? runner.TryRun(thread, &Gather, &trace, arg.time_limit_ms)
               : runner.Run(thread, &Gather, &trace, arg.time_limit_ms);
    }
    if (!ok) ++missing;
    // A failed collection passes null, and the detailed callback also gets empty names.
    const StackTrace* result = ok ? &trace : nullptr;
    if (arg.callback != nullptr) arg.callback(arg.callback_arg, thread, result);
    if (arg.detailed_callback != nullptr) {
      arg.detailed_callback(
          arg.detailed_arg,
          ThreadStackDetail{thread, ok ? trace.fiber_name : "",
                            ok ? trace.status : "", result});
    }
  };
  if (arg.signal_safe) {
    // A locked registry ends the whole walk with -1 before any callback runs.
    if (!LiveThread::TryForEachLocked(process)) return -1;
  } else {
    LiveThread::ForEach(process);
  }
  return missing;
}

int StackTrace_GetPCs(const StackTrace* trace, int max, void** out) {
  if (trace->depth <= 0) return 0;
  const int n = std::min(trace->depth, max);
  std::copy_n(trace->pcs, n, out);
  return n;
}

void PrintThreadStackTrace(const LiveThread* thread, const StackTrace* trace,
                           bool symbolize, ThreadStackWriter* writer) {
  // One buffer serves the header and, on the symbolized path, the creator line afterwards.
  char buffer[2048];
  base::RawPrinter printer(buffer, sizeof(buffer));
  printer.Printf("--- Thread %lx (name: %s) stack: ---\n",
                 static_cast<unsigned long>(thread->handle()),
                 thread->name().c_str());
  if (trace == nullptr) {
    printer.Printf("status: %s\n", "could not fetch stack trace");
  } else {
    if (trace->fiber_name[0] != '\0') {
      printer.Printf("fiber_name: %s\n", trace->fiber_name);
    }
    if (trace->status[0] != '\0') printer.Printf("status: %s\n", trace->status);
  }
  // The symbolized path flushes the header first and lets DumpPCAndStackTrace write frames
  // straight to writer. It then reuses buffer for the creator line.
  if (symbolize && trace != nullptr) {
    writer->Write(printer.text(), static_cast<int>(printer.length()));
    base::DumpPCAndStackTrace(nullptr, trace->pcs, trace->depth,
                              &WriteToStackWriter, writer);
    base::RawPrinter creator(buffer, sizeof(buffer));
    PrintCreator(thread, &creator);
    writer->Write(creator.text(), static_cast<int>(creator.length()));
    return;
  }
  if (trace != nullptr && trace->depth > 0) {
    // Wrap example: each " 0x7f0000001000" item is 15 characters, so after the 5-space indent four
    // items reach 65. A fifth would make 80 > 79 and starts a new indented line, so 32 such frames
    // fill eight lines.
    constexpr size_t kMaxLine = 79;
    constexpr char kIndent[] = "     ";
    printer.Printf("%s", kIndent);
    size_t line_length = sizeof(kIndent) - 1;
    for (int i = 0; i < trace->depth; ++i) {
      char item[32];
      const int n = std::snprintf(item, sizeof(item), " %p", trace->pcs[i]);
      if (line_length + static_cast<size_t>(n) > kMaxLine) {
        printer.Printf("\n%s", kIndent);
        line_length = sizeof(kIndent) - 1;
      }
      printer.Printf("%s", item);
      line_length += static_cast<size_t>(n);
    }
    printer.Printf("\n");
  }
  PrintCreator(thread, &printer);
  writer->Write(printer.text(), static_cast<int>(printer.length()));
}

void Thread_InitStacks() {
  // The static initializer runs the install once, even when several threads call this. The dumper
  // is published only when the handler is installed.
  static const bool initialized = [] {
    RunInThread& runner = RunInThread::Instance();
    runner.InstallHandler();
    if (runner.installed()) {
      thread_stack_dumper.store(&DumpAllThreads, std::memory_order_release);
    }
    return true;
  }();
  (void)initialized;
}

bool Thread_StackHandlerInstalled() {
  return RunInThread::Instance().installed();
}

void ThreadStackDumper(void*) {
  if (!print_mu.TryLock()) return;
  LogWriter writer;
  struct Printer {
    LogWriter* writer;
    bool symbolize;
  } printer{&writer, base::SymbolizeStackTrace()};
  Thread_ProcessStackTracesArg walk;
  walk.callback = [](void* p, LiveThread* thread, const StackTrace* trace) {
    auto* printer = static_cast<Printer*>(p);
    PrintThreadStackTrace(thread, trace, printer->symbolize, printer->writer);
  };
  walk.callback_arg = &printer;
  // Each thread's wait uses 10 ms rounds, and the walk never blocks on a lock.
  walk.time_limit_ms = 10;
  walk.signal_safe = true;
  const int missing = Thread_ProcessStackTraces(walk);
  // print_mu covers only the walk. The summary and the address map are written after it is
  // released, and neither is written when the registry was locked.
  print_mu.Unlock();
  if (missing < 0) return;
  if (missing > 0) {
    char line[64];
    std::snprintf(line, sizeof(line), "---- no stack trace for %d threads ----\n",
                  missing);
    writer.Write(line, static_cast<int>(strlen(line)));
  }
  if (!FLAGS_skip_address_map.Get()) {
    base::DumpAddressMap(&WriteToStackWriter, &writer);
  }
}

void Thread_WriteExitReport() {
  // Writes the report twice: straight to standard error, then into a string logged as one ERROR
  // message.
  base::DumpStackTrace(1, &base::DebugWriteToStderr, nullptr);
  base::DumpAddressMap(&base::DebugWriteToStderr, nullptr);
  std::string report;
  base::DumpStackTrace(1, &base::DebugWriteToString, &report);
  base::DumpAddressMap(&base::DebugWriteToString, &report);
  LOG(ERROR) << report;
}
