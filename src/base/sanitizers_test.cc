#include "base/sanitizers.h"

#include <string>

#include "base/process_state.h"
#include "gtest/gtest.h"

namespace {

// The build's KORVEL_SANITIZE setting: "", "address" or "thread".
const std::string kConfigured = KORVEL_CONFIGURED_SANITIZER;

constexpr bool kAddress =
#if defined(KORVEL_ADDRESS_SANITIZER)
    true;
#else
    false;
#endif

constexpr bool kThread =
#if defined(KORVEL_THREAD_SANITIZER)
    true;
#else
    false;
#endif

constexpr bool kAny =
#if defined(KORVEL_SANITIZER)
    true;
#else
    false;
#endif

TEST(SanitizersTest, DetectionMatchesTheBuild) {
  EXPECT_EQ(kAddress, kConfigured == "address") << kConfigured;
  EXPECT_EQ(kThread, kConfigured == "thread") << kConfigured;
  EXPECT_EQ(kAny, !kConfigured.empty()) << kConfigured;
}

TEST(SanitizersTest, SanitizerBuildsEnlargeThreadStacks) {
  EXPECT_EQ(kStackSizeMultiplier, kConfigured.empty() ? 1u : 4u)
      << kConfigured;
}

}  // namespace
