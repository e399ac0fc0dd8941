/*
 * Solves the assignment problem by the Munkres steps on a square matrix. The constructor copies
 * the costs into a row-major square `costs_` padded with zeros and records the largest entry.
 * `Minimize` and `Maximize` check that copy, `Maximize` first turning each score into its distance
 * below that entry. `Solve` then drives the steps through `step_` until every column holds a
 * starred zero, and the star, prime and cover vectors shared by the steps are read back by
 * `FindAssignments`. The free functions screen the raw rows, log refusals and copy the pairs into
 * two maps.
 */
#include "util/operations_research/algorithms/hungarian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace operations_research {

// `size_` is the longer side, so a 2x3 input becomes 3x3 with row 2 all zero. `path_` holds 2 *
// size_ cells, enough for at most size_ primes, one per row, and the stars between them.
HungarianOptimizer::HungarianOptimizer(
    const std::vector<std::vector<double>>& costs)
    : height_(static_cast<int>(costs.size())),
      width_(costs.empty() ? 0 : static_cast<int>(costs[0].size())),
      size_(std::max(height_, width_)),
      costs_(static_cast<size_t>(size_) * size_, 0.0),
      star_in_row_(size_, kNone),
      star_in_column_(size_, kNone),
      prime_in_row_(size_, kNone),
      row_covered_(size_, 0),
      column_covered_(size_, 0),
      path_(2 * static_cast<size_t>(size_)) {
  // `max_cost_` starts at 0 and only grows, so it is never below the padding's zero; for an
  // all-negative input it stays 0.
  for (int row = 0; row < height_; ++row) {
    if (static_cast<int>(costs[row].size()) < width_) {
      // A row shorter than the first stops the copy here, leaving the matrix partly filled;
      // `CheckInput` then refuses it before any step runs.
      ragged_ = true;
      return;
    }
    // Only the first width_ entries of a row are read, so extra entries of a longer row are
    // dropped.
    for (int col = 0; col < width_; ++col) {
      cost(row, col) = costs[row][col];
      max_cost_ = std::max(max_cost_, costs[row][col]);
    }
  }
}

absl::Status HungarianOptimizer::CheckInput() const {
  if (ragged_) {
    return absl::InvalidArgumentError(
        "Every row of the cost matrix must be as long as the first.");
  }
  // Scans only the copied cells, so a non-finite value past the first row's width is not seen
  // here; `ScreenInput` below does see it.
  for (double value : costs_) {
    if (!std::isfinite(value)) {
      return absl::InvalidArgumentError(
          absl::StrCat("The cost matrix holds the non-finite value ", value));
    }
  }
  return absl::OkStatus();
}

absl::Status HungarianOptimizer::Maximize(std::vector<int>* rows,
                                          std::vector<int>* columns) {
  rows->clear();
  columns->clear();
  if (absl::Status status = CheckInput(); !status.ok()) return status;
  // For {{-5, -1}, {-2, -8}}, max_cost_ is 0 and the costs become {{5, 1}, {2, 8}}. Their least
  // assignment, (0,1) and (1,0), is the one with the largest score. Padding cells are left at 0.
  for (int row = 0; row < height_; ++row) {
    for (int col = 0; col < width_; ++col) {
      cost(row, col) = max_cost_ - cost(row, col);
    }
  }
  // Entries of both signs near the largest doubles can overflow here.
  if (absl::Status status = CheckInput(); !status.ok()) return status;
  Solve(rows, columns);
  return absl::OkStatus();
}

absl::Status HungarianOptimizer::Minimize(std::vector<int>* rows,
                                          std::vector<int>* columns) {
  rows->clear();
  columns->clear();
  if (absl::Status status = CheckInput(); !status.ok()) return status;
  Solve(rows, columns);
  return absl::OkStatus();
}

void HungarianOptimizer::Solve(std::vector<int>* rows,
                               std::vector<int>* columns) {
  // Each step sets `step_` to the next one. The loop ends only when `CoverStarredZeroes` counts
  // size_ starred columns. For an empty matrix size_ is 0, and a count of 0 already ends it.
  step_ = Step::kReduceRows;
  while (step_ != Step::kDone) {
    switch (step_) {
      case Step::kReduceRows:
        ReduceRows();
        break;
      case Step::kStarZeroes:
        StarZeroes();
        break;
      case Step::kCoverStarredZeroes:
        CoverStarredZeroes();
        break;
      case Step::kPrimeZeroes:
        PrimeZeroes();
        break;
      case Step::kMakeAugmentingPath:
        MakeAugmentingPath();
        break;
      case Step::kAugmentPath:
        AugmentPath();
        break;
      case Step::kDone:
        break;
    }
  }
  FindAssignments(rows, columns);
}

void HungarianOptimizer::ReduceRows() {
  // Only rows are reduced; afterwards every row holds a zero and no cell is negative, which later
  // steps rely on. All-zero padding rows stay as they are.
  for (int row = 0; row < size_; ++row) {
    double min_cost = cost(row, 0);
    for (int col = 1; col < size_; ++col) {
      if (cost(row, col) < min_cost) min_cost = cost(row, col);
    }
    for (int col = 0; col < size_; ++col) cost(row, col) -= min_cost;
  }
  step_ = Step::kStarZeroes;
}

void HungarianOptimizer::StarZeroes() {
  // In a greedy first pass, each row stars its first zero in a column not yet starred.
  // `column_covered_` marks starred columns only for this pass and is cleared after it, so no row
  // or column ends up with two stars.
  for (int row = 0; row < size_; ++row) {
    for (int col = 0; col < size_; ++col) {
      if (column_covered_[col] || cost(row, col) != 0) continue;
      star_in_row_[row] = col;
      star_in_column_[col] = row;
      column_covered_[col] = 1;
      break;
    }
  }
  ClearCovers();
  step_ = Step::kCoverStarredZeroes;
}

void HungarianOptimizer::CoverStarredZeroes() {
  int covered = 0;
  // Both callers cleared the covers, so no row is covered here. size_ stars, one per column, form
  // a full assignment of zeros and end the search.
  for (int col = 0; col < size_; ++col) {
    if (star_in_column_[col] != kNone) {
      column_covered_[col] = 1;
      ++covered;
    }
  }
  step_ = covered >= size_ ? Step::kDone : Step::kPrimeZeroes;
}

void HungarianOptimizer::PrimeZeroes() {
  // A zero cached by `AugmentPath` is taken first and the cache reset, so it is used once.
  // Otherwise the scan starts at row 0.
  int row = zero_row_;
  int col = zero_col_;
  bool found = row != kNone || FindZero(0, &row, &col);
  zero_row_ = kNone;
  while (found) {
    prime_in_row_[row] = col;
    const int star_col = star_in_row_[row];
    // A prime in a row with no star starts an augmenting path.
    if (star_col == kNone) {
      path_[0] = {row, col};
      path_length_ = 1;
      step_ = Step::kMakeAugmentingPath;
      return;
    }
    // The star is now covered by its row instead of its column, which takes the prime's row out of
    // the search and puts the star's column back in.
    row_covered_[row] = 1;
    column_covered_[star_col] = 0;
    // The uncovered rows above `row` had no uncovered zero; now they can
    // have one only in the column just uncovered.
    const int primed_row = row;
    found = false;
    // Together with the `FindZero` call below, this yields the same zero as a fresh scan from row
    // 0 would.
    for (int r = 0; r < primed_row && !found; ++r) {
      if (!row_covered_[r] && cost(r, star_col) == 0) {
        row = r;
        col = star_col;
        found = true;
      }
    }
    if (!found) found = FindZero(primed_row + 1, &row, &col);
  }
  // No uncovered zero is left, so the costs must change before priming can go on.
  step_ = Step::kAugmentPath;
}

void HungarianOptimizer::MakeAugmentingPath() {
  for (;;) {
    // Each pass steps from the last prime to the star in its column, then to the prime in that
    // star's row. That row has one, since a starred column is uncovered only by priming the star's
    // row. The walk ends at a column with no star, and the path then holds one more prime than
    // stars.
    const int col = path_[path_length_ - 1].second;
    const int star_row = star_in_column_[col];
    if (star_row == kNone) break;
    path_[path_length_++] = {star_row, col};
    path_[path_length_++] = {star_row, prime_in_row_[star_row]};
  }
  // The stars of the path (odd places) lose their marks before its primes
  // (even places) take theirs, since each star shares its column with the
  // prime before it.
  for (int i = 1; i < path_length_; i += 2) {
    star_in_row_[path_[i].first] = kNone;
  }
  for (int i = 0; i < path_length_; i += 2) {
    const auto [row, col] = path_[i];
    star_in_row_[row] = col;
    star_in_column_[col] = row;
  }
  // Covers and primes belong to one search. Clearing them lets `CoverStarredZeroes` recount from
  // the stars alone, which now number one more than before.
  ClearCovers();
  std::fill(prime_in_row_.begin(), prime_in_row_.end(), kNone);
  step_ = Step::kCoverStarredZeroes;
}

void HungarianOptimizer::AugmentPath() {
  // Covered rows plus covered columns equal the number of stars, which is fewer than size_, so
  // some row and some column are uncovered. min_cost is therefore finite, and positive because no
  // uncovered cell is zero and none is negative.
  const double min_cost = FindSmallestUncovered();
  // No uncovered cell was zero, so the first to become zero is the first
  // uncovered zero.
  zero_row_ = kNone;
  for (int row = 0; row < size_; ++row) {
    double* costs = &cost(row, 0);
    // Covered row with covered column gains min_cost, uncovered row with uncovered column loses
    // it, and the other cells keep their value. Every star and prime lies in a cell of zero net
    // change, so each stays on a zero.
    if (row_covered_[row]) {
      for (int col = 0; col < size_; ++col) {
        costs[col] += min_cost;
        if (!column_covered_[col]) costs[col] -= min_cost;
      }
    } else {
      for (int col = 0; col < size_; ++col) {
        if (column_covered_[col]) continue;
        costs[col] -= min_cost;
        if (costs[col] == 0 && zero_row_ == kNone) {
          zero_row_ = row;
          zero_col_ = col;
        }
      }
    }
  }
  step_ = Step::kPrimeZeroes;
}

bool HungarianOptimizer::FindZero(int first_row, int* row, int* col) {
  for (int r = first_row; r < size_; ++r) {
    if (row_covered_[r]) continue;
    const double* costs = &cost(r, 0);
    for (int c = 0; c < size_; ++c) {
      if (costs[c] == 0 && !column_covered_[c]) {
        *row = r;
        *col = c;
        return true;
      }
    }
  }
  return false;
}

double HungarianOptimizer::FindSmallestUncovered() {
  // This start value is returned only if no cell is uncovered, which the count in `AugmentPath`
  // rules out.
  double min_cost = std::numeric_limits<double>::max();
  for (int row = 0; row < size_; ++row) {
    if (row_covered_[row]) continue;
    const double* costs = &cost(row, 0);
    for (int col = 0; col < size_; ++col) {
      if (!column_covered_[col] && costs[col] < min_cost) {
        min_cost = costs[col];
      }
    }
  }
  return min_cost;
}

void HungarianOptimizer::ClearCovers() {
  std::fill(row_covered_.begin(), row_covered_.end(), 0);
  std::fill(column_covered_.begin(), column_covered_.end(), 0);
}

void HungarianOptimizer::FindAssignments(std::vector<int>* rows,
                                         std::vector<int>* columns) {
  // Rows are walked in ascending order, so pairs come out sorted by row. Stars in a padding row or
  // column are dropped, which leaves the surplus side unassigned.
  for (int row = 0; row < height_; ++row) {
    if (star_in_row_[row] != kNone && star_in_row_[row] < width_) {
      rows->push_back(row);
      columns->push_back(star_in_row_[row]);
    }
  }
}

namespace {

// Logs and refuses a matrix holding a non-finite value.
absl::Status ScreenInput(const std::vector<std::vector<double>>& costs) {
  // Checks every entry of every row, including those past the first row's width that the optimizer
  // never reads. The first bad value stops the scan after logging two lines.
  for (const std::vector<double>& row : costs) {
    for (double value : row) {
      if (std::isfinite(value)) continue;
      LOG(ERROR) << "The provided input contains " << value << ".";
      LOG(ERROR) << "Returning before invoking the Hungarian optimizer.";
      return absl::InvalidArgumentError(
          absl::StrCat("The provided input contains ", value, "."));
    }
  }
  return absl::OkStatus();
}

absl::Status Solve(const std::vector<std::vector<double>>& costs,
                   bool maximize, absl::flat_hash_map<int, int>* row_to_column,
                   absl::flat_hash_map<int, int>* column_to_row) {
  if (absl::Status status = ScreenInput(costs); !status.ok()) return status;
  // A ragged matrix passes this screen; the optimizer refuses it, and that refusal is logged once
  // below.
  HungarianOptimizer optimizer(costs);
  std::vector<int> rows;
  std::vector<int> columns;
  absl::Status status = maximize ? optimizer.Maximize(&rows, &columns)
                                 : optimizer.Minimize(&rows, &columns);
  if (!status.ok()) {
    LOG(ERROR) << status.message();
    return status;
  }
  // Each pair is written into both maps, replacing any earlier value for the same key.
  for (size_t k = 0; k < rows.size(); ++k) {
    (*row_to_column)[rows[k]] = columns[k];
    (*column_to_row)[columns[k]] = rows[k];
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status MinimizeLinearAssignment(
    const std::vector<std::vector<double>>& costs,
    absl::flat_hash_map<int, int>* row_to_column,
    absl::flat_hash_map<int, int>* column_to_row) {
  return Solve(costs, /*maximize=*/false, row_to_column, column_to_row);
}

absl::Status MaximizeLinearAssignment(
    const std::vector<std::vector<double>>& costs,
    absl::flat_hash_map<int, int>* row_to_column,
    absl::flat_hash_map<int, int>* column_to_row) {
  return Solve(costs, /*maximize=*/true, row_to_column, column_to_row);
}

}  // namespace operations_research
