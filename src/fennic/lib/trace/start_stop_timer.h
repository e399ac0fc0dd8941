#ifndef FENNIC_LIB_TRACE_START_STOP_TIMER_H_
#define FENNIC_LIB_TRACE_START_STOP_TIMER_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace fennic {

// Times the scope it lives in: with tracing on (see Trace), its destructor
// records the elapsed whole milliseconds as a sample named `name`. With
// tracing off it only calibrates the cycle clock. Not shared between threads.
class StartStopTimer {
 public:
  explicit StartStopTimer(absl::string_view name);
  ~StartStopTimer();

  StartStopTimer(const StartStopTimer&) = delete;
  StartStopTimer& operator=(const StartStopTimer&) = delete;

 private:
  std::string name_;
  int64_t start_ = 0;  // cycle-clock reading; 0 when not running
  int64_t total_ = 0;  // accumulated cycles
};

}  // namespace fennic

#endif  // FENNIC_LIB_TRACE_START_STOP_TIMER_H_
