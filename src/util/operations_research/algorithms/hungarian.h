// Optimal one-to-one assignment between the rows and the columns of a
// rectangular cost or score matrix, by the Hungarian method (Munkres) on a
// square matrix padded with zeros. Pure computation: every call builds and
// discards its own state, so calls on different threads are independent.
#ifndef UTIL_OPERATIONS_RESEARCH_ALGORITHMS_HUNGARIAN_H_
#define UTIL_OPERATIONS_RESEARCH_ALGORITHMS_HUNGARIAN_H_

#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"

namespace operations_research {

// One problem. The width is the length of the first row; longer rows are read
// only up to it. Rows shorter than the first and non-finite entries are
// refused by `Minimize` and `Maximize` (the search could not end on them).
class HungarianOptimizer {
 public:
  explicit HungarianOptimizer(const std::vector<std::vector<double>>& costs);

  // The assignment of least (`Minimize`) or largest (`Maximize`) total, as
  // parallel vectors: pair k is (rows[k], columns[k]), rows ascending. Rows or
  // columns left over by a rectangular matrix get no pair. Both vectors are
  // cleared first. INVALID_ARGUMENT for a refused input (vectors left empty).
  absl::Status Minimize(std::vector<int>* rows, std::vector<int>* columns);
  absl::Status Maximize(std::vector<int>* rows, std::vector<int>* columns);

 private:
  enum class Step {
    kDone,
    kReduceRows,
    kStarZeroes,
    kCoverStarredZeroes,
    kPrimeZeroes,
    kMakeAugmentingPath,
    kAugmentPath,
  };

  double& cost(int row, int col) { return costs_[row * size_ + col]; }

  absl::Status CheckInput() const;
  // Runs the steps on a checked input and appends the pairs.
  void Solve(std::vector<int>* rows, std::vector<int>* columns);
  void ReduceRows();
  void StarZeroes();
  void CoverStarredZeroes();
  void PrimeZeroes();
  void MakeAugmentingPath();
  void AugmentPath();

  // The first uncovered zero in row-major order from `first_row` on, or
  // false.
  bool FindZero(int first_row, int* row, int* col);
  double FindSmallestUncovered();
  void ClearCovers();
  void FindAssignments(std::vector<int>* rows, std::vector<int>* columns);

  static constexpr int kNone = -1;

  int height_ = 0;
  int width_ = 0;
  int size_ = 0;
  bool ragged_ = false;
  double max_cost_ = 0;
  std::vector<double> costs_;  // size_ x size_, row-major
  // Starred zeros are independent, at most one per row and per column, and
  // a row holds at most one prime (a primed row with a star is covered at
  // once, and the primes go with the covers): the marks are kept per line,
  // as a column of each row and a row of each column, kNone when unmarked.
  std::vector<int> star_in_row_;
  std::vector<int> star_in_column_;
  std::vector<int> prime_in_row_;
  std::vector<char> row_covered_;
  std::vector<char> column_covered_;
  std::vector<std::pair<int, int>> path_;  // (row, column)
  int path_length_ = 0;
  // The first uncovered zero that `AugmentPath` made, or kNone.
  int zero_row_ = kNone;
  int zero_col_ = kNone;
  Step step_ = Step::kDone;
};

// Fill `row_to_column` and `column_to_row` with the assignment of least
// (largest) total cost. The maps are not cleared: entries of keys the
// assignment does not mention stay. A non-finite entry (or a row shorter than
// the first) is logged at ERROR and refused with INVALID_ARGUMENT, leaving the
// maps untouched.
absl::Status MinimizeLinearAssignment(
    const std::vector<std::vector<double>>& costs,
    absl::flat_hash_map<int, int>* row_to_column,
    absl::flat_hash_map<int, int>* column_to_row);
absl::Status MaximizeLinearAssignment(
    const std::vector<std::vector<double>>& costs,
    absl::flat_hash_map<int, int>* row_to_column,
    absl::flat_hash_map<int, int>* column_to_row);

}  // namespace operations_research

#endif  // UTIL_OPERATIONS_RESEARCH_ALGORITHMS_HUNGARIAN_H_
