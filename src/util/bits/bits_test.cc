/*
 * Checks Log2Ceiling64 against a table covering zero, exact powers of two and their neighbours,
 * and the largest 64-bit value, whose answer is 64.
 */
#include "util/bits/bits.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace {

TEST(BitsTest, Log2Ceiling64) {
  struct Case {
    uint64_t n;
    int want;
  };
  const Case cases[] = {{0, -1},  {1, 0},          {2, 1},  {3, 2},
                        {4, 2},   {5, 3},          {1024, 10}, {1025, 11},
                        {~uint64_t{0}, 64}, {uint64_t{1} << 63, 63}};
  for (const Case& c : cases) EXPECT_EQ(Bits::Log2Ceiling64(c.n), c.want) << c.n;
}

}  // namespace
