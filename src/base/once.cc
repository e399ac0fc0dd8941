/*
 * Adapts the once API to abseil's CallOnceImpl. The lambda runs the plain initialiser, or the
 * argument form when the plain one is null. The coop-and-kernel variant forwards a plain function
 * with no argument.
 */
#include "base/once.h"

#include "absl/base/call_once.h"

void VantorOnceInternalInit(std::atomic<uint32_t>* once, void (*init)(),
                            void (*init_arg)(void*), void* arg,
                            absl::base_internal::SchedulingMode mode) {
  absl::base_internal::CallOnceImpl(once, mode, [&] {
    if (init != nullptr) {
      init();
    } else {
      init_arg(arg);
    }
  });
}

void VantorOnceInternalInitSchedCoopAndKernel(std::atomic<uint32_t>* once,
                                              void (*init)()) {
  VantorOnceInternalInit(once, init, nullptr, nullptr,
                         absl::base_internal::SCHEDULE_COOPERATIVE_AND_KERNEL);
}
