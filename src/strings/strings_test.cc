/*
 * Tests of the string helpers: both formatting paths of StringAppendF, unbuffered appending by
 * OStringStream, and the shortest round-trip number text.
 */
#include <cmath>
#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "strings/numbers.h"
#include "strings/ostringstream.h"
#include "strings/stringprintf.h"

namespace {

TEST(StringAppendFTest, ShortAndLongResults) {
  std::string s = "x";
  StringAppendF(&s, "%d-%s", 12, "ab");
  EXPECT_EQ(s, "x12-ab");
  // 1023 characters fit the stack buffer; 1024 take the second path.
  for (int n : {1023, 1024, 5000}) {
    std::string out = "pre";
    StringAppendF(&out, "%s", std::string(n, 'z').c_str());
    EXPECT_EQ(out, "pre" + std::string(n, 'z')) << n;
  }
}

TEST(OStringStreamTest, AppendsUnbufferedToTarget) {
  std::string target = "a";
  strings::OStringStream os(&target);
  os << "b" << 12;
  // The stream buffer has no put area, so every write goes straight to the target string.
  EXPECT_EQ(target, "ab12");  // no flush needed
  os.put('c');
  EXPECT_EQ(target, "ab12c");
  EXPECT_EQ(os.str(), &target);
}

TEST(RoundTripTest, ShortestTextReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {100, "100"},
      {1e300, "1e+300"}, {-2.5, "-2.5"}, {0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(strings::RoundTripDtoa(c.value), c.text);
  EXPECT_EQ(strings::RoundTripFtoa(0.1f), "0.1");
  // As a float, 1/3 needs 8 digits to read back, not the 16 a double needs.
  EXPECT_EQ(strings::RoundTripFtoa(1.0f / 3), "0.33333334");
  // 1e-310 is subnormal and max is the largest finite double; both must parse back to the same
  // value.
  for (double v : {M_PI, 1e-310, std::numeric_limits<double>::max()}) {
    EXPECT_EQ(std::strtod(strings::RoundTripDtoa(v).c_str(), nullptr), v);
  }
  // to_chars writes infinity as "inf".
  EXPECT_EQ(strings::RoundTripDtoa(std::numeric_limits<double>::infinity()), "inf");
}

}  // namespace
