/*
 * Tests Timestamp and TimestampDiff with table-driven cases: the value, text and class of every
 * named value and of some range values, saturating addition, differences, stream neighbours and
 * rounding in FromSeconds. Death tests cover the checks that end the process, matching the log
 * text of the failing check or the safe_int message.
 */
#include "korvel/framework/timestamp.h"

#include <cstdint>
#include <limits>
#include <sstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvel {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

TEST(TimestampTest, NamedValuesOrderAndClasses) {
  struct Case {
    Timestamp t;
    int64_t value;
    const char* text;
    bool special;
    bool range;
    bool allowed_in_stream;
  };
  // The rows are in ascending order, so comparing each row with the one before checks the whole
  // order. Min() and Max() are both special and range values.
  const Case cases[] = {
      {Timestamp::Unset(), kInt64Min, "Timestamp::Unset()", true, false, false},
      {Timestamp::Unstarted(), kInt64Min + 1, "Timestamp::Unstarted()", true, false, false},
      {Timestamp::PreStream(), kInt64Min + 2, "Timestamp::PreStream()", true, false, true},
      {Timestamp::Min(), kInt64Min + 3, "Timestamp::Min()", true, true, true},
      {Timestamp(-5), -5, "-5", false, true, true},
      {Timestamp(0), 0, "0", false, true, true},
      {Timestamp(1000000), 1000000, "1000000", false, true, true},
      {Timestamp::Max(), kInt64Max - 3, "Timestamp::Max()", true, true, true},
      {Timestamp::PostStream(), kInt64Max - 2, "Timestamp::PostStream()", true, false, true},
      {Timestamp::OneOverPostStream(), kInt64Max - 1, "Timestamp::OneOverPostStream()", true, false, false},
      {Timestamp::Done(), kInt64Max, "Timestamp::Done()", true, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.t.Value(), c.value) << c.text;
    EXPECT_EQ(c.t.DebugString(), c.text);
    std::ostringstream os;
    os << c.t;
    EXPECT_EQ(os.str(), c.text);
    EXPECT_EQ(c.t.IsSpecialValue(), c.special) << c.text;
    EXPECT_EQ(c.t.IsRangeValue(), c.range) << c.text;
    EXPECT_EQ(c.t.IsAllowedInStream(), c.allowed_in_stream) << c.text;
    if (i > 0) EXPECT_LT(cases[i - 1].t, c.t) << c.text;
  }
  // A default-built Timestamp is Unset(). Seconds divides by 1e6, so 2500000 gives 2.5.
  EXPECT_EQ(Timestamp(), Timestamp::Unset());
  EXPECT_EQ(Timestamp(2500000).Seconds(), 2.5);
}

TEST(TimestampTest, AddingDifferencesSaturates) {
  struct Case {
    Timestamp t;
    int64_t diff;
    Timestamp want;
  };
  // Negative saturation: with d = kInt64Min+1, Min() - d is (kInt64Min+3) - (kInt64Min+1) = 2, and
  // -5 <= 2, so the sum is Min(). Adding 6 to kInt64Max-10 gives kInt64Max-4, one below Max().
  const Case cases[] = {
      {Timestamp(5), kInt64Max, Timestamp::Max()},
      {Timestamp(-5), kInt64Min + 1, Timestamp::Min()},
      {Timestamp(-5), kInt64Min, Timestamp::Min()},
      {Timestamp::Max(), 0, Timestamp::Max()},
      {Timestamp::Min(), 0, Timestamp::Min()},
      {Timestamp::Max(), -1, Timestamp(kInt64Max - 4)},
      {Timestamp::Min(), 1, Timestamp(kInt64Min + 4)},
      {Timestamp::Max(), 1, Timestamp::Max()},
      {Timestamp::Min(), -1, Timestamp::Min()},
      {Timestamp(kInt64Max - 10), 7, Timestamp::Max()},
      {Timestamp(kInt64Max - 10), 6, Timestamp(kInt64Max - 4)},
      {Timestamp(kInt64Max - 10), 5, Timestamp(kInt64Max - 5)},
      {Timestamp(10), 20, Timestamp(30)},
      {Timestamp(10), -20, Timestamp(-10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t + TimestampDiff(c.diff), c.want)
        << c.t << " + " << c.diff;
  }
  // Subtraction negates the difference and adds it, so it saturates the same way.
  EXPECT_EQ(Timestamp(10) - TimestampDiff(3), Timestamp(7));
  EXPECT_EQ(Timestamp::Max() - TimestampDiff(1), Timestamp(kInt64Max - 4));
  Timestamp t(1);
  t += TimestampDiff(2);
  EXPECT_EQ(t, Timestamp(3));
  // Post-increment returns 3 and leaves 4; pre-increment then returns 5.
  EXPECT_EQ(t++, Timestamp(3));
  EXPECT_EQ(++t, Timestamp(5));
}

TEST(TimestampTest, DifferenceOfTimestamps) {
  EXPECT_EQ(Timestamp(10) - Timestamp(3), TimestampDiff(7));
  EXPECT_EQ(Timestamp(3) - Timestamp(10), TimestampDiff(-7));
  EXPECT_EQ((Timestamp(3) - Timestamp(10)).Seconds(), -7e-6);
  EXPECT_EQ(TimestampDiff(4) + TimestampDiff(5), TimestampDiff(9));
  EXPECT_EQ(-TimestampDiff(4), TimestampDiff(-4));
}

TEST(TimestampTest, NeighboursInStream) {
  struct Case {
    Timestamp t;
    Timestamp next;
    Timestamp previous;
  };
  // PreStream and Max() are followed only by OneOverPostStream, which is not allowed in a stream,
  // so no packet may follow them. Anything at or below Min(), and PostStream, has Unstarted as its
  // previous value.
  const Case cases[] = {
      {Timestamp::Unset(), Timestamp::Min(), Timestamp::Unstarted()},
      {Timestamp::Unstarted(), Timestamp::Min(), Timestamp::Unstarted()},
      {Timestamp::PreStream(), Timestamp::OneOverPostStream(), Timestamp::Unstarted()},
      {Timestamp::Min(), Timestamp(kInt64Min + 4), Timestamp::Unstarted()},
      {Timestamp(7), Timestamp(8), Timestamp(6)},
      {Timestamp::Max(), Timestamp::OneOverPostStream(), Timestamp(kInt64Max - 4)},
      {Timestamp::PostStream(), Timestamp::OneOverPostStream(), Timestamp::Unstarted()},
      {Timestamp::OneOverPostStream(), Timestamp::OneOverPostStream(), Timestamp::Max()},
      {Timestamp::Done(), Timestamp::OneOverPostStream(), Timestamp::Max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.NextAllowedInStream(), c.next) << c.t;
    EXPECT_EQ(c.t.PreviousAllowedInStream(), c.previous) << c.t;
  }
}

TEST(TimestampTest, FromSecondsRoundsHalfAwayFromZero) {
  // The test expects halves to round away from zero for both signs, and 0.4 microseconds to round
  // to 0.
  EXPECT_EQ(Timestamp::FromSeconds(1.5e-6), Timestamp(2));
  EXPECT_EQ(Timestamp::FromSeconds(-1.5e-6), Timestamp(-2));
  EXPECT_EQ(Timestamp::FromSeconds(2.5), Timestamp(2500000));
  EXPECT_EQ(Timestamp::FromSeconds(0.4e-6), Timestamp(0));
}

using TimestampDeathTest = ::testing::Test;

TEST(TimestampDeathTest, ProgrammingErrorsAreFatal) {
  // Max() is a special value, so the checking constructor refuses kInt64Max - 3.
  EXPECT_DEATH(Timestamp(kInt64Max - 3),
               HasSubstr("Check failed: !IsSpecialValue() Cannot directly "
                         "create a Timestamp with a special value: "
                         "Timestamp::Max()"));
  // Done() is outside the range, so operator+ fails its range check before adding.
  EXPECT_DEATH(Timestamp::Done() + TimestampDiff(1),
               ContainsRegex("timestamp.cc:46\\] Check failed: IsRangeValue\\(\\) "
                             "Timestamp is: Timestamp::Done\\(\\)"));
  // Subtracting timestamps needs both to be range values, and PreStream is not.
  EXPECT_DEATH(Timestamp(5) - Timestamp::PreStream(),
               ContainsRegex("timestamp.cc:29\\] Check failed: IsRangeValue\\(\\) && "
                             "other.IsRangeValue\\(\\) This timestamp is 5 and "
                             "other was Timestamp::PreStream\\(\\)"));
  // Subtracting kInt64Min fails while negating it, before any addition.
  EXPECT_DEATH(Timestamp(5) - TimestampDiff(kInt64Min),
               HasSubstr("SafeInt: overflow: (-9223372036854775808 * -1)"));
  // kInt64Max - 10 - (-20) exceeds INT64_MAX, so safe_int ends the process.
  EXPECT_DEATH(Timestamp(kInt64Max - 10) - Timestamp(-20),
               HasSubstr("SafeInt: overflow: (9223372036854775797 - -20)"));
  // Adding two TimestampDiff values does not saturate, unlike adding a difference to a Timestamp.
  EXPECT_DEATH(TimestampDiff(kInt64Min) + TimestampDiff(-1),
               HasSubstr("SafeInt: underflow: (-9223372036854775808 + -1)"));
}

TEST(TimestampDeathTest, FromSecondsOutOfRange) {
  // 2^63 microseconds is out of range exactly at the bound.
  EXPECT_DEATH(Timestamp::FromSeconds(9223372036854.775808),
               HasSubstr("SafeInt: init from out of bounds float: (="));
  EXPECT_DEATH(Timestamp::FromSeconds(-1e20),
               HasSubstr("SafeInt: init from out of bounds float"));
  // NaN fails the same bounds check as an out-of-range double.
  EXPECT_DEATH(Timestamp::FromSeconds(std::nan("")),
               HasSubstr("SafeInt: init from out of bounds float"));
  // Exactly -2^63 fits but is Unset(), a special value.
  EXPECT_DEATH(Timestamp::FromSeconds(-9223372036854.775808),
               HasSubstr("Cannot directly create a Timestamp with a special value"));
}

}  // namespace
}  // namespace korvel
