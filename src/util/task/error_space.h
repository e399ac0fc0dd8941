#ifndef UTIL_TASK_ERROR_SPACE_H_
#define UTIL_TASK_ERROR_SPACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace util {

// A named family of integer error codes: a code of a space has a text and a
// canonical code. Spaces are single static instances compared by address,
// defined through `ErrorSpaceImpl` and registered by name at load. All
// members are safe to call from any thread.
class ErrorSpace {
 public:
  using SpaceNameFn = absl::string_view (*)();
  using StringFn = std::string (*)(int code);
  using CanonicalCodeFn = absl::StatusCode (*)(int code);

  ErrorSpace(const ErrorSpace&) = delete;
  ErrorSpace& operator=(const ErrorSpace&) = delete;

  absl::string_view SpaceName() const { return space_name_(); }
  std::string String(int code) const { return string_(code); }
  absl::StatusCode CanonicalCode(int code) const {
    return canonical_code_(code);
  }

  // Registers the space that `getter` returns; returns true (for use in a
  // static initialiser). Spaces registered before the first `Find` are
  // fetched lazily. A later space of the same name replaces an earlier one;
  // the name "generic" always means the canonical space.
  static bool Register(const ErrorSpace* (*getter)());
  // The space named `name`, or null.
  static const ErrorSpace* Find(absl::string_view name);

 protected:
  constexpr ErrorSpace(SpaceNameFn space_name, StringFn string,
                       CanonicalCodeFn canonical_code)
      : space_name_(space_name),
        string_(string),
        canonical_code_(canonical_code) {}

 private:
  const SpaceNameFn space_name_;
  const StringFn string_;
  const CanonicalCodeFn canonical_code_;
};

// Base of a space class `T`, which provides the static members
//   static absl::string_view SpaceName();
//   static std::string String(int code);
//   static absl::StatusCode CanonicalCode(int code);
// `T::Get()` returns the space's single instance.
template <typename T>
class ErrorSpaceImpl : public ErrorSpace {
 public:
  static const ErrorSpace* Get() {
    static const T* const space = new T;
    return space;
  }

 protected:
  constexpr ErrorSpaceImpl()
      : ErrorSpace(&T::SpaceName, &T::String, &T::CanonicalCode) {}
};

// The canonical space "generic": codes are `absl::StatusCode` values.
class GenericErrorSpace : public ErrorSpaceImpl<GenericErrorSpace> {
 public:
  static absl::string_view SpaceName();
  // "OK" for 0, the lower-case code name for 1..16, "unknown" for 20, else
  // the decimal number.
  static std::string String(int code);
  // The number as a canonical code; numbers outside the set give UNKNOWN.
  static absl::StatusCode CanonicalCode(int code);
};

// The generic space.
const ErrorSpace* CanonicalErrorSpace();

}  // namespace util

#endif  // UTIL_TASK_ERROR_SPACE_H_
