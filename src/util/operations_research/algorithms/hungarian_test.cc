/*
 * Tests the assignment functions and the optimizer class. The cases include hand-worked examples,
 * random rectangular matrices checked against a brute-force minimum, and tie-heavy matrices
 * checked pair for pair against an independent version of the steps kept on a mark matrix. Other
 * tests cover the refusal of non-finite, overflowing and ragged input with its logging, the
 * treatment of existing map entries, and row order. The `Solve` helper runs a free function on
 * empty maps and returns the pairs sorted by row.
 */
#include "util/operations_research/algorithms/hungarian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"

namespace operations_research {
namespace {

using Matrix = std::vector<std::vector<double>>;
using Pairs = std::vector<std::pair<int, int>>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The maps start empty, so each must mirror the other: same size, and every row's column maps back
// to that row.
Pairs Solve(const Matrix& m, bool maximize) {
  absl::flat_hash_map<int, int> row_to_col;
  absl::flat_hash_map<int, int> col_to_row;
  const absl::Status status =
      maximize ? MaximizeLinearAssignment(m, &row_to_col, &col_to_row)
               : MinimizeLinearAssignment(m, &row_to_col, &col_to_row);
  EXPECT_TRUE(status.ok()) << status;
  EXPECT_EQ(row_to_col.size(), col_to_row.size());
  Pairs pairs;
  for (const auto& [row, col] : row_to_col) {
    EXPECT_EQ(col_to_row[col], row);
    pairs.emplace_back(row, col);
  }
  // The hash map has no set order; sorting makes the pairs comparable to the expected lists.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

TEST(HungarianTest, WorkedAssignments) {
  struct Case {
    const char* name;
    Matrix m;
    bool maximize;
    Pairs want;
  };
  // In "min 3x3" the pairs cost 1 + 2 + 2 = 5, below other picks such as 3 + 0 + 3 = 6. In "ties"
  // every cell reduces to zero and the greedy pass stars (0,0), then (1,1). In "min 3x2" row 0
  // takes the padding column and is left out. The 2x0 input is padded to 2x2, and both stars fall
  // in padding columns, so no pair is reported.
  const Case cases[] = {
      {"min 3x3", {{4, 1, 3}, {2, 0, 5}, {3, 2, 2}}, false,
       {{0, 1}, {1, 0}, {2, 2}}},
      {"max 2x2", {{0.9, 0.1}, {0.8, 0.7}}, true, {{0, 0}, {1, 1}}},
      {"ties", {{1, 1}, {1, 1}}, false, {{0, 0}, {1, 1}}},
      {"max all negative", {{-5, -1}, {-2, -8}}, true, {{0, 1}, {1, 0}}},
      {"min 2x3", {{5, 1, 9}, {1, 7, 8}}, false, {{0, 1}, {1, 0}}},
      {"min 3x2", {{5, 1}, {1, 7}, {0, 0}}, false, {{1, 0}, {2, 1}}},
      {"max 3x2 leaves the weak row", {{0.2, 0.1}, {0.9, 0.3}, {0.1, 0.8}},
       true, {{1, 0}, {2, 1}}},
      {"empty", {}, false, {}},
      {"zero-width rows", {{}, {}}, true, {}},
      {"longer rows read up to the first row's width",
       {{3, 1}, {1, 3, -100}}, false, {{0, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Solve(c.m, c.maximize), c.want) << c.name;
  }
}

double Total(const Matrix& m, const Pairs& pairs) {
  double total = 0;
  for (const auto& [row, col] : pairs) total += m[row][col];
  return total;
}

// The best total over every injective map of the smaller side into the
// larger one.
double BruteForceMinimum(const Matrix& m) {
  // Tries every order of the longer side's ids. Row r takes column perm[r] when it is below the
  // width and is unassigned otherwise, so every injective map of the smaller side appears. With at
  // most 6 ids that is 720 orders. The code reads m[0], so the matrix needs a row.
  const int height = m.size();
  const int width = m[0].size();
  std::vector<int> perm(std::max(height, width));
  std::iota(perm.begin(), perm.end(), 0);
  double best = std::numeric_limits<double>::infinity();
  do {
    double total = 0;
    for (int row = 0; row < height; ++row) {
      if (perm[row] < width) total += m[row][perm[row]];
    }
    best = std::min(best, total);
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

TEST(HungarianTest, MatchesBruteForceOnRandomRectangularMatrices) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dim(1, 6);
  std::uniform_int_distribution<int> value(-3, 6);  // small range: many ties
  for (int trial = 0; trial < 300; ++trial) {
    const int height = dim(rng);
    const int width = dim(rng);
    Matrix m(height, std::vector<double>(width));
    for (auto& row : m) {
      for (double& v : row) v = value(rng);
    }
    const Pairs pairs = Solve(m, /*maximize=*/false);
    // The smaller side must be fully matched.
    ASSERT_EQ(pairs.size(), static_cast<size_t>(std::min(height, width)));
    EXPECT_DOUBLE_EQ(Total(m, pairs), BruteForceMinimum(m)) << trial;

    // The largest total of m is minus the least total of -m, so the brute force on the negation
    // checks `Maximize`.
    Matrix negated = m;
    for (auto& row : negated) {
      for (double& v : row) v = -v;
    }
    EXPECT_DOUBLE_EQ(-Total(m, Solve(m, /*maximize=*/true)),
                     BruteForceMinimum(negated))
        << trial;
  }
}

// The steps of the method as written, on a matrix of marks, for the
// optimizer to agree with pair by pair, ties included.
Pairs ReferenceMinimize(const Matrix& input) {
  // Marks sit in a full matrix, and covers and zeros are found by scanning from scratch each time.
  // This version therefore shares none of the optimizer's shortcuts: no per-line marks, no cached
  // zero, no partial rescan after a prime.
  enum Mark { kNone, kPrime, kStar };
  const int height = input.size();
  const int width = input.empty() ? 0 : input[0].size();
  const int n = std::max(height, width);
  Matrix c(n, std::vector<double>(n, 0));
  for (int r = 0; r < height; ++r) {
    for (int k = 0; k < width; ++k) c[r][k] = input[r][k];
  }
  std::vector<std::vector<Mark>> mark(n, std::vector<Mark>(n, kNone));
  std::vector<bool> row_cover(n), col_cover(n);
  const auto first_in_row = [&](int r, Mark m) {
    for (int k = 0; k < n; ++k) {
      if (mark[r][k] == m) return k;
    }
    return -1;
  };
  for (auto& row : c) {
    const double least = *std::min_element(row.begin(), row.end());
    for (double& v : row) v -= least;
  }
  for (int r = 0; r < n; ++r) {
    for (int k = 0; k < n; ++k) {
      if (c[r][k] == 0 && !col_cover[k]) {
        mark[r][k] = kStar;
        col_cover[k] = true;
        break;
      }
    }
  }
  // Each pass clears row covers and recomputes column covers from the stars; all n columns covered
  // ends the search.
  for (;;) {
    std::fill(row_cover.begin(), row_cover.end(), false);
    int covered = 0;
    for (int k = 0; k < n; ++k) {
      col_cover[k] = false;
      for (int r = 0; r < n; ++r) col_cover[k] = col_cover[k] || mark[r][k] == kStar;
      covered += col_cover[k];
    }
    if (covered >= n) break;
    std::vector<std::pair<int, int>> path;
    // Finds the first uncovered zero in row-major order. If there is none, it subtracts the least
    // uncovered value from uncovered columns, adds it to covered rows, and looks again.
    while (path.empty()) {
      int zr = -1, zk = -1;
      for (int r = 0; r < n && zr < 0; ++r) {
        for (int k = 0; k < n && !row_cover[r]; ++k) {
          if (!col_cover[k] && c[r][k] == 0) {
            zr = r;
            zk = k;
            break;
          }
        }
      }
      if (zr < 0) {
        double least = std::numeric_limits<double>::max();
        for (int r = 0; r < n; ++r) {
          for (int k = 0; k < n; ++k) {
            if (!row_cover[r] && !col_cover[k]) least = std::min(least, c[r][k]);
          }
        }
        for (int r = 0; r < n; ++r) {
          for (int k = 0; k < n; ++k) {
            if (row_cover[r]) c[r][k] += least;
            if (!col_cover[k]) c[r][k] -= least;
          }
        }
        continue;
      }
      mark[zr][zk] = kPrime;
      const int star = first_in_row(zr, kStar);
      // A prime with no star in its row starts the path; otherwise its row is covered and the
      // star's column uncovered.
      if (star < 0) {
        path.emplace_back(zr, zk);
      } else {
        row_cover[zr] = true;
        col_cover[star] = false;
      }
    }
    // Extends the path with star, then prime, pairs until the path reaches a column with no star.
    for (;;) {
      const int k = path.back().second;
      int star_row = -1;
      for (int r = 0; r < n && star_row < 0; ++r) {
        if (mark[r][k] == kStar) star_row = r;
      }
      if (star_row < 0) break;
      path.emplace_back(star_row, k);
      path.emplace_back(star_row, first_in_row(star_row, kPrime));
    }
    // Flipping each path cell turns stars into blanks and primes into stars, and then every
    // remaining prime is erased.
    for (const auto& [r, k] : path) mark[r][k] = mark[r][k] == kStar ? kNone : kStar;
    for (auto& row : mark) {
      for (Mark& m : row) m = m == kPrime ? kNone : m;
    }
  }
  Pairs pairs;
  // Reports each real row's star inside the real width, in row order, which is the order the
  // optimizer uses.
  for (int r = 0; r < height; ++r) {
    for (int k = 0; k < width; ++k) {
      if (mark[r][k] == kStar) {
        pairs.emplace_back(r, k);
        break;
      }
    }
  }
  return pairs;
}

TEST(HungarianTest, AgreesWithTheStepsAsWrittenOnTies) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> dim(1, 9);
  for (int trial = 0; trial < 2000; ++trial) {
    const int height = dim(rng);
    const int width = dim(rng);
    // Few distinct values, many of them equal to the padding's zero.
    std::uniform_int_distribution<int> value(trial % 2 == 0 ? 0 : -2, 1 + trial % 4);
    Matrix m(height, std::vector<double>(width));
    for (auto& row : m) {
      for (double& v : row) v = value(rng) * 0.25;
    }
    // Whole pair lists are compared, not totals, so both versions must break ties the same way.
    EXPECT_EQ(Solve(m, /*maximize=*/false), ReferenceMinimize(m)) << trial;
  }
}

TEST(HungarianTest, RefusesNonFiniteEntriesAndLeavesMapsAlone) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The second matrix has two infinite entries but yields one refusal, since the screen stops at
  // the first.
  for (const Matrix& m : {Matrix{{1, 2}, {3, nan}}, Matrix{{inf, inf}, {1, 2}},
                          Matrix{{1, -inf}}}) {
    for (bool maximize : {false, true}) {
      korvel::testing::LogCapture capture;
      // The maps hold a pair that a refusal must leave in place.
      absl::flat_hash_map<int, int> row_to_col = {{7, 8}};
      absl::flat_hash_map<int, int> col_to_row = {{8, 7}};
      const absl::Status status =
          maximize ? MaximizeLinearAssignment(m, &row_to_col, &col_to_row)
                   : MinimizeLinearAssignment(m, &row_to_col, &col_to_row);
      EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
      EXPECT_THAT(row_to_col, ElementsAre(std::pair(7, 8)));
      EXPECT_THAT(col_to_row, ElementsAre(std::pair(8, 7)));
      const std::vector<std::string> lines = capture.lines();
      // Exactly the screen's two ERROR lines are expected, and none from the optimizer, which is
      // never reached.
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_THAT(lines[0], HasSubstr("The provided input contains "));
      EXPECT_EQ(lines[1], "Returning before invoking the Hungarian optimizer.");
    }
  }
}

TEST(HungarianTest, RefusesOverflowAndShortRows) {
  const double big = std::numeric_limits<double>::max();
  std::vector<int> rows = {1};
  std::vector<int> cols = {1};
  // max - (-max) overflows to infinity when scores become costs, and the second check in
  // `Maximize` catches it. rows started as {1}, which shows the vectors are cleared even on
  // failure.
  EXPECT_EQ(HungarianOptimizer({{big, -big}, {0, 0}}).Maximize(&rows, &cols)
                .code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(rows, IsEmpty());
  // {3} is shorter than the first row, so the copy stops and `CheckInput` refuses the matrix; here
  // the class is called directly, with no screen.
  EXPECT_EQ(
      HungarianOptimizer({{1, 2}, {3}}).Minimize(&rows, &cols).code(),
      absl::StatusCode::kInvalidArgument);
}

TEST(HungarianTest, KeepsEntriesOfKeysTheAssignmentDoesNotMention) {
  // Row 0's old column 5 is replaced by the assignment, while key 9 stays in both maps.
  absl::flat_hash_map<int, int> row_to_col = {{0, 5}, {9, 9}};
  absl::flat_hash_map<int, int> col_to_row = {{9, 9}};
  ASSERT_TRUE(
      MinimizeLinearAssignment({{2, 1}, {1, 2}}, &row_to_col, &col_to_row)
          .ok());
  EXPECT_THAT(row_to_col, UnorderedElementsAreArray(
                              {std::pair(0, 1), std::pair(1, 0),
                               std::pair(9, 9)}));
  EXPECT_THAT(col_to_row, UnorderedElementsAreArray(
                              {std::pair(1, 0), std::pair(0, 1),
                               std::pair(9, 9)}));
}

TEST(HungarianTest, OptimizerReportsPairsInRowOrder) {
  std::vector<int> rows;
  std::vector<int> cols;
  // The 1s on the anti-diagonal form the only least assignment. Rows come out ascending, with
  // their columns alongside.
  ASSERT_TRUE(HungarianOptimizer({{9, 9, 1}, {9, 1, 9}, {1, 9, 9}})
                  .Minimize(&rows, &cols)
                  .ok());
  EXPECT_THAT(rows, ElementsAre(0, 1, 2));
  EXPECT_THAT(cols, ElementsAre(2, 1, 0));
}

}  // namespace
}  // namespace operations_research
