#ifndef UTIL_UTF8_UNILIB_H_
#define UTIL_UTF8_UNILIB_H_

#include <string_view>

#include "absl/strings/cord.h"

// Structural UTF-8 validation: well-formed sequences only (no overlong
// forms, no surrogates, nothing above U+10FFFF). Pure functions.
class UniLib {
 public:
  static bool IsStructurallyValid(const char* data, int length);
  static bool IsStructurallyValid(std::string_view text) {
    return IsStructurallyValid(text.data(), static_cast<int>(text.size()));
  }
  // Validates chunk by chunk; a character may be split between chunks.
  static bool CordIsStructurallyValid(const absl::Cord& cord);

  // The length of the longest structurally valid prefix of `text`.
  static size_t ValidPrefixLength(std::string_view text);
};

#endif  // UTIL_UTF8_UNILIB_H_
