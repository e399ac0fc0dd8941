/*
 * Implements the checked arithmetic, stream-neighbour rules and text form of Timestamp and
 * TimestampDiff. Arithmetic on differences goes through safe_int, which ends the process on
 * overflow. Adding a difference to a timestamp saturates at Min() and Max() instead, and
 * subtracting one is negation followed by that addition.
 */
#include "korvel/framework/timestamp.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "korvel/framework/deps/safe_int.h"

namespace korvel {

TimestampDiff TimestampDiff::operator+(TimestampDiff other) const {
  return TimestampDiff(safe_int::Add(value_, other.value_));
}

TimestampDiff TimestampDiff::operator-(TimestampDiff other) const {
  return TimestampDiff(safe_int::Sub(value_, other.value_));
}

TimestampDiff TimestampDiff::operator-() const {
  // Negating as a multiplication by -1 lets safe_int catch INT64_MIN, whose negation does not fit.
  return TimestampDiff(safe_int::Mul(value_, -1));
}

std::string TimestampDiff::DebugString() const { return absl::StrCat(value_); }

Timestamp Timestamp::FromSeconds(double seconds) {
  // std::round rounds halves away from zero, e.g. 1.5 microseconds becomes 2. FromDouble rejects
  // out-of-range values and NaN, and the checking constructor rejects special results.
  return Timestamp(safe_int::FromDouble(std::round(seconds * 1e6)));
}

TimestampDiff Timestamp::operator-(Timestamp other) const {
  CHECK(IsRangeValue() && other.IsRangeValue())
      << "This timestamp is " << DebugString() << " and other was "
      << other.DebugString();
  return TimestampDiff(safe_int::Sub(value_, other.value_));
}

Timestamp Timestamp::operator-(TimestampDiff offset) const {
  return *this + -offset;
}

// Saturates at Min() and Max(): past those a stream would carry a special
// value by accident.
//
// For a negative offset, value_ + offset <= Min() is tested as
// value_ <= Min() - offset, which cannot overflow since offset <= 0 and
// Min() is near the bottom of the range.
Timestamp Timestamp::operator+(TimestampDiff offset) const {
  CHECK(IsRangeValue()) << "Timestamp is: " << DebugString();
  const int64_t d = offset.Value();
  // For d >= 0, Max() - d cannot overflow. E.g. with value kMax-10 and d 7, Max()-7 is kMax-10, so
  // the result saturates; with d 6 the sum kMax-4 is returned. A zero offset returns Min() or
  // Max() unchanged, which the checking constructor would refuse to build.
  if (d >= 0 && value_ >= Max().value_ - d) return Max();
  if (d <= 0 && value_ <= Min().value_ - d) return Min();
  return Timestamp(safe_int::Add(value_, d));
}

Timestamp Timestamp::NextAllowedInStream() const {
  // The first allowed value after Unset and Unstarted is Min(). After PreStream or Max(), the only
  // next value is OneOverPostStream, which no stream may carry.
  if (*this == Unset() || *this == Unstarted()) return Min();
  if (*this == PreStream() || *this >= Max()) return OneOverPostStream();
  return FromRaw(value_ + 1);
}

Timestamp Timestamp::PreviousAllowedInStream() const {
  if (*this <= Min() || *this == PostStream()) return Unstarted();
  if (*this >= OneOverPostStream()) return Max();
  return FromRaw(value_ - 1);
}

std::string Timestamp::DebugString() const {
  if (*this == Unset()) return "Timestamp::Unset()";
  if (*this == Unstarted()) return "Timestamp::Unstarted()";
  if (*this == PreStream()) return "Timestamp::PreStream()";
  if (*this == Min()) return "Timestamp::Min()";
  if (*this == Max()) return "Timestamp::Max()";
  if (*this == PostStream()) return "Timestamp::PostStream()";
  if (*this == OneOverPostStream()) return "Timestamp::OneOverPostStream()";
  if (*this == Done()) return "Timestamp::Done()";
  return absl::StrCat(value_);
}

std::ostream& operator<<(std::ostream& os, Timestamp timestamp) {
  return os << timestamp.DebugString();
}

std::ostream& operator<<(std::ostream& os, TimestampDiff diff) {
  return os << diff.DebugString();
}

}  // namespace korvel
