#ifndef KORVEL_FRAMEWORK_TIMESTAMP_H_
#define KORVEL_FRAMEWORK_TIMESTAMP_H_

// `Timestamp` orders the packets of a stream: a signed 64-bit count of
// microseconds with eight named special values at both ends of the range.
// `TimestampDiff` is the difference of two timestamps. Both are values.
//
// Order: Unset < Unstarted < PreStream < Min <= ... <= Max < PostStream <
// OneOverPostStream < Done. Range values are Min()..Max(); special values
// are the eight named ones (Min() and Max() are both).
//
// Arithmetic is checked: overflow, arithmetic on values outside the range
// and making a special value from a number are programming errors and end
// the process. Adding a difference to a range value saturates at Min() and
// Max().

#include <compare>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "base/logging.h"

namespace korvel {

class TimestampDiff {
 public:
  constexpr TimestampDiff() = default;
  explicit constexpr TimestampDiff(int64_t microseconds)
      : value_(microseconds) {}

  constexpr int64_t Value() const { return value_; }
  constexpr int64_t Microseconds() const { return value_; }
  double Seconds() const { return static_cast<double>(value_) / 1e6; }

  TimestampDiff operator+(TimestampDiff other) const;
  TimestampDiff operator-(TimestampDiff other) const;
  TimestampDiff operator-() const;  // fatal for INT64_MIN

  friend constexpr auto operator<=>(TimestampDiff, TimestampDiff) = default;

  std::string DebugString() const;

  template <typename H>
  friend H AbslHashValue(H h, TimestampDiff d) {
    return H::combine(std::move(h), d.value_);
  }

 private:
  int64_t value_ = 0;
};

class Timestamp {
 public:
  // Unset().
  constexpr Timestamp() : value_(std::numeric_limits<int64_t>::min()) {}
  // `microseconds` must not be a special value.
  explicit Timestamp(int64_t microseconds) : value_(microseconds) {
    CHECK(!IsSpecialValue())
        << "Cannot directly create a Timestamp with a special value: "
        << DebugString();
  }

  // round(seconds * 1e6) microseconds; fatal when out of range or special.
  static Timestamp FromSeconds(double seconds);

  static constexpr Timestamp Unset() { return FromRaw(kMin); }
  static constexpr Timestamp Unstarted() { return FromRaw(kMin + 1); }
  static constexpr Timestamp PreStream() { return FromRaw(kMin + 2); }
  static constexpr Timestamp Min() { return FromRaw(kMin + 3); }
  static constexpr Timestamp Max() { return FromRaw(kMax - 3); }
  static constexpr Timestamp PostStream() { return FromRaw(kMax - 2); }
  static constexpr Timestamp OneOverPostStream() { return FromRaw(kMax - 1); }
  static constexpr Timestamp Done() { return FromRaw(kMax); }

  constexpr int64_t Value() const { return value_; }
  constexpr int64_t Microseconds() const { return value_; }
  double Seconds() const { return static_cast<double>(value_) / 1e6; }

  constexpr bool IsSpecialValue() const {
    return value_ <= Min().value_ || value_ >= Max().value_;
  }
  constexpr bool IsRangeValue() const {
    return value_ >= Min().value_ && value_ <= Max().value_;
  }
  // Range values, PreStream() and PostStream().
  constexpr bool IsAllowedInStream() const {
    return IsRangeValue() || value_ == PreStream().value_ ||
           value_ == PostStream().value_;
  }

  // The next and previous timestamps a stream may carry after (before) a
  // packet at this one.
  Timestamp NextAllowedInStream() const;
  Timestamp PreviousAllowedInStream() const;

  // "Timestamp::Unset()" ... "Timestamp::Done()" for the named values, else
  // the microsecond count.
  std::string DebugString() const;

  // Saturating at Min() and Max(); this timestamp must be a range value.
  Timestamp operator+(TimestampDiff offset) const;
  Timestamp operator-(TimestampDiff offset) const;
  Timestamp& operator+=(TimestampDiff offset) { return *this = *this + offset; }
  Timestamp& operator-=(TimestampDiff offset) { return *this = *this - offset; }
  Timestamp& operator++() { return *this += TimestampDiff(1); }
  Timestamp operator++(int) {
    Timestamp old = *this;
    ++*this;
    return old;
  }
  // Both must be range values.
  TimestampDiff operator-(Timestamp other) const;

  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;

  template <typename H>
  friend H AbslHashValue(H h, Timestamp t) {
    return H::combine(std::move(h), t.value_);
  }

 private:
  static constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  static constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

  // No special-value check: for the named values and saturation.
  static constexpr Timestamp FromRaw(int64_t value) {
    Timestamp t;
    t.value_ = value;
    return t;
  }

  int64_t value_;
};

std::ostream& operator<<(std::ostream& os, Timestamp timestamp);
std::ostream& operator<<(std::ostream& os, TimestampDiff diff);

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TIMESTAMP_H_
