/*
 * Measures a scope in cycles from construction to destruction and, with tracing on, truncates the
 * total to whole milliseconds and records it as a trace sample.
 */
#include "fennic/lib/trace/start_stop_timer.h"

#include <cmath>

#include "base/timer.h"
#include "fennic/lib/trace/trace.h"

namespace fennic {

StartStopTimer::StartStopTimer(absl::string_view name) : name_(name) {
  CycleTimerRoot::Init();
  if (Trace::IsEnabled()) start_ = CycleTimerRoot::Now();
}

StartStopTimer::~StartStopTimer() {
  if (!Trace::IsEnabled()) return;
  if (start_ != 0) {
    total_ += CycleTimerRoot::Now() - start_;
    start_ = 0;
  }
  // Truncation drops the fraction, e.g. 2.7 ms is recorded as 2.
  const double ms = std::trunc(static_cast<double>(total_) *
                               CycleTimerRoot::ms_per_cycle_);
  Trace::AddFloatSample(name_, static_cast<float>(ms));
}

}  // namespace fennic
