#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

std::vector<std::string> SharedRegisteredNames();

namespace {

// The same for a shared library built from project libraries.
TEST(LinkCheckSharedTest, StaticRegistrationIsNotDropped) {
  EXPECT_THAT(SharedRegisteredNames(),
              testing::Contains("unreferenced_registrant"));
}

}  // namespace
