/*
 * Shortest round-trip decimal text for doubles and floats, using std::to_chars with no format.
 */
#include "strings/numbers.h"

#include <charconv>

namespace strings {
namespace {

template <typename T>
std::string ShortestRoundTrip(T value) {
  // 32 bytes hold the longest shortest form of a double, such as a negative value with a
  // three-digit exponent.
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), value);
  // r.ptr marks the end of the written text; no terminator is written.
  return std::string(buf, r.ptr);
}

}  // namespace

std::string RoundTripDtoa(double value) { return ShortestRoundTrip(value); }

std::string RoundTripFtoa(float value) { return ShortestRoundTrip(value); }

}  // namespace strings
