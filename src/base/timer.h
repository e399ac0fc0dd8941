#ifndef BASE_TIMER_H_
#define BASE_TIMER_H_

#include <atomic>
#include <cstdint>

// Calibration of the cycle clock (abseil's, which reads a registered source
// or the time-stamp counter). The statics are 0 until `Init` has run; Init
// is safe from any thread and cheap once done.
class CycleTimerRoot {
 public:
  static void Init();
  // The current cycle-clock reading.
  static int64_t Now();

  static double cycles_per_second_;
  static double seconds_per_cycle_;
  static int32_t cycles_per_ms_;
  static double ms_per_cycle_;
  static int32_t cycles_per_usec_;
  static double usec_per_cycle_;

  // The smallest r >= 1 / x whose product with x truncates to at least 1;
  // x must be at least 1.
  static double InverseCeiling(int32_t x);

 private:
  static void ProtectedInit();
  static std::atomic<uint32_t> once_;
};

#endif  // BASE_TIMER_H_
