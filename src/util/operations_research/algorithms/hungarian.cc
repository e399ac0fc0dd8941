#include "util/operations_research/algorithms/hungarian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace operations_research {

HungarianOptimizer::HungarianOptimizer(
    const std::vector<std::vector<double>>& costs)
    : height_(static_cast<int>(costs.size())),
      width_(costs.empty() ? 0 : static_cast<int>(costs[0].size())),
      size_(std::max(height_, width_)),
      costs_(static_cast<size_t>(size_) * size_, 0.0),
      marks_(static_cast<size_t>(size_) * size_, Mark::kNone),
      stars_in_column_(size_, 0),
      row_covered_(size_, false),
      column_covered_(size_, false),
      path_(2 * static_cast<size_t>(size_)) {
  for (int row = 0; row < height_; ++row) {
    if (static_cast<int>(costs[row].size()) < width_) {
      ragged_ = true;
      return;
    }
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
  for (int row = 0; row < height_; ++row) {
    for (int col = 0; col < width_; ++col) {
      cost(row, col) = max_cost_ - cost(row, col);
    }
  }
  // Entries of both signs near the largest doubles can overflow here.
  if (absl::Status status = CheckInput(); !status.ok()) return status;
  return Minimize(rows, columns);
}

absl::Status HungarianOptimizer::Minimize(std::vector<int>* rows,
                                          std::vector<int>* columns) {
  rows->clear();
  columns->clear();
  if (absl::Status status = CheckInput(); !status.ok()) return status;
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
  return absl::OkStatus();
}

void HungarianOptimizer::ReduceRows() {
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
  for (int row = 0; row < size_; ++row) {
    if (row_covered_[row]) continue;
    for (int col = 0; col < size_; ++col) {
      if (column_covered_[col] || cost(row, col) != 0) continue;
      mark(row, col) = Mark::kStar;
      ++stars_in_column_[col];
      row_covered_[row] = true;
      column_covered_[col] = true;
      break;
    }
  }
  ClearCovers();
  step_ = Step::kCoverStarredZeroes;
}

void HungarianOptimizer::CoverStarredZeroes() {
  int covered = 0;
  for (int col = 0; col < size_; ++col) {
    if (stars_in_column_[col] > 0) {
      column_covered_[col] = true;
      ++covered;
    }
  }
  step_ = covered >= size_ ? Step::kDone : Step::kPrimeZeroes;
}

void HungarianOptimizer::PrimeZeroes() {
  for (;;) {
    int row;
    int col;
    if (!FindZero(&row, &col)) {
      step_ = Step::kAugmentPath;
      return;
    }
    mark(row, col) = Mark::kPrime;
    const int star_col = FindInRow(row, Mark::kStar);
    if (star_col < 0) {
      path_[0] = {row, col};
      path_length_ = 1;
      step_ = Step::kMakeAugmentingPath;
      return;
    }
    row_covered_[row] = true;
    column_covered_[star_col] = false;
  }
}

void HungarianOptimizer::MakeAugmentingPath() {
  for (;;) {
    const int col = path_[path_length_ - 1].second;
    const int star_row = FindStarInColumn(col);
    if (star_row < 0) break;
    path_[path_length_++] = {star_row, col};
    path_[path_length_++] = {star_row, FindInRow(star_row, Mark::kPrime)};
  }
  for (int i = 0; i < path_length_; ++i) {
    const auto [row, col] = path_[i];
    if (mark(row, col) == Mark::kStar) {
      mark(row, col) = Mark::kNone;
      --stars_in_column_[col];
    } else {
      mark(row, col) = Mark::kStar;
      ++stars_in_column_[col];
    }
  }
  ClearCovers();
  ClearPrimes();
  step_ = Step::kCoverStarredZeroes;
}

void HungarianOptimizer::AugmentPath() {
  const double min_cost = FindSmallestUncovered();
  for (int row = 0; row < size_; ++row) {
    for (int col = 0; col < size_; ++col) {
      if (row_covered_[row]) cost(row, col) += min_cost;
      if (!column_covered_[col]) cost(row, col) -= min_cost;
    }
  }
  step_ = Step::kPrimeZeroes;
}

bool HungarianOptimizer::FindZero(int* row, int* col) {
  for (int r = 0; r < size_; ++r) {
    if (row_covered_[r]) continue;
    for (int c = 0; c < size_; ++c) {
      if (!column_covered_[c] && cost(r, c) == 0) {
        *row = r;
        *col = c;
        return true;
      }
    }
  }
  return false;
}

double HungarianOptimizer::FindSmallestUncovered() {
  double min_cost = std::numeric_limits<double>::max();
  for (int row = 0; row < size_; ++row) {
    if (row_covered_[row]) continue;
    for (int col = 0; col < size_; ++col) {
      if (!column_covered_[col] && cost(row, col) < min_cost) {
        min_cost = cost(row, col);
      }
    }
  }
  return min_cost;
}

int HungarianOptimizer::FindInRow(int row, Mark m) {
  for (int col = 0; col < size_; ++col) {
    if (mark(row, col) == m) return col;
  }
  return -1;
}

int HungarianOptimizer::FindStarInColumn(int col) {
  if (stars_in_column_[col] <= 0) return -1;
  for (int row = 0; row < size_; ++row) {
    if (mark(row, col) == Mark::kStar) return row;
  }
  return -1;
}

void HungarianOptimizer::ClearCovers() {
  std::fill(row_covered_.begin(), row_covered_.end(), false);
  std::fill(column_covered_.begin(), column_covered_.end(), false);
}

void HungarianOptimizer::ClearPrimes() {
  for (Mark& m : marks_) {
    if (m == Mark::kPrime) m = Mark::kNone;
  }
}

void HungarianOptimizer::FindAssignments(std::vector<int>* rows,
                                         std::vector<int>* columns) {
  for (int row = 0; row < height_; ++row) {
    for (int col = 0; col < width_; ++col) {
      if (mark(row, col) == Mark::kStar) {
        rows->push_back(row);
        columns->push_back(col);
        break;
      }
    }
  }
}

namespace {

// Logs and refuses a matrix holding a non-finite value.
absl::Status ScreenInput(const std::vector<std::vector<double>>& costs) {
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
  HungarianOptimizer optimizer(costs);
  std::vector<int> rows;
  std::vector<int> columns;
  absl::Status status = maximize ? optimizer.Maximize(&rows, &columns)
                                 : optimizer.Minimize(&rows, &columns);
  if (!status.ok()) {
    LOG(ERROR) << status.message();
    return status;
  }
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
