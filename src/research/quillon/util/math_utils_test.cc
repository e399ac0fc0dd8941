/*
 * Table tests for the two distribution helpers, comparing each result element by element within
 * 1e-12 and labelling any failure with its case.
 */
#include "research/quillon/util/math_utils.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace quillon {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A size mismatch ends the helper at once, so the loop below never reads past got.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want,
                const char* label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-12) << label << " at " << i;
  }
}

TEST(MathUtilsTest, ExpAndNormalizeLogDistribution) {
  struct Case {
    const char* label;
    std::vector<double> in;
    std::vector<double> want;
  };
  const double e = std::exp(1.0);
  // Example: {1000, 1000 + ln 3} shifts to {-ln 3, 0}, exponentiates to {1/3, 1} and divides by
  // 4/3 to give {0.25, 0.75}. A -inf entry becomes exactly 0 while its neighbours share the rest.
  // A +inf entry makes the shifted values NaN, so the result falls back to uniform.
  for (const Case& c : {
           Case{"flat", {0, 0}, {0.5, 0.5}},
           Case{"shift invariant", {1000, 1000 + std::log(3.0)}, {0.25, 0.75}},
           Case{"ratio e", {-1, 0}, {1 / (1 + e), e / (1 + e)}},
           Case{"single value is exponentiated", {5}, {std::exp(5.0)}},
           Case{"single negative value", {-2}, {std::exp(-2.0)}},
           Case{"empty", {}, {}},
           Case{"impossible state", {-kInf, 0, 0}, {0, 0.5, 0.5}},
           Case{"nothing possible falls back to uniform",
                {-kInf, -kInf, -kInf, -kInf},
                {0.25, 0.25, 0.25, 0.25}},
           Case{"not a number falls back to uniform",
                {std::nan(""), 0},
                {0.5, 0.5}},
           Case{"infinite value falls back to uniform", {kInf, 0}, {0.5, 0.5}},
       }) {
    std::vector<double> values = c.in;
    ASSERT_TRUE(ExpAndNormalizeLogDistribution(&values).ok()) << c.label;
    ExpectNear(values, c.want, c.label);
  }
}

TEST(MathUtilsTest, AttenuateDistribution) {
  struct Case {
    double attenuation;
    std::vector<double> in;
    std::vector<double> want;
  };
  for (const Case& c : {
           // Example: attenuation 0.25 on {1, 0, 0, 0} has u = 0.25 and f = 0.75, giving 0.75 *
           // 0.75 + 0.25 = 0.8125 and -0.25 * 0.75 + 0.25 = 0.0625. An attenuation of 7 clamps to
           // a uniform result and -3 to no change.
           Case{0.5, {1, 0}, {0.75, 0.25}},
           Case{0, {0.9, 0.1}, {0.9, 0.1}},
           Case{1, {0.9, 0.1}, {0.5, 0.5}},
           Case{7, {0.9, 0.1}, {0.5, 0.5}},
           Case{-3, {0.9, 0.1}, {0.9, 0.1}},
           Case{0.25, {1, 0, 0, 0}, {0.8125, 0.0625, 0.0625, 0.0625}},
           Case{0.5, {}, {}},
       }) {
    std::vector<double> values = c.in;
    ASSERT_TRUE(AttenuateDistribution(c.attenuation, &values).ok());
    ExpectNear(values, c.want, "attenuate");
  }
}

}  // namespace
}  // namespace quillon
