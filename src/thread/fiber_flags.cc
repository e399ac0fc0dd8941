// Flags of the fiber runtime and the thread manager, and the fiber module.
// Fibers are never created in this library and no thread is given a
// cooperative scheduler, so nothing reads these flags: they keep their
// defaults and the synchronization hooks take their plain-thread paths.
#include "base/commandlineflags.h"
#include "base/per_thread.h"
#include "base/proc_file.h"
#include "base/vantor_initializer.h"
#include "thread/thread.h"

DEFINE_bool(fibers_use_cooperative_scheduling, false,
            "When false, a traditional Executor is used to provide Fibers");
DEFINE_int32(fibers_default_thread_stack_size, 65536,
             "Set the size of the default stack for a Fibers");
DEFINE_int32(fibers_default_domain_concurrency, -1,
             "Default domain concurrency, ~NumCPUs() when unspecified");
DEFINE_bool(fibers_use_pthread_compatibility_mode, false,
            "Enable to disable the use of SwitchTo.  Should only be used for "
            "debugging.");
DEFINE_bool(fibers_increase_thread_rlimit, true,
            "Automatically attempt to increase thread rlimit where permitted.");
DEFINE_bool(fibers_experimental_use_swg_domain, false,
            "Use the experimental scheduling domain for fibers.");
DEFINE_bool(fibers_use_futex_domain, false,
            "Use futex domain as the default fiber domain.");
DEFINE_int32(switchto_domain_min_idle_threads, 50,
             "Idle threads a switching domain keeps.");
DEFINE_int64(switchto_domain_idle_thread_timeout_ms, 60000,
             "Milliseconds after which an idle thread of a switching domain "
             "may end.");
DEFINE_int64(switchto_domain_idle_thread_death_interval_ms, 100,
             "Milliseconds between two idle threads ending.");
DEFINE_int64(fiber_thread_reaper_cooldown_ms, 5000,
             "Milliseconds between two passes of the fiber thread reaper.");
DEFINE_int32(threadmanager_overseer_watchdog_s,
             IsDebuggerAttached() ? 100000000 : 120,
             "die if threadmanager overseer doesn't wake in this many secs");
DEFINE_int32(threadmanager_default_manager_pools, 0,
             "number of thread pools in the default threadmanager, 0 = auto");
DEFINE_bool(threadmanager_experimental_use_cpu_subcontainer, false,
            "Place thread-manager threads in CPU subcontainers.");
DEFINE_bool(threadmanager_overseer_enable_watchdog, true,
            "Watch the thread-manager overseer.");

namespace {

// The current fiber of each thread; no fiber is ever made here.
std::atomic<int> current_fiber_key{0};

VantorInitializer fiber_thread_exit_handler(
    "module", "fiber_thread_exit_handler", [] {
      Thread::RegisterExitHandler([] {
        *PerThread::Slot(&current_fiber_key, nullptr) = nullptr;
      });
    });

}  // namespace
