/*
 * Attaches frame hand detections to person wrists. BuildPersonToHandDistanceMatrix builds the
 * matrix. Its columns are the AMBIGUOUS_HAND detections. Its rows are the eligible left and right
 * wrist keypoints of the person detections held in the results' appearances. Each cell is the
 * pixel distance between a wrist and a hand. AssociateHandsWithPersonWrist solves a minimum-cost
 * assignment over that matrix. For each assigned pair closer than the configured limit, it copies
 * the hand, relabels it after the wrist, and appends it to the appearance of the wrist's result.
 * The matrix's vectors share row and column indices, so they are always filled together.
 */
#include "research/quillon/framework/track/hand_association.h"

#include <cmath>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "util/operations_research/algorithms/hungarian.h"

namespace quillon {
namespace {

using PersonLandmark = PersonDetection::PersonLandmark;

// One row per eligible wrist, one column per hand.
struct WristHandMatrix {
  // distances[row][col] is the distance from wrist `row` to hand `col`. Every row holds one entry
  // per hand, so the matrix is rectangular.
  std::vector<std::vector<double>> distances;
  // Index into `results` of the result whose appearance holds the row's wrist; a matched hand is
  // appended to that appearance.
  std::vector<int> row_to_result;
  // LEFT_HAND or RIGHT_HAND: the label a hand takes when it is matched to this row.
  std::vector<BodyPartType> wrist_type;
  // Read only by the match log, like hand_confidence.
  std::vector<float> wrist_confidence;
  // Index into `detections` of the hand in each column.
  std::vector<int> col_to_detection;
  std::vector<float> hand_confidence;
};

// Only hands still labelled AMBIGUOUS_HAND become columns; hands already labelled left or right
// are passed over.
bool IsHand(const Detection& detection) {
  return detection.has_body_part_detection() &&
         detection.body_part_detection().body_part_type() == AMBIGUOUS_HAND;
}

// The hand's palm wrist centre, or the centre of its box.
std::pair<double, double> HandPoint(const BodyPartDetection& hand) {
  // The first PALM_WRIST_CENTER landmark wins and any later one is ignored.
  for (const Landmark& landmark : hand.landmarks()) {
    if (landmark.type() == Landmark::PALM_WRIST_CENTER) {
      return {landmark.center().x(), landmark.center().y()};
    }
  }
  // Fallback to the box centre. For example, a box from 90 to 110 in x and 190 to 210 in y gives
  // (100, 200).
  const Rect& box = hand.bounding_box();
  return {(box.x_min() + box.x_max()) * 0.5, (box.y_min() + box.y_max()) * 0.5};
}

// Both tests are strict. With image height 480 and a bottom limit of 15, a wrist at y = 465 (gap
// exactly 15) fails and one at y = 464.9 passes. Image y grows downward. With a height of 0, every
// non-negative y fails. The float limit is widened to double before it is compared with the
// confidence.
bool CheckLandmarkEligibility(const PersonLandmark& landmark,
                              const Detection& detection,
                              const HandAssociationConfig& config,
                              PersonLandmark::LandmarkType type) {
  const float image_height =
      static_cast<float>(detection.image_params().image_height());
  return landmark.type() == type &&
         landmark.confidence() > static_cast<double>(config.min_wrist_confidence()) &&
         image_height - landmark.center().y() >
             config.min_distance_from_image_bottom();
}

// Returns one Euclidean distance per hand, in the order of `hands`, so entry k pairs with column
// k. For example, a wrist at (100, 200) and a hand at (200, 200) give 100.
std::vector<double> GetWristToHandsDistance(
    const PersonLandmark& wrist,
    const std::vector<std::pair<double, double>>& hands) {
  std::vector<double> distances;
  distances.reserve(hands.size());
  for (const auto& [x, y] : hands) {
    distances.push_back(std::hypot(static_cast<double>(wrist.center().x()) - x,
                                   static_cast<double>(wrist.center().y()) - y));
  }
  return distances;
}

// Results of any other kind, such as an unmatched track, give nullptr and so contribute no wrist.
const Appearance* ResultAppearance(const AssociatorResult& result) {
  if (result.has_association()) return &result.association().appearance();
  if (result.has_unmatched_appearance()) {
    return &result.unmatched_appearance().appearance();
  }
  return nullptr;
}

// Columns are collected first so each wrist row can carry a distance to every hand. A person with
// both wrists eligible adds two rows. An appearance holding several person detections adds rows
// from each. With no hands, rows are still added but stay empty; the caller returns early in that
// case.
WristHandMatrix BuildPersonToHandDistanceMatrix(
    const std::vector<Detection>& detections,
    const std::vector<AssociatorResult>& results,
    const HandAssociationConfig& config) {
  WristHandMatrix m;
  std::vector<std::pair<double, double>> hands;
  for (int i = 0; i < static_cast<int>(detections.size()); ++i) {
    if (!IsHand(detections[i])) continue;
    hands.push_back(HandPoint(detections[i].body_part_detection()));
    m.hand_confidence.push_back(static_cast<float>(
        detections[i].body_part_detection().detection_confidence()));
    m.col_to_detection.push_back(i);
  }
  for (int r = 0; r < static_cast<int>(results.size()); ++r) {
    const Appearance* appearance = ResultAppearance(results[r]);
    if (appearance == nullptr) continue;
    for (const Detection& detection : appearance->detections()) {
      if (!detection.has_person_detection()) continue;
      for (const PersonLandmark& landmark :
           detection.person_detection().landmarks()) {
        // Each landmark is tested as both a left and a right wrist. It has a single type, so it
        // adds at most one row.
        for (const auto& [wrist, hand] :
             {std::pair(PersonLandmark::LEFT_WRIST, LEFT_HAND),
              std::pair(PersonLandmark::RIGHT_WRIST, RIGHT_HAND)}) {
          if (!CheckLandmarkEligibility(landmark, detection, config, wrist)) {
            continue;
          }
          m.row_to_result.push_back(r);
          m.wrist_confidence.push_back(static_cast<float>(landmark.confidence()));
          m.wrist_type.push_back(hand);
          m.distances.push_back(GetWristToHandsDistance(landmark, hands));
        }
      }
    }
  }
  return m;
}

// Rows only come from results for which ResultAppearance was non-null, so this reaches the same
// appearance.
Appearance* MutableResultAppearance(AssociatorResult& result) {
  if (result.has_association()) {
    return result.mutable_association()->mutable_appearance();
  }
  return result.mutable_unmatched_appearance()->mutable_appearance();
}

}  // namespace

absl::Status AssociateHandsWithPersonWrist(
    const std::vector<Detection>& detections,
    const HandAssociationConfig& config,
    std::vector<AssociatorResult>* results) {
  // `results` is both read for wrists and appended to; null stops the process.
  CHECK(results != nullptr);
  const WristHandMatrix m =
      BuildPersonToHandDistanceMatrix(detections, *results, config);
  // With no wrist or no hand, there is nothing to assign and the results stay untouched.
  if (m.distances.empty() || m.col_to_detection.empty()) {
    return absl::OkStatus();
  }
  // The assignment is one-to-one, so a hand goes to at most one wrist. A row missing from
  // row_to_col got no hand, which happens when there are more wrists than hands.
  absl::flat_hash_map<int, int> row_to_col;
  absl::flat_hash_map<int, int> col_to_row;
  // A refused (non-finite) matrix pairs nothing.
  operations_research::MinimizeLinearAssignment(m.distances, &row_to_col,
                                                &col_to_row)
      .IgnoreError();
  for (int row = 0; row < static_cast<int>(m.distances.size()); ++row) {
    const auto it = row_to_col.find(row);
    if (it == row_to_col.end()) continue;
    const int col = it->second;
    const float distance = static_cast<float>(m.distances[row][col]);
    // Strict: a pair exactly at max_wrist_hand_distance is discarded, as is any pair with a
    // non-finite distance.
    if (distance < config.max_wrist_hand_distance()) {
      // A copy, because `detections` is const. Only the copy is relabelled; the input hand keeps
      // AMBIGUOUS_HAND.
      Detection hand = detections[m.col_to_detection[col]];
      hand.mutable_body_part_detection()->set_body_part_type(m.wrist_type[row]);
      VLOG(1) << "Wrist index " << row << " (" << m.wrist_confidence[row]
              << ") " << " matched to hand index " << col << " ("
              << m.hand_confidence[col] << ") , score=" << distance;
      *MutableResultAppearance((*results)[m.row_to_result[row]])
           ->add_detections() = std::move(hand);
    } else {
      VLOG(1) << "Wrist index " << row << " matched to hand index " << col
              << ", but got discarded because distance was " << distance;
    }
  }
  return absl::OkStatus();
}

}  // namespace quillon
