#ifndef KORVEL_FRAMEWORK_DEPS_SAFE_INT_H_
#define KORVEL_FRAMEWORK_DEPS_SAFE_INT_H_

// Checked 64-bit arithmetic: overflow is a programming error that ends the
// process with "SafeInt: overflow: (a op b)" (or underflow).

#include <cmath>
#include <cstdint>

#include "base/logging.h"

namespace korvel {
namespace safe_int {

[[noreturn]] inline void Fail(const char* what, int64_t a, const char* op,
                              int64_t b) {
  LOG(FATAL) << "SafeInt: " << what << ": (" << a << " " << op << " " << b
             << ")";
  __builtin_unreachable();
}

inline int64_t Add(int64_t a, int64_t b) {
  int64_t r;
  if (ABSL_PREDICT_FALSE(__builtin_add_overflow(a, b, &r))) {
    Fail(b > 0 ? "overflow" : "underflow", a, "+", b);
  }
  return r;
}

inline int64_t Sub(int64_t a, int64_t b) {
  int64_t r;
  if (ABSL_PREDICT_FALSE(__builtin_sub_overflow(a, b, &r))) {
    Fail(b < 0 ? "overflow" : "underflow", a, "-", b);
  }
  return r;
}

inline int64_t Mul(int64_t a, int64_t b) {
  int64_t r;
  if (ABSL_PREDICT_FALSE(__builtin_mul_overflow(a, b, &r))) {
    Fail((a < 0) == (b < 0) ? "overflow" : "underflow", a, "*", b);
  }
  return r;
}

// The value of `v` (already integral) as int64; values outside
// [-2^63, 2^63) and NaN are fatal.
inline int64_t FromDouble(double v) {
  if (ABSL_PREDICT_FALSE(!(v >= -9223372036854775808.0 &&
                           v < 9223372036854775808.0))) {
    LOG(FATAL) << "SafeInt: init from out of bounds float: (=" << v << ")";
  }
  return static_cast<int64_t>(v);
}

}  // namespace safe_int
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_DEPS_SAFE_INT_H_
