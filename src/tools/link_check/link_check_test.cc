#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/link_check/registry.h"

namespace {

// The registrant library is linked only through DEPS and none of its symbols
// is used; its static initialiser must still have run.
TEST(LinkCheckTest, StaticRegistrationIsNotDropped) {
  EXPECT_THAT(link_check::RegisteredNames(),
              testing::Contains("unreferenced_registrant"));
}

}  // namespace
