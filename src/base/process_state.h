// Process-wide state and policies consulted when something goes wrong: the
// process-is-dying flag, the last fatal log message, the failure-handler list,
// the thread stack dumper hook, and the policy for signal handlers and their
// alternate stacks. Everything is passive: it is set up at load and acts only
// when called. All functions may be called from any thread.
#ifndef BASE_PROCESS_STATE_H_
#define BASE_PROCESS_STATE_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/commandlineflags.h"
#include "base/sanitizers.h"

VANTOR_DECLARE_FLAG(bool, install_signal_handlers);
VANTOR_DECLARE_FLAG(std::string, install_named_signal_handlers);
VANTOR_DECLARE_FLAG(bool, use_alternate_stack_for_signal_handlers);
VANTOR_DECLARE_FLAG(bool, skip_address_map);
VANTOR_DECLARE_FLAG(bool, symbolize_stacktrace);
VANTOR_DECLARE_FLAG(int32_t, dump_stack_frames_limit);
VANTOR_DECLARE_FLAG(bool, suppress_failure_output);
VANTOR_DECLARE_FLAG(std::string, debugger_command);
DECLARE_int32(event_buffer_size);

namespace base {

// The dying flag only goes from false to true.
bool ProcessIsDying();
void SignalThatProcessIsDying();

// Called by the logging layer with each FATAL message (prefix included)
// before it aborts: marks the process dying and keeps the message, cut to 510
// characters and ending in a newline.
void OnFatalLogMessage(std::string_view prefixed_message);
// The kept text of the last fatal message; empty before any.
const char* LastFatalMessage();

// The command copied from the `debugger_command` flag.
std::string DebuggerCommand();

}  // namespace base

// Context handed to failure handlers.
struct FailureContext {
  int signal_number = 0;
};
using FailureHandler = void (*)(const FailureContext& context, void* arg);

// Registers a handler that is not safe inside a signal handler; returns its
// ticket. No failure signal handler exists in this library, so handlers are
// kept but never run.
int RunOnFailure(FailureHandler handler, void* arg);
// Same, for a handler that is safe to run inside a signal handler.
int RunOnFailureSignalSafe(FailureHandler handler, void* arg);
// The number of handlers registered in the unsafe and safe lists.
int NumFailureHandlers(bool signal_safe);

// The thread stack dumper: initially `DefaultStackDumper`, replaced by the
// thread library's all-thread dumper once its stack-dump handler is installed.
using ThreadStackDumperFn = void (*)(void* arg);
extern std::atomic<ThreadStackDumperFn> thread_stack_dumper;
// Writes the memory map into one INFO log message unless `skip_address_map`.
void DefaultStackDumper(void* arg);

// The process id, the target of the exit-timeout watcher's SIGABRT.
pid_t GetMainThreadPid();

// True when signal handlers are installed, named handlers are listed and
// alternate stacks are enabled (the defaults).
bool UseAlternateSignalHandlerStack();
// How many times larger than asked thread stacks are made. 1, except under
// AddressSanitizer and ThreadSanitizer, whose instrumented frames are several
// times larger than plain ones.
#if defined(KORVEL_SANITIZER)
inline constexpr size_t kStackSizeMultiplier = 4;
#else
inline constexpr size_t kStackSizeMultiplier = 1;
#endif
// 65536 rounded up to whole pages, times `kStackSizeMultiplier`.
size_t GetRequiredAlternateSignalStackSize();
// Whether the handler group `group` is enabled for `signal` by the flags and
// the signal has no handler yet.
bool ShouldInstallDefaultSignalHandler(std::string_view group, int signal);
// True for SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV and SIGTERM when
// alternate stacks are enabled.
bool UseAlternateStackForSignal(int signal);
// Whether the calling thread handles a failure signal (never, here).
bool InFailureSignalHandler();

namespace base {
namespace internal {
bool DefaultSignalHandlerFlagEnabled(std::string_view group, int signal);
// The current disposition can be read and is neither default nor ignore.
bool SignalHasExistingHandler(int signal);
}  // namespace internal

// True when a duplicate-global-symbol detector is linked and found one; none
// is linked.
bool HasDuplicateGlobalSymbols();
}  // namespace base

#endif  // BASE_PROCESS_STATE_H_
