#ifndef UTIL_TASK_SOURCE_LOCATION_H_
#define UTIL_TASK_SOURCE_LOCATION_H_

#include <cstdint>

namespace util {

// A source position: file name (relative to src/) and line. Cheap to copy;
// the file name is a string literal with static storage.
class SourceLocation {
 public:
  constexpr SourceLocation() = default;

  // The position of the caller when used as a default argument.
  static constexpr SourceLocation current(
      std::uint_least32_t line = __builtin_LINE(),
      const char* file_name = __builtin_FILE()) {
    return SourceLocation(line, file_name);
  }

  constexpr std::uint_least32_t line() const { return line_; }
  constexpr const char* file_name() const { return file_name_; }

 private:
  constexpr SourceLocation(std::uint_least32_t line, const char* file_name)
      : line_(line), file_name_(file_name) {}

  std::uint_least32_t line_ = 0;
  const char* file_name_ = "";
};

}  // namespace util

// The current source position, for example
// `util::InternalErrorBuilder(KV_LOC) << "text"`.
#define KV_LOC (::util::SourceLocation::current(__LINE__, __FILE__))

#endif  // UTIL_TASK_SOURCE_LOCATION_H_
