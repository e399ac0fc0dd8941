// Facts about this build.
#ifndef BASE_BUILD_DATA_H_
#define BASE_BUILD_DATA_H_

#include <cstdint>

class BuildData {
 public:
  // The build time in Unix seconds (never 0).
  static int64_t TimestampAsInt();
  // Whether the build has coverage instrumentation: no.
  static bool IsCoverageEnabled() { return false; }
  // Whether the build is verifiable: yes.
  static bool IsVerifiable() { return true; }
};

#endif  // BASE_BUILD_DATA_H_
