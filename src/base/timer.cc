/*
 * Calibrates abseil's cycle clock once per process into public statics. These are cycles and
 * seconds, cycles per millisecond and per microsecond, and their reciprocals. Init takes a
 * lock-free fast path once the once word reads done, and otherwise hands ProtectedInit to the once
 * routine.
 */
#include "base/timer.h"

#include <cmath>

#include "absl/base/internal/cycleclock.h"
#include "base/logging.h"
#include "base/once.h"

double CycleTimerRoot::cycles_per_second_ = 0;
double CycleTimerRoot::seconds_per_cycle_ = 0;
int32_t CycleTimerRoot::cycles_per_ms_ = 0;
double CycleTimerRoot::ms_per_cycle_ = 0;
int32_t CycleTimerRoot::cycles_per_usec_ = 0;
double CycleTimerRoot::usec_per_cycle_ = 0;
std::atomic<uint32_t> CycleTimerRoot::once_{0};

void CycleTimerRoot::Init() {
  if (once_.load(std::memory_order_acquire) == kVantorOnceDone) return;
  VantorOnceInternalInitSchedCoopAndKernel(&once_, &ProtectedInit);
}

int64_t CycleTimerRoot::Now() { return absl::base_internal::CycleClock::Now(); }

// Starts at 1/x and raises r one ulp at a time toward 1.0 while r*x truncates to 0. For x = 49,
// 1.0/49*49 is 0.9999999999999999, so one step is needed.
double CycleTimerRoot::InverseCeiling(int32_t x) {
  CHECK(x >= 1);
  double r = 1.0 / x;
  while (static_cast<int64_t>(r * x) <= 0) r = std::nextafter(r, 1.0);
  return r;
}

void CycleTimerRoot::ProtectedInit() {
  const double cps = absl::base_internal::CycleClock::Frequency();
  CHECK(cps > 0.0);
  cycles_per_second_ = cps;
  seconds_per_cycle_ = 1.0 / cps;
  // Truncation: a 2.5 GHz clock gives 2500000 cycles per ms. A clock under 1 kHz (or under 1 MHz
  // for the microsecond value) gives 0, which InverseCeiling rejects with a fatal check.
  cycles_per_ms_ = static_cast<int32_t>(cps / 1000);
  ms_per_cycle_ = InverseCeiling(cycles_per_ms_);
  cycles_per_usec_ = static_cast<int32_t>(cps / 1000000);
  usec_per_cycle_ = InverseCeiling(cycles_per_usec_);
}
