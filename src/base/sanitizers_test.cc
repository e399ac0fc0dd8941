#include "base/sanitizers.h"

#include <string>

#include "base/process_state.h"
#include "gtest/gtest.h"

namespace {

// The build's KORVEL_SANITIZE setting: "", "address" or "thread".
const std::string kConfigured = KORVEL_CONFIGURED_SANITIZER;

// The sanitizers the macros name, in the setting's words.
std::string Detected() {
  std::string names;
#if defined(ABSL_HAVE_ADDRESS_SANITIZER)
  names += "address";
#endif
#if defined(ABSL_HAVE_THREAD_SANITIZER)
  names += "thread";
#endif
  return names;
}

constexpr bool kAny =
#if defined(KORVEL_SANITIZER)
    true;
#else
    false;
#endif

TEST(SanitizersTest, DetectionMatchesTheBuild) {
  EXPECT_EQ(Detected(), kConfigured);
  EXPECT_EQ(kAny, !kConfigured.empty()) << kConfigured;
}

TEST(SanitizersTest, SanitizerBuildsEnlargeThreadStacks) {
  EXPECT_EQ(kStackSizeMultiplier, kConfigured.empty() ? 1u : 4u)
      << kConfigured;
}

}  // namespace
