#ifndef BASE_ONCE_H_
#define BASE_ONCE_H_

#include <atomic>
#include <cstdint>

#include "absl/base/internal/scheduling_mode.h"

// The value of a once word whose initialiser has run.
inline constexpr uint32_t kVantorOnceDone = 221;

// Runs `init` (or, when it is null, `init_arg(arg)`) exactly once per once
// word; concurrent callers wait until the first call has returned. A once
// word starts at 0.
void VantorOnceInternalInit(std::atomic<uint32_t>* once, void (*init)(),
                            void (*init_arg)(void*), void* arg,
                            absl::base_internal::SchedulingMode mode);

// The same, for a plain function, waiting cooperatively or in the kernel.
void VantorOnceInternalInitSchedCoopAndKernel(std::atomic<uint32_t>* once,
                                              void (*init)());

#endif  // BASE_ONCE_H_
