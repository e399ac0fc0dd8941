/*
 * Keeps the process's failure state and signal-handler policy. Flag callbacks push stack-trace,
 * address-map and procfs settings into the base library. A log sink registered at static
 * initialisation passes each FATAL line to OnFatalLogMessage, which marks the process dying and
 * keeps a truncated copy. Failure handlers live in two lists, ordinary and signal-safe, each
 * changed under one mutex and swapped out of its atomic slot while it grows. Default signal
 * handlers are chosen from two flags and from any handler that sigaction already reports.
 */
#include "base/process_state.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "absl/base/internal/spinlock.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/address_map.h"
#include "base/log_sink.h"
#include "base/logging.h"
#include "base/proc_file.h"
#include "base/stacktrace.h"

VANTOR_FLAG(bool, install_signal_handlers, true,
            "Install the process's default signal handlers.");
VANTOR_FLAG(std::string, install_named_signal_handlers,
            "failure,profiling,stackdump",
            "Comma-separated handler groups or signal numbers to install; an "
            "item starting with '-' disables it. Later items win.");
VANTOR_FLAG(bool, use_alternate_stack_for_signal_handlers, true,
            "Run failure signal handlers on an alternate signal stack.");
VANTOR_FLAG(bool, skip_address_map, false,
            "Do not write the address map in failure reports.");
VANTOR_FLAG(bool, suppress_failure_output, false,
            "Suppress the output of failure handlers.");
VANTOR_FLAG(bool, infinite_loop_on_signal, false,
            "Loop forever after a failure signal instead of exiting.");
VANTOR_FLAG(int32_t, stacktrace_timeout, 300,
            "Seconds allowed for writing a failure stack trace.");
VANTOR_FLAG(bool, test_indicate_sighandler_done, false,
            "Tell a test when the failure signal handler is done.");
VANTOR_FLAG(int32_t, coredump_timeout, 300,
            "Seconds allowed for writing a core dump.");
VANTOR_FLAG(bool, alarm_on_failure, true,
            "Arm an alarm while the failure handler runs.");
DEFINE_bool(util_os_core_image_info_use_realpath, true,
            "Record loaded images under their resolved absolute paths.");
DEFINE_int32(event_buffer_size, 0,
             "Number of entries of the global event buffer; 0 for none.");

namespace {

void DebuggerCommandChanged();

absl::base_internal::SpinLock debugger_command_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
// Written and read only under debugger_command_lock; 1024 bytes fits 1023 characters and the NUL.
char debugger_command_buffer[1024];

}  // namespace

VANTOR_FLAG_WITH_CALLBACK(bool, symbolize_stacktrace, true,
                          "Symbolize the frames of stack traces.", [] {
                            base::SetSymbolizeStackTrace(
                                FLAGS_symbolize_stacktrace.Get());
                          });
VANTOR_FLAG_WITH_CALLBACK(int32_t, dump_stack_frames_limit, 64,
                          "The most frames a stack trace shows.", [] {
                            base::SetStackFramesLimit(
                                FLAGS_dump_stack_frames_limit.Get());
                          });
VANTOR_FLAG_WITH_CALLBACK(bool, dump_all_maps_on_failure, false,
                          "List every mapping, not only executable "
                          "file-backed ones, in memory maps.",
                          [] {
                            base::SetDumpAllMapsOnFailure(
                                FLAGS_dump_all_maps_on_failure.Get());
                          });
VANTOR_FLAG_WITH_CALLBACK(std::string, procfs_prefix, "",
                          "Prefix of the /proc files that failure reports "
                          "read.",
                          [] { SetProcfsPrefix(FLAGS_procfs_prefix.Get()); });
VANTOR_FLAG_WITH_CALLBACK(std::string, debugger_command, "",
                          "Command run to attach a debugger on failure.",
                          DebuggerCommandChanged);

namespace {

// Set once by SignalThatProcessIsDying and never cleared; release and acquire order it against the
// writes made before it.
std::atomic<bool> process_is_dying{false};

// 510 bytes of text, a newline and the NUL fill it exactly.
char last_fatal_message[512];
absl::base_internal::SpinLock fatal_message_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);

// Always true, so the cluster check depends only on the command and the environment.
bool IsVerifiableBuild() { return true; }

// Hands every FATAL line to the fatal-log hook before the process aborts.
class FatalMessageSink : public base::LogSink {
 public:
  void Send(const base::LogEntry& entry) override {
    if (entry.severity != absl::LogSeverity::kFatal) return;
    base::OnFatalLogMessage(std::string_view(
        entry.text_message_with_prefix.data(),
        entry.text_message_with_prefix.size()));
  }
};

// Runs during static initialisation, so FATAL lines reach the hook with no call from main.
const bool fatal_sink_installed = [] {
  base::AddLogSink(new FatalMessageSink);
  return true;
}();

void DebuggerCommandChanged() {
  const std::string command = FLAGS_debugger_command.Get();
  // A non-empty command is fatal when CLUSTER_TASK_HANDLE is set in the environment.
  if (!command.empty() && IsVerifiableBuild() &&
      std::getenv("CLUSTER_TASK_HANDLE") != nullptr) {
    LOG(FATAL) << "debugger_command is not allowed for verifiable builds "
                  "running as cluster tasks";
  }
  // A command of 1024 or more bytes is fatal; the copy below includes the NUL.
  CHECK(command.size() < sizeof(debugger_command_buffer))
      << "cmd.size() < sizeof(debugger_command)";
  absl::base_internal::SpinLockHolder lock(&debugger_command_lock);
  std::memcpy(debugger_command_buffer, command.c_str(), command.size() + 1);
}

// One failure-handler list; swapped out of its slot while it is changed so a
// concurrent reader sees either no list or a complete one.
struct FailureHandlerEntry {
  FailureHandler handler;
  void* arg;
  int ticket;
};
using FailureHandlerList = std::vector<FailureHandlerEntry>;

absl::Mutex failure_handlers_mu(absl::kConstInit);
// Indexed by the signal_safe bool: 0 holds ordinary handlers, 1 holds signal-safe ones.
std::atomic<FailureHandlerList*> failure_handlers[2];
int failure_ticket = 0;

int AddFailureHandler(bool signal_safe, FailureHandler handler, void* arg) {
  absl::MutexLock lock(&failure_handlers_mu);
  std::atomic<FailureHandlerList*>& slot = failure_handlers[signal_safe];
  // Taking the list out first means a reader of the slot sees null while push_back may move the
  // entries, never a half-grown vector. The first call of all finds null, allocates a list and
  // returns ticket 1.
  FailureHandlerList* list = slot.exchange(nullptr, std::memory_order_acq_rel);
  if (list == nullptr) list = new FailureHandlerList;
  const int ticket = ++failure_ticket;
  list->push_back({handler, arg, ticket});
  slot.store(list, std::memory_order_release);
  return ticket;
}

// Only numbers count: "11" gives 11, while "segv" or "" gives -1.
int SignalFromName(std::string_view item) {
  int number = 0;
  return absl::SimpleAtoi(absl::string_view(item.data(), item.size()), &number)
             ? number
             : -1;
}

}  // namespace

namespace base {

bool ProcessIsDying() {
  return process_is_dying.load(std::memory_order_acquire);
}

void SignalThatProcessIsDying() {
  process_is_dying.store(true, std::memory_order_release);
}

void OnFatalLogMessage(std::string_view prefixed_message) {
  SignalThatProcessIsDying();
  // One trailing newline is dropped, and one is added back unless the text still ends in one. For
  // example, "F boom\n" copies 6 bytes, puts the newline at index 6 and the NUL at 7.
  if (!prefixed_message.empty() && prefixed_message.back() == '\n') {
    prefixed_message.remove_suffix(1);
  }
  const size_t n = std::min<size_t>(prefixed_message.size(), 510);
  absl::base_internal::SpinLockHolder lock(&fatal_message_lock);
  std::memcpy(last_fatal_message, prefixed_message.data(), n);
  size_t end = n;
  if (end == 0 || last_fatal_message[end - 1] != '\n') {
    last_fatal_message[end++] = '\n';
  }
  last_fatal_message[end] = '\0';
}

// The buffer is static and zeroed, so this is empty until the first fatal message.
const char* LastFatalMessage() { return last_fatal_message; }

std::string DebuggerCommand() {
  absl::base_internal::SpinLockHolder lock(&debugger_command_lock);
  // Copies the buffer into a string while the lock is held.
  return debugger_command_buffer;
}

namespace internal {

// pipe and hup start enabled even when install_signal_handlers is false; every other group is off
// in that case. The named list is then scanned in order, and the last item naming the group or the
// signal number wins. With "failure,-11", group "failure" and signal 11 end false; with the
// default list, "pipe" stays true.
bool DefaultSignalHandlerFlagEnabled(std::string_view group, int signal) {
  const bool install = FLAGS_install_signal_handlers.Get();
  bool enabled = false;
  if (group == "pipe" || group == "hup") {
    enabled = true;
  } else if (!install) {
    return false;
  }
  const std::string named = FLAGS_install_named_signal_handlers.Get();
  for (absl::string_view piece : absl::StrSplit(named, ',')) {
    std::string_view item(piece.data(), piece.size());
    bool value = true;
    if (!item.empty() && item.front() == '-') {
      value = false;
      item.remove_prefix(1);
    }
    if (item == group || (!item.empty() && SignalFromName(item) == signal)) {
      enabled = value;
    }
  }
  return enabled;
}

// A failing sigaction, such as for an invalid number, counts as no handler.
bool SignalHasExistingHandler(int signal) {
  struct sigaction current;
  if (sigaction(signal, nullptr, &current) != 0) return false;
  // With SA_SIGINFO the sa_sigaction member is the live one; otherwise anything but default or
  // ignore counts.
  if (current.sa_flags & SA_SIGINFO) return current.sa_sigaction != nullptr;
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

}  // namespace internal

bool HasDuplicateGlobalSymbols() { return false; }

}  // namespace base

std::atomic<ThreadStackDumperFn> thread_stack_dumper{&DefaultStackDumper};

// With skip_address_map set nothing is written; otherwise the address map is built into a string
// and logged at INFO.
void DefaultStackDumper(void*) {
  if (FLAGS_skip_address_map.Get()) return;
  std::string map;
  base::DumpAddressMap(&base::DebugWriteToString, &map);
  LOG(INFO) << map;
}

int RunOnFailure(FailureHandler handler, void* arg) {
  return AddFailureHandler(false, handler, arg);
}

int RunOnFailureSignalSafe(FailureHandler handler, void* arg) {
  return AddFailureHandler(true, handler, arg);
}

int NumFailureHandlers(bool signal_safe) {
  // Holding the mutex keeps this from running while AddFailureHandler has the list swapped out, so
  // the count is never lost to a null slot.
  absl::MutexLock lock(&failure_handlers_mu);
  FailureHandlerList* list =
      failure_handlers[signal_safe].load(std::memory_order_acquire);
  return list == nullptr ? 0 : static_cast<int>(list->size());
}

pid_t GetMainThreadPid() { return getpid(); }

// All three flags must allow it; an empty named list turns it off.
bool UseAlternateSignalHandlerStack() {
  return FLAGS_install_signal_handlers.Get() &&
         !FLAGS_install_named_signal_handlers.Get().empty() &&
         FLAGS_use_alternate_stack_for_signal_handlers.Get();
}

size_t GetRequiredAlternateSignalStackSize() {
  const size_t page = static_cast<size_t>(getpagesize());
  constexpr size_t kSize = 65536;
  // 64 KiB is rounded up to whole pages, then multiplied. With 4096-byte pages, (65536 + 4095) /
  // 4096 = 16 pages, which is 65536 bytes before kStackSizeMultiplier.
  return (kSize + page - 1) / page * page * kStackSizeMultiplier;
}

bool ShouldInstallDefaultSignalHandler(std::string_view group, int signal) {
  return base::internal::DefaultSignalHandlerFlagEnabled(group, signal) &&
         !base::internal::SignalHasExistingHandler(signal);
}

bool UseAlternateStackForSignal(int signal) {
  if (!FLAGS_use_alternate_stack_for_signal_handlers.Get()) return false;
  // Only these seven signals use the alternate stack, and only when the flag is set.
  switch (signal) {
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGTERM:
      return true;
    default:
      return false;
  }
}

bool InFailureSignalHandler() { return false; }

// abseil's mutex calls this while spinning; no cooperative scheduler is ever
// attached here, so it always yields the processor.
extern "C" void ABSL_INTERNAL_C_SYMBOL(AbslInternalMutexYield)() {
  sched_yield();
}
