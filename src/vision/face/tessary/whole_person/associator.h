// Generic base of pairwise associators: scores every row item (a face)
// against every column item (a person), drops scores below a threshold and
// picks one-to-one links. A link is described by its link number k: row i and
// column j of link k both hold k, and the score list holds the link's score
// at position k; -1 means not linked. Stateless apart from what subclasses
// hold; safe to use from several threads.
#ifndef VISION_FACE_TESSARY_WHOLE_PERSON_ASSOCIATOR_H_
#define VISION_FACE_TESSARY_WHOLE_PERSON_ASSOCIATOR_H_

#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "util/operations_research/algorithms/hungarian.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"
#include "vision/face/tessary/whole_person/association_config.pb.h"
#include "vision/face/tessary/whole_person/association_util.h"

namespace vision_face_tessary::whole_person {

template <typename Row, typename Col>
class Associator {
 public:
  // Scores below `threshold` make no link; `mode` chooses how links are
  // picked.
  Associator(double threshold, AssociationMode mode)
      : threshold_(threshold), mode_(mode) {}
  virtual ~Associator() = default;

  // Fills one link per row and per column and one score per link.
  virtual absl::Status Associate(const std::vector<Row>& rows,
                                 const std::vector<Col>& cols,
                                 std::vector<int>* row_links,
                                 std::vector<int>* col_links,
                                 std::vector<double>* scores) const {
    std::vector<const Row*> row_items;
    row_items.reserve(rows.size());
    for (const Row& row : rows) row_items.push_back(&row);
    std::vector<const Col*> col_items;
    col_items.reserve(cols.size());
    for (const Col& col : cols) col_items.push_back(&col);
    return AssociateItems(row_items, col_items, row_links, col_links, scores);
  }

  // `Associate` on rows and columns held elsewhere, so that none is copied;
  // no pointer may be null.
  absl::Status AssociateItems(const std::vector<const Row*>& rows,
                              const std::vector<const Col*>& cols,
                              std::vector<int>* row_links,
                              std::vector<int>* col_links,
                              std::vector<double>* scores) const {
    row_links->assign(rows.size(), -1);
    col_links->assign(cols.size(), -1);
    scores->clear();
    if (rows.empty() || cols.empty()) return absl::OkStatus();
    std::vector<std::vector<double>> matrix(rows.size(),
                                            std::vector<double>(cols.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t j = 0; j < cols.size(); ++j) {
        matrix[i][j] = ComputeAssociation(*rows[i], *cols[j]);
      }
    }
    RETURN_IF_ERROR(ApplyThreshold(threshold_, &matrix));
    switch (mode_) {
      case LINK_HUNGARIAN:
        return AssignIndexesHungarian(matrix, row_links, col_links, scores);
      case LINK_ONLY_NONCONFLICTING:
        return AssignIndexesUnique(matrix, row_links, col_links, scores);
    }
    return ::util::InvalidArgumentErrorBuilder(KV_LOC).LogError()
           << "Unknown normalization mode.";
  }

  // The score of one pair; higher is a better link.
  virtual double ComputeAssociation(const Row& row, const Col& col) const = 0;

  // Every entry below `threshold` becomes 0.
  static absl::Status ApplyThreshold(
      double threshold, std::vector<std::vector<double>>* associations) {
    RET_CHECK(associations != nullptr) << "associations must not be null";
    for (std::vector<double>& row : *associations) {
      for (double& entry : row) {
        if (entry < threshold) entry = 0;
      }
    }
    return absl::OkStatus();
  }

  // Links of the largest total score; zero entries make no link.
  static absl::Status AssignIndexesHungarian(
      const std::vector<std::vector<double>>& associations,
      std::vector<int>* indexes_per_row, std::vector<int>* indexes_per_col,
      std::vector<double>* match_scores) {
    RETURN_IF_ERROR(CheckArguments(associations, indexes_per_row,
                                   indexes_per_col, match_scores));
    absl::flat_hash_map<int, int> row_to_col;
    absl::flat_hash_map<int, int> col_to_row;
    // A refused (non-finite) matrix links nothing.
    operations_research::MaximizeLinearAssignment(associations, &row_to_col,
                                                  &col_to_row)
        .IgnoreError();
    int link = 0;
    for (int i = 0; i < static_cast<int>(associations.size()); ++i) {
      const auto it = row_to_col.find(i);
      if (it == row_to_col.end() || associations[i][it->second] < kMinScore) {
        continue;
      }
      (*indexes_per_row)[i] = link;
      (*indexes_per_col)[it->second] = link;
      match_scores->push_back(associations[i][it->second]);
      ++link;
    }
    return absl::OkStatus();
  }

  // Links only rows and columns that have a single candidate, each other.
  static absl::Status AssignIndexesUnique(
      const std::vector<std::vector<double>>& associations,
      std::vector<int>* indexes_per_row, std::vector<int>* indexes_per_col,
      std::vector<double>* match_scores) {
    RETURN_IF_ERROR(CheckArguments(associations, indexes_per_row,
                                   indexes_per_col, match_scores));
    std::vector<int> per_row;
    std::vector<int> per_col;
    RETURN_IF_ERROR(util::CountAssociations(associations, 0, &per_row, &per_col));
    int link = 0;
    for (size_t i = 0; i < associations.size(); ++i) {
      for (size_t j = 0; j < per_col.size(); ++j) {
        if (associations[i][j] >= kMinScore && per_row[i] == 1 &&
            per_col[j] == 1) {
          (*indexes_per_row)[i] = link;
          (*indexes_per_col)[j] = link;
          match_scores->push_back(associations[i][j]);
          ++link;
        }
      }
    }
    return absl::OkStatus();
  }

 private:
  static constexpr double kMinScore = 1e-7;

  const double threshold_;
  const AssociationMode mode_;

  // Checks the outputs and the matrix, clears the scores and unlinks all.
  static absl::Status CheckArguments(
      const std::vector<std::vector<double>>& associations,
      std::vector<int>* indexes_per_row, std::vector<int>* indexes_per_col,
      std::vector<double>* match_scores) {
    RET_CHECK(indexes_per_row != nullptr) << "indexes_per_row must not be null";
    RET_CHECK(indexes_per_col != nullptr) << "indexes_per_col must not be null";
    RET_CHECK(match_scores != nullptr) << "match_scores must not be null";
    RET_CHECK(!associations.empty() && !associations[0].empty())
        << "the associations matrix has no elements";
    match_scores->clear();
    indexes_per_row->assign(associations.size(), -1);
    indexes_per_col->assign(associations[0].size(), -1);
    return absl::OkStatus();
  }
};

}  // namespace vision_face_tessary::whole_person

#endif  // VISION_FACE_TESSARY_WHOLE_PERSON_ASSOCIATOR_H_
