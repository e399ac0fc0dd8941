#include <string>

#include "gtest/gtest.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/identify/common_variables.h"

namespace quillon {
namespace {

// The sentinels that are easy to get wrong: each is a specific extreme or
// marker, not the obvious neighbour.
TEST(IdentityConstantsTest, SentinelsAreTheirExactValues) {
  EXPECT_EQ(GetSmallNumber(), 2.2250738585072014e-308);
  EXPECT_EQ(1.0 - GetSmallNumber(), 1.0);
  EXPECT_EQ(GetLargeNumber(), 1.7976931348623157e308);
  EXPECT_EQ(GetLargeNegativeNumber(), -1.7976931348623157e308);
  EXPECT_EQ(GetDoubleMax(), GetLargeNumber());
  EXPECT_EQ(GetNegativeDoubleMax(), GetLargeNegativeNumber());
  EXPECT_EQ(GetDummyTrackId(), 2147483647);
  EXPECT_EQ(GetUnknownId(), "-1");
  EXPECT_EQ(GetUndeterminedId(), "");
  EXPECT_NE(GetUnknownId(), GetUndeterminedId());
}

}  // namespace
}  // namespace quillon
