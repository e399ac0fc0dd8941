/*
 * Builds and keeps a time-indexed random field of appearance nodes, then reads tracking results
 * out of it. GrowCrfStructure adds one node per appearance of a frame, links every pair within the
 * frame, and links each new node to nearby nodes of recent earlier frames. UpdateUnaryPotentials
 * scores each node against the object collection's entries. SetPairwisePotentials sizes its tables
 * from those unary potentials, so unary potentials must be set for a frame before its pairwise
 * ones. After belief propagation, AssociateNodes groups a frame's nodes, and AssignTrackIds relies
 * on those group lists to carry track ids forward. ComputeSpeeds smooths velocities, and the
 * selection methods choose nodes to embed, to update exemplars or to open new discovered entries.
 * All of these share the graph_ member.
 */
#include "research/quillon/framework/track/crf/crf_operator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "research/quillon/framework/identify/common_parameters.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/track/appearance_utils.h"
#include "research/quillon/framework/track/crf/identity_utils.h"
#include "research/quillon/framework/track/crf/inference_utils.h"
#include "research/quillon/framework/track/crf/message_utils.h"
#include "research/quillon/framework/track/crf/node_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "research/quillon/util/detection_utils.h"
#include "research/quillon/util/math_utils.h"
#include "util/operations_research/algorithms/hungarian.h"
#include "util/task/status_macros.h"
#include "vision/face/tessary/whole_person/association_config.pb.h"
#include "vision/face/tessary/whole_person/detection_conversions.h"
#include "vision/face/tessary/whole_person/person_face_overlap_associator.h"

namespace quillon {
namespace {

namespace whole_person = vision_face_tessary::whole_person;

// Copies the configured field names once. Only the two thumbnail names have any effect, because
// EraseThumbnailFieldsFromAppearance ignores every other name.
std::vector<std::string> FieldsToErase(const CrfOperatorConfig& config) {
  const auto& names = config.proto_cleaner_config().fields_to_erase().names();
  return std::vector<std::string>(names.begin(), names.end());
}

// Seconds from `earlier` to `later`.
double SecondsBetween(int64_t earlier, int64_t later) {
  // The difference is divided by 1e6, so timestamps are read as microseconds: stamps 1,500,000
  // apart give 1.5 seconds. The result is negative when `later` precedes `earlier`.
  return static_cast<double>(later - earlier) / 1e6;
}

// log(p) with p clamped to [smallest normal, 1 - smallest normal] (the upper
// bound rounds to 1): never below about -708.4, never above 0.
float ClampedLog(double p) {
  // Clamping keeps potentials finite. A matching or association probability of exactly 0 would
  // otherwise give -inf, and that value would spread through every message computed from it.
  return std::log(std::max(std::min(p, 1 - GetSmallNumber()), GetSmallNumber()));
}

// The new message carries only its endpoints. SetPairwisePotentials later fills in its score, flag
// and potential table.
CrfMessage MessageBetween(const std::string& from, const std::string& to) {
  CrfMessage message;
  message.set_node_from_id(from);
  message.set_node_to_id(to);
  return message;
}

// The face's embedding confidence of `type`; false when it has none or it is
// not a number at least 0.
bool ReadEmbeddingConfidence(const Detection& face,
                             EmbeddingConfidence::ConfidenceSourceType type,
                             double* confidence) {
  // A NaN confidence fails the comparison and is treated as absent. This keeps the std::pow in
  // UpdateUnaryPotentials from ever seeing a negative or NaN base.
  return GetEmbeddingConfidence(face, type, confidence) && *confidence >= 0;
}

// Speeds are in box-coordinate units per second, as CarrySpeeds derives them from centre
// displacement over the gap.
void SetSpeed(double x, double y, Detection* detection) {
  detection->mutable_speed()->set_x(x);
  detection->mutable_speed()->set_y(y);
}

// An exact zero is what ComputeSpeeds leaves on a detection that got no speed from an earlier
// frame. GiveStillDetectionsGroupSpeed later fills such detections in.
bool IsStill(const Detection& detection) {
  return detection.speed().x() == 0 && detection.speed().y() == 0;
}

// The face-to-person attachment by overlap: a face belongs to a person whose
// box holds it, the more the higher up it lies.
class FaceInPerson {
 public:
  // The attachment score of the face in the person's box, or -1 below the
  // attachment threshold.
  double Score(const Detection& person, const Detection& face) const {
    // The attachment reads only the boxes.
    whole_person::PersonBoxInfo person_box;
    *person_box.mutable_bounding_box() =
        QuillonRectToTessaryRect(person.person_detection().bounding_box());
    // Only the face box is copied. The overlap associator is given geometry and nothing else.
    whole_person::FaceBoxInfo face_box;
    *face_box.mutable_bounding_box() =
        QuillonRectToTessaryRect(face.face_detection().bounding_box());
    // The face box goes first and the person box second.
    const double score = attachment_.ComputeAssociation(face_box, person_box);
    // Scores below the threshold become -1. AssociateAppearancesIntraFrame joins a pair only when
    // its score is above 0, so these pairs are never joined.
    return score >= config_.association_threshold() ? score : -1.0;
  }

 private:
  // Default-constructed, so the threshold and every other setting take the config's default
  // values.
  const whole_person::AssociationConfig config_;
  // Declared after config_, so it is constructed from an already-built config. Members are
  // initialized in declaration order, so swapping the two lines would hand it an unconstructed
  // config.
  const whole_person::PersonFaceOverlapAssociator attachment_{config_};
};

// Lists every other member of `group` in each member's associated ids.
void ListEachOther(const std::vector<CrfNode*>& group) {
  // Appends without clearing. A group of n nodes gives each member n-1 new ids, on top of the self
  // id that AssociateNodes puts there first.
  for (CrfNode* node : group) {
    for (const CrfNode* other : group) {
      if (other != node) node->add_associated_node_ids(other->node_id());
    }
  }
}

// The belief at the node's MAP state; INTERNAL when there is none.
absl::StatusOr<double> MapBelief(const CrfNode& node) {
  // Guards the indexed read. A state outside the beliefs returns an INTERNAL error instead of
  // reading out of range.
  RET_CHECK(node.map_state() >= 0 && node.map_state() < node.beliefs_size())
      << "(node " << node.node_id() << ")";
  return node.beliefs(node.map_state());
}

// The MAP state of the excluded member with the largest margin over its
// second-best state; GetUnknownState() when no member qualifies.
absl::StatusOr<int> MostCertainExcludedState(
    const std::vector<CrfNode*>& group, const ObjectCollection& collection) {
  // With no qualifying member the unknown state is returned, and AssociateNodes then leaves the
  // group unchanged.
  int state = GetUnknownState();
  // Starts at -1, so a first member whose two best beliefs are equal (margin 0) is still chosen.
  double best_margin = -1.0;
  for (const CrfNode* node : group) {
    // Only excluded members with a decided state can supply the state. Other members only receive
    // it in AssociateNodes.
    if (!node->is_excluded() || !node->has_map_state()) continue;
    int second_state = 0;
    double second_belief = 0;
    RETURN_IF_ERROR(
        GetSecondMap(*node, collection, &second_state, &second_belief));
    ASSIGN_OR_RETURN(const double belief, MapBelief(*node));
    // The relative margin compares members. Beliefs 0.8 and 0.2 give 0.75; beliefs 0.5 and 0.4
    // give 0.2, so the first member wins.
    const double margin = 1 - second_belief / belief;
    // The strict comparison keeps the earliest member when margins tie.
    if (margin > best_margin) {
      best_margin = margin;
      state = node->map_state();
    }
  }
  return state;
}

// Speeds of `current`'s detections from the same-kind detections of
// `earlier`, `gap` seconds before it.
absl::Status CarrySpeeds(const CrfNode& earlier, double gap, double rate,
                         CrfNode* current) {
  // Records the detection kinds that got a measured, smoothed speed. The second loop only copies
  // earlier speeds for kinds missing from this set.
  absl::flat_hash_set<Detection::DetectionCase> updated;
  // A displacement is measured only when both frames are trustworthy. Otherwise the earlier speeds
  // are carried over unchanged.
  if (current->is_trustworthy() && earlier.is_trustworthy()) {
    for (Detection& detection :
         *current->mutable_appearance()->mutable_detections()) {
      for (const Detection& before : earlier.appearance().detections()) {
        // Only detections of the same kind are paired. When the earlier node has several of one
        // kind, each match overwrites the speed in turn, so the last match wins.
        if (before.detection_case() != detection.detection_case()) continue;
        ASSIGN_OR_RETURN(const Rect now_box,
                         GetBoundingBoxFromDetection(detection));
        ASSIGN_OR_RETURN(const Rect before_box,
                         GetBoundingBoxFromDetection(before));
        // Uses the displacement of box centres. A centre at x 110 now and 100 before, with a 0.5
        // second gap, measures 20 per second.
        const double dx = (now_box.x_min() + now_box.x_max()) / 2.0 -
                          (before_box.x_min() + before_box.x_max()) / 2.0;
        const double dy = (now_box.y_min() + now_box.y_max()) / 2.0 -
                          (before_box.y_min() + before_box.y_max()) / 2.0;
        // Applies exponential smoothing. With rate 0.3, earlier speed 10 and a measured 20, the
        // new speed is 10*0.7 + 0.3*20 = 13.
        SetSpeed(before.speed().x() * (1 - rate) + rate * dx / gap,
                 before.speed().y() * (1 - rate) + rate * dy / gap, &detection);
        updated.insert(detection.detection_case());
      }
    }
  }
  for (Detection& detection :
       *current->mutable_appearance()->mutable_detections()) {
    if (updated.contains(detection.detection_case())) continue;
    // Falls back to the first earlier detection of the same kind. An untrustworthy pair then keeps
    // the earlier velocity instead of the zero ComputeSpeeds set.
    const Detection* before = GetFirstDetectionOfType(
        earlier.appearance(), detection.detection_case());
    if (before != nullptr) {
      SetSpeed(before->speed().x(), before->speed().y(), &detection);
    }
  }
  return absl::OkStatus();
}

// Gives the still detections of `node` the mean speed of the moving
// detections of the other members of its group.
absl::Status GiveStillDetectionsGroupSpeed(const CrfGraph& graph,
                                           CrfNode* node) {
  double sum_x = 0;
  double sum_y = 0;
  int moving = 0;
  // Reads associated_node_ids, so the result follows whatever grouping AssociateNodes last wrote.
  for (const std::string& id : node->associated_node_ids()) {
    if (id == node->node_id()) continue;
    const CrfNode* member = graph.FindNode(id);
    RET_CHECK(member != nullptr) << "(associated node " << id << ")";
    for (const Detection& detection : member->appearance().detections()) {
      if (IsStill(detection)) continue;
      sum_x += detection.speed().x();
      sum_y += detection.speed().y();
      ++moving;
    }
  }
  // With no moving member nothing changes, and the division below never runs with a zero count.
  if (moving == 0) return absl::OkStatus();
  for (Detection& detection :
       *node->mutable_appearance()->mutable_detections()) {
    // Only still detections are overwritten; moving ones keep their own speed. ComputeSpeeds calls
    // this node by node, so a member filled earlier in the pass counts as moving for the members
    // handled after it.
    if (IsStill(detection)) {
      SetSpeed(sum_x / moving, sum_y / moving, &detection);
    }
  }
  return absl::OkStatus();
}

// The node and the other nodes listed as associated with it, the node
// first. INTERNAL for a listed node that is not in `graph`.
absl::StatusOr<std::vector<CrfNode*>> GroupOf(const CrfNode& node,
                                              CrfGraph& graph) {
  // Looked up again by id to get a mutable pointer into the graph. A node passed in from outside
  // the graph fails here.
  std::vector<CrfNode*> group = {graph.FindNodeMutable(node.node_id())};
  RET_CHECK(group[0] != nullptr) << "(node " << node.node_id() << ")";
  for (const std::string& id : node.associated_node_ids()) {
    // Skips the node's own id, which GrowCrfStructure and AssociateNodes list first, so the node
    // is not returned twice.
    if (id == node.node_id()) continue;
    CrfNode* member = graph.FindNodeMutable(id);
    RET_CHECK(member != nullptr) << "(associated node " << id << ")";
    group.push_back(member);
  }
  return group;
}

// A single unidentified member keeps the whole group off every track in AssignTrackIds.
bool AnyUnidentified(const std::vector<CrfNode*>& group) {
  return std::any_of(group.begin(), group.end(), [](const CrfNode* node) {
    return IsNodeUnidentified(*node);
  });
}

// Every member of a group receives the same track id, so group members always share one track.
void SetTrackId(int track_id, const std::vector<CrfNode*>& group) {
  for (CrfNode* node : group) {
    node->mutable_appearance()->set_associated_track_id(track_id);
  }
}

// The object id at the node's MAP state; null when it has none.
const std::string* IdentityOf(const CrfNode& node) {
  // Indexes object_ids rather than beliefs. A node whose object ids were never filled, or whose
  // state is negative, gives null.
  if (node.map_state() < 0 || node.map_state() >= node.object_ids_size()) {
    return nullptr;
  }
  return &node.object_ids(node.map_state());
}

// The track of the group of `earlier_node`, GetDummyTrackId() when its
// members are unidentified; its members are added to `met`. INTERNAL when
// the members disagree.
absl::StatusOr<int> EarlierGroupTrack(const CrfNode& earlier_node,
                                      CrfGraph& graph,
                                      absl::flat_hash_set<std::string>* met) {
  ASSIGN_OR_RETURN(const std::vector<CrfNode*> group,
                   GroupOf(earlier_node, graph));
  // Stays the dummy track for an all-unidentified group.
  int track_id = GetDummyTrackId();
  bool is_unidentified = false;
  bool first_node = true;
  // The checks below require a group to be uniform in one of two ways. Either every member is
  // unidentified and on the dummy track, or every member is identified and shares one real track.
  for (const CrfNode* associated_node : group) {
    // Every member is recorded, so FindLinkCandidates does not score the same earlier group again
    // when it reaches another member.
    met->insert(associated_node->node_id());
    if (IsNodeUnidentified(*associated_node)) {
      RET_CHECK(associated_node->appearance().associated_track_id() ==
                GetDummyTrackId());
      // An unidentified member is accepted only as the first member, or after members that were
      // all unidentified.
      RET_CHECK(first_node || is_unidentified);
      is_unidentified = true;
    } else {
      // Once the group is known to be unidentified, an identified member is a contradiction and
      // returns INTERNAL.
      RET_CHECK(!is_unidentified);
      RET_CHECK(associated_node->appearance().associated_track_id() !=
                GetDummyTrackId());
      if (first_node) {
        // The first identified member fixes the track that every later member must match.
        track_id = associated_node->appearance().associated_track_id();
      }
      RET_CHECK(associated_node->appearance().associated_track_id() ==
                track_id);
    }
    first_node = false;
  }
  return track_id;
}

}  // namespace

absl::StatusOr<std::unique_ptr<CrfOperator>> CrfOperator::Create(
    const CrfOperatorConfig& config, bool online) {
  const double neutral = config.downweight_neutral_embedding_confidence();
  // Written as a negated range test so that NaN is rejected too. Bounds strictly inside (0, 1)
  // keep log(neutral), the divisor of the weight exponent in UpdateUnaryPotentials, finite and
  // nonzero.
  if (!(neutral > 0 && neutral < 1)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "downweight_neutral_embedding_confidence must lie in (0, 1), got ",
        neutral));
  }
  // Bad collection-matching parameters fail here, when the operator is created, rather than on the
  // first frame that runs ObjectCollectionMatching.
  RETURN_IF_ERROR(ValidateCollectionMatching(
      config.collection_matching_config().neutral_exemplar_similarity(),
      config.collection_matching_config().similarity_increase_limit()));
  ASSIGN_OR_RETURN(
      std::unique_ptr<AppearanceAssociator> associator,
      AppearanceAssociator::Create(config.appearance_associator_config()));
  // Reached only after every check has passed, so an operator built here always holds a config
  // that passed these checks.
  return std::unique_ptr<CrfOperator>(
      new CrfOperator(config, online, std::move(associator)));
}

// fields_to_erase_ is computed once here and reused by every appearance output and by
// StripGraphToBarebones.
CrfOperator::CrfOperator(
    const CrfOperatorConfig& config, bool online,
    std::unique_ptr<AppearanceAssociator> appearance_associator)
    : config_(config),
      online_(online),
      appearance_associator_(std::move(appearance_associator)),
      fields_to_erase_(FieldsToErase(config)) {}

absl::Status CrfOperator::GrowCrfStructure(
    const std::vector<Appearance>& appearances, int64_t timestamp,
    const ObjectCollection& collection) {
  // Same as the overload below, with no node marked as creating an entry.
  return GrowCrfStructure(
      appearances, std::vector<int>(appearances.size(), GetUnknownIndex()),
      timestamp, collection);
}

absl::Status CrfOperator::GrowCrfStructure(
    const std::vector<Appearance>& appearances,
    const std::vector<int>& created_entry_ids, int64_t timestamp,
    const ObjectCollection& collection) {
  // There must be exactly one created-entry id for each appearance.
  RET_CHECK(appearances.size() == created_entry_ids.size());
  // A timestamp can be grown only once; growing a frame that already has nodes returns INTERNAL.
  RET_CHECK(graph_.NumNodesAtTimestamp(timestamp) == 0);
  if (online_) {
    // In online mode old frames are dropped before new nodes are added, which bounds the graph's
    // size.
    RETURN_IF_ERROR(PruneOldFrames(timestamp));
  }
  // An empty frame is still recorded as a timestamp with no nodes or edges.
  if (appearances.empty()) return graph_.AddEmptyTimestamp(timestamp);

  std::vector<std::string> ids;
  for (size_t i = 0; i < appearances.size(); ++i) {
    // The graph chooses the node id. It is copied into the node so the proto carries its own key.
    ASSIGN_OR_RETURN(std::string id, graph_.AddNode(timestamp, CrfNode()));
    CrfNode* node = graph_.FindNodeMutable(id);
    node->set_node_id(id);
    *node->mutable_appearance() = appearances[i];
    // GetUnknownIndex means no entry. Any other value later pins the node's unary potential to
    // that entry.
    if (created_entry_ids[i] != GetUnknownIndex()) {
      node->set_created_entry_id(created_entry_ids[i]);
    }
    // Every node lists itself among its associates. GroupOf, ListEachOther callers and the
    // selection code skip or expect this self entry.
    node->add_associated_node_ids(id);
    ids.push_back(std::move(id));
  }
  // Every pair in the frame is linked both ways, so n appearances give n(n-1) directed edges;
  // three appearances give six.
  for (size_t i = 0; i < ids.size(); ++i) {
    for (size_t j = i + 1; j < ids.size(); ++j) {
      RETURN_IF_ERROR(Link(ids[i], ids[j]));
    }
  }
  // Temporal edges are added last, after the frame's own nodes are complete.
  return ConnectToEarlierFrames(timestamp, collection);
}

absl::Status CrfOperator::Link(const std::string& a, const std::string& b) {
  // A link is two directed edges, each with its own message. SetPairwisePotentials fills both from
  // one side, so the reverse edge must exist.
  RETURN_IF_ERROR(graph_.AddEdge(a, b, MessageBetween(a, b)).status());
  RETURN_IF_ERROR(graph_.AddEdge(b, a, MessageBetween(b, a)).status());
  return absl::OkStatus();
}

absl::Status CrfOperator::PruneOldFrames(int64_t now) {
  // The horizon is the longer of the link gap and three history lengths. With a 2 second gap and a
  // 1 second history, frames more than 3 seconds old are erased.
  const double horizon = std::max(config_.max_temporal_gap_secs(),
                                  3 * config_.history_length_secs());
  // Erases from the earliest frame until one lies inside the horizon. An earliest timestamp of -1
  // means the graph is empty and stops the loop.
  for (int64_t earliest = graph_.EarliestTimestamp();
       earliest != -1 && SecondsBetween(earliest, now) > horizon;
       earliest = graph_.EarliestTimestamp()) {
    RETURN_IF_ERROR(graph_.EraseTimestamp(earliest));
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::ConnectToEarlierFrames(
    int64_t timestamp, const ObjectCollection& collection) {
  // Caps the edges from one new node to earlier nodes of one MAP state at twice the propagation's
  // per-state message limit. A limit of 5 allows 10 such earlier nodes.
  const int cap =
      2 * config_.belief_propagation_config().max_num_messages_per_state();
  // Normalized detection distance beyond which two nodes are not linked.
  const double cutoff = config_.detection_normalized_distance_cutoff();
  const std::vector<std::string> new_ids =
      graph_.GetNodeIdsAtTimestamp(timestamp);
  // Per new node, edges made so far to earlier nodes of each MAP state.
  std::vector<absl::flat_hash_map<int, int>> edges_per_state(new_ids.size());
  // Walks back one frame at a time, newest first, so the per-state cap fills with nodes from the
  // nearest frames.
  for (int64_t earlier_t = graph_.LatestTimestampEarlierThan(timestamp);
       earlier_t != -1;
       earlier_t = graph_.LatestTimestampEarlierThan(earlier_t)) {
    const double gap = SecondsBetween(earlier_t, timestamp);
    // Stops at the first frame beyond either limit, since every older frame is further away still.
    if (gap > config_.max_temporal_gap_secs() ||
        gap > config_.history_length_secs()) {
      break;
    }
    const std::vector<std::string> earlier_ids =
        graph_.GetNodeIdsAtTimestamp(earlier_t);
    for (size_t c = 0; c < new_ids.size(); ++c) {
      const CrfNode& current = *graph_.FindNode(new_ids[c]);
      for (const std::string& earlier_id : earlier_ids) {
        const CrfNode& earlier = *graph_.FindNode(earlier_id);
        // Excluded earlier nodes never receive temporal edges.
        if (earlier.is_excluded()) continue;
        const int state = earlier.map_state();
        // Earlier nodes without a decided state are linked on distance alone and count toward no
        // cap.
        if (earlier.has_map_state()) {
          // The code treats the state of the last object id as unidentified. Nodes in that state
          // are not linked forward.
          const bool unidentified = state + 1 == earlier.object_ids_size();
          // An entry replaced after the earlier frame no longer stands for the same object, so
          // earlier nodes holding it are not linked.
          const bool replaced =
              state >= 0 && state < collection.entries_size() &&
              collection.entries(state).last_replaced_timestamp() > earlier_t;
          auto count = edges_per_state[c].find(state);
          if (unidentified || replaced ||
              (count != edges_per_state[c].end() && count->second >= cap)) {
            continue;
          }
        }
        // Compares only detections of the same kind (any_kind false), unlike the pairwise scoring
        // in SetPairwisePotentials, which accepts any kind.
        if (!AreNodesCloseBy(current, earlier, cutoff,
                             /*use_minimum_baseline=*/true,
                             /*any_kind=*/false)) {
          continue;
        }
        RETURN_IF_ERROR(Link(new_ids[c], earlier_id));
        // Only nodes with a decided state count toward their state's cap.
        if (earlier.has_map_state()) ++edges_per_state[c][state];
      }
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::vector<int>> CrfOperator::AssociateAppearancesIntraFrame(
    const std::vector<const Appearance*>& appearances) const {
  // Holds indices into `appearances`, separated by the type of each appearance's first detection.
  std::vector<int> persons;
  std::vector<int> faces;
  for (size_t i = 0; i < appearances.size(); ++i) {
    // Null or empty appearances join no group and keep the index -1.
    if (appearances[i] == nullptr || appearances[i]->detections().empty()) {
      continue;
    }
    // The first detection alone decides whether an appearance counts as a person or a face.
    const DetectionLabelMapping::DetectionType type =
        GetDetectionType(appearances[i]->detections(0));
    if (type == DetectionLabelMapping::PERSON_DETECTION) {
      persons.push_back(i);
    } else if (type == DetectionLabelMapping::FACE_DETECTION) {
      faces.push_back(i);
    } else {
      LOG(WARNING) << "Node with detection type " << static_cast<int>(type)
                   << " is being ignored for association.";
    }
  }
  // Rows are persons and columns are faces. A score of -1 marks a pair that must not be joined.
  std::vector<std::vector<double>> scores(persons.size(),
                                          std::vector<double>(faces.size()));
  const FaceInPerson face_in_person;
  for (size_t r = 0; r < persons.size(); ++r) {
    const Appearance& person = *appearances[persons[r]];
    for (size_t f = 0; f < faces.size(); ++f) {
      const Appearance& face = *appearances[faces[f]];
      // Without a same-kind pair the associator answers its neutral 0.5,
      // which never pairs; the box geometry decides instead.
      if (!AppearanceAssociator::HaveDetectionsOfOneKind(person, face)) {
        // Uses the face-in-person overlap score, which is -1 below its own threshold.
        scores[r][f] = face_in_person.Score(person.detections(0),
                                            face.detections(0));
        continue;
      }
      const double score = appearance_associator_->Associate(person, face);
      // Same-kind association at or below the unidentified-similarity threshold bars the pair with
      // -1.
      scores[r][f] =
          score > config_.unidentified_similarity_threshold() ? score : -1.0;
    }
  }
  absl::flat_hash_map<int, int> person_to_face;
  absl::flat_hash_map<int, int> face_to_person;
  // The solver only runs on a matrix with at least one row and one column.
  if (!persons.empty() && !faces.empty()) {
    const absl::Status solved = operations_research::MaximizeLinearAssignment(
        scores, &person_to_face, &face_to_person);
    // When the solver fails, persons and faces are left unpaired and the call still succeeds; each
    // appearance then gets its own group.
    if (!solved.ok()) {
      LOG(WARNING) << "Faces and persons left unpaired: " << solved;
      // Only person_to_face is read below, so it is the only map that needs clearing.
      person_to_face.clear();
    }
  }
  // groups[i] is the group index of appearances[i], or -1 when it was skipped. Persons get 0 to
  // P-1 in order, and each unpaired face then gets the next new index.
  std::vector<int> groups(appearances.size(), -1);
  std::vector<bool> paired(faces.size(), false);
  int group = -1;
  for (size_t r = 0; r < persons.size(); ++r) {
    groups[persons[r]] = ++group;
    auto face = person_to_face.find(r);
    // The solver can assign a barred pair when it has to; a score of 0 or less keeps the two
    // apart. For example, with 2 persons and 3 faces where person 0 takes face 2, persons get 0
    // and 1, face 2 joins group 0, and faces 0 and 1 get 2 and 3.
    if (face != person_to_face.end() && scores[r][face->second] > 0) {
      groups[faces[face->second]] = group;
      paired[face->second] = true;
    }
  }
  for (size_t f = 0; f < faces.size(); ++f) {
    if (!paired[f]) groups[faces[f]] = ++group;
  }
  return groups;
}

absl::Status CrfOperator::UpdateUnaryPotentials(
    int64_t timestamp, const ObjectCollection& collection,
    bool use_embeddings) {
  const int entries = collection.entries_size();
  const CollectionMatchingConfig& matching =
      config_.collection_matching_config();
  // The exponent makes a confidence equal to the neutral value weigh exactly 0.5, since
  // neutral^(-ln2/ln neutral) = 0.5. With neutral 0.25 the exponent is 0.5, so confidence 1 weighs
  // 1 and confidence 0.04 weighs 0.2.
  const double weight_exponent =
      -std::log(2.0) /
      std::log(config_.downweight_neutral_embedding_confidence());
  std::vector<double> p;
  for (CrfNode* node : graph_.GetNodesMutableAtTimestamp(timestamp)) {
    // There is one state per entry plus one extra. A value of 0.5 everywhere is the neutral prior
    // and gives a flat potential.
    p.assign(entries + 1, 0.5);
    double weight = 1.0;
    const Detection* face =
        GetFirstDetectionOfType(node->appearance(), Detection::kFaceDetection);
    double confidence = 0;
    if (node->has_created_entry_id() && node->created_entry_id() >= 0 &&
        node->created_entry_id() < entries) {
      // A node that created an entry is pinned to it: 1 there and 0 elsewhere, extra state
      // included. The weight stays 1, so the zeros reach ClampedLog unchanged.
      p.assign(entries + 1, 0.0);
      p[node->created_entry_id()] = 1.0;
    } else if (use_embeddings && face != nullptr &&
               DoesDetectionHaveEmbedding(*face)) {
      const bool has_confidence = ReadEmbeddingConfidence(
          *face, config_.embedding_confidence_type(), &confidence);
      // Matching runs unless the face is known to have a bad embedding. A face with no readable
      // confidence is still matched, but at weight 0.5.
      if (!has_confidence || !(config_.bad_embedding_threshold() > confidence)) {
        QUILLON_RETURN_IF_ERROR(ObjectCollectionMatching(
            collection, node->appearance(),
            matching.neutral_exemplar_similarity(),
            matching.similarity_increase_limit(), timestamp, &p));
        // Matching must return exactly one probability per state.
        RET_CHECK_EQ(p.size(), static_cast<size_t>(entries + 1));
        weight = has_confidence ? std::pow(confidence, weight_exponent) : 0.5;
      }
    }
    node->clear_unary_potentials();
    for (double probability : p) {
      // Pulls each probability toward 0.5 by the weight. A probability of 0.9 with weight 0.5
      // becomes 0.7; weight 0 flattens every state to 0.5.
      const double weighted = (probability - 0.5) * weight + 0.5;
      // A NaN here would come from matching or from the weight power, and would otherwise enter
      // the potentials.
      RET_CHECK(!std::isnan(weighted))
          << "matching probability " << probability << ", weight " << weight;
      node->add_unary_potentials(ClampedLog(weighted));
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::UpdatePairwisePotentials(
    int64_t timestamp, const ObjectCollection& collection,
    bool recompute_scores) {
  // Covers edges leaving this frame's nodes, both to the same frame and to earlier frames. Each
  // temporal pair is refreshed through its forward edge, which also rewrites the reverse edge.
  for (const std::string& id : graph_.GetNodeIdsAtTimestamp(timestamp)) {
    for (const auto& [edge, message] : graph_.GetEdgesFrom(id)) {
      RETURN_IF_ERROR(SetPairwisePotentials(timestamp, edge, message,
                                            collection, recompute_scores));
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::SetPairwisePotentials(
    int64_t timestamp, const CrfGraph::EdgeKey& edge, CrfMessage* message,
    const ObjectCollection& collection, bool recompute_scores) {
  const auto& [from_id, to_id] = edge;
  ASSIGN_OR_RETURN(const CrfNode* from, graph_.GetNodeMutable(from_id));
  ASSIGN_OR_RETURN(const CrfNode* to, graph_.GetNodeMutable(to_id));
  const int64_t to_t = graph_.TimestampOfNode(to_id);
  // Both the table and the log message values are cleared before rebuilding, so nothing from an
  // earlier score survives.
  RETURN_IF_ERROR(ClearPairwisePotentials(message));
  RETURN_IF_ERROR(ClearLogMessageValues(message));
  // Two same-frame nodes of one detection type exclude each other: score 0, the exclusive flag,
  // and no table. The reverse edge is handled when the other node's edges are visited. Other
  // same-frame pairs, such as a face and a person, get a full table.
  if (to_t == graph_.TimestampOfNode(from_id) &&
      CheckNodesSameDetectionType(*from, *to)) {
    message->set_association_score(0);
    message->set_is_exclusive(true);
    return absl::OkStatus();
  }
  // The reverse edge gets the same score and the transposed table, so both directions stay
  // consistent.
  ASSIGN_OR_RETURN(CrfMessage * reverse, graph_.GetEdgeMutable(to_id, from_id));
  RETURN_IF_ERROR(ClearPairwisePotentials(reverse));
  RETURN_IF_ERROR(ClearLogMessageValues(reverse));

  // Without recomputation the score already stored on the message is reused.
  double score = message->association_score();
  if (recompute_scores) {
    // Close pairs are scored with every associator. Distant pairs are scored only with the face
    // and person spatial associators.
    if (AreNodesCloseBy(*from, *to,
                        config_.detection_normalized_distance_cutoff(),
                        /*use_minimum_baseline=*/true, /*any_kind=*/true)) {
      score = appearance_associator_->Associate(from->appearance(),
                                                to->appearance());
    } else {
      score = appearance_associator_->Associate(
          from->appearance(), to->appearance(),
          {DetectionAssociatorConfig::kFaceSpatialAssociatorConfig,
           DetectionAssociatorConfig::kPersonSpatialAssociatorConfig});
    }
    message->set_association_score(score);
    reverse->set_association_score(score);
  }
  // Log-probabilities for the same state on both ends, for different states, and a flat value for
  // the shared tail. A score of 0.8 gives log 0.8, log 0.2 and log 0.8.
  const float same = ClampedLog(score);
  const float different = ClampedLog(1 - score);
  const float flat = ClampedLog(std::max(score, 1 - score));

  // table[i][j]: target state i, source state j.
  const int sources = from->unary_potentials_size();
  const int targets = to->unary_potentials_size();
  // shared is the number of states both nodes have, minus one. States at or past it on both sides
  // form a tail that maps flatly. With 5 source states and 4 target states, shared is 3: the
  // diagonal 0 to 2 is same, target 3 with sources 3 and 4 is flat, and every other cell is
  // different.
  const int shared = std::min(sources, targets) - 1;
  std::vector<std::vector<float>> table(targets, std::vector<float>(sources));
  for (int i = 0; i < targets; ++i) {
    for (int j = 0; j < sources; ++j) {
      table[i][j] = i == j && j < shared          ? same
                    : i >= shared && j >= shared ? flat
                                                 : different;
    }
  }
  // An entry replaced between the two frames no longer names one person.
  if (shared >= 1) {
    const int64_t low = std::min(timestamp, to_t);
    const int64_t high = std::max(timestamp, to_t);
    for (int i = 0; i < shared && i < collection.entries_size(); ++i) {
      const int64_t replaced = collection.entries(i).last_replaced_timestamp();
      // A replacement counts only within (low, high]. For frames at 100 and 200, a replacement at
      // 150 or 200 counts and one at 100 does not.
      if (low < replaced && replaced <= high) {
        // The entry no longer matches itself. Instead it maps flatly onto the other node's last
        // state, in both directions.
        table[i][i] = different;
        table[i][sources - 1] = flat;
        table[targets - 1][i] = flat;
      }
    }
  }
  // The forward table is stored target-major and the backward table source-major, its transpose.
  // Cell table[i][j] sits at index i*sources+j forward and at j*targets+i backward.
  auto* forward = message->mutable_pairwise_potentials();
  auto* backward = reverse->mutable_pairwise_potentials();
  forward->Reserve(targets * sources);
  backward->Reserve(targets * sources);
  for (int i = 0; i < targets; ++i) {
    for (int j = 0; j < sources; ++j) forward->Add(table[i][j]);
  }
  for (int j = 0; j < sources; ++j) {
    for (int i = 0; i < targets; ++i) backward->Add(table[i][j]);
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::ForwardBeliefPropagation(int64_t timestamp) {
  // Propagates messages into the given frame using the graph's current potentials.
  return ::quillon::ForwardBeliefPropagation(
      timestamp, config_.belief_propagation_config(), &graph_);
}

absl::Status CrfOperator::BackwardBeliefPropagation() {
  // Runs the backward pass over the whole graph with the same propagation settings.
  return ::quillon::BackwardBeliefPropagation(
      config_.belief_propagation_config(), &graph_);
}

// Post-inference operations.

absl::Status CrfOperator::PostBeliefPropagationOperations(
    int64_t timestamp, const ObjectCollection& collection) {
  std::vector<CrfNode*> nodes = graph_.GetNodesMutableAtTimestamp(timestamp);
  // Collection info is applied both before and after grouping. AssociateNodes reads map states,
  // and it can rewrite map_state, unidentified_entry_id and is_excluded, which the second call
  // then sees.
  QUILLON_RETURN_IF_ERROR(IncorporateObjectCollectionInfo(collection, &nodes));
  QUILLON_RETURN_IF_ERROR(AssociateNodes(timestamp, collection));
  QUILLON_RETURN_IF_ERROR(IncorporateObjectCollectionInfo(collection, &nodes));
  return absl::OkStatus();
}

absl::Status CrfOperator::AssociateNodes(int64_t timestamp,
                                         const ObjectCollection& collection) {
  // Identified nodes by (entry, object id at the MAP state).
  std::map<std::pair<int, std::string>, std::vector<CrfNode*>> identified;
  std::vector<CrfNode*> others;
  for (CrfNode* node : graph_.GetNodesMutableAtTimestamp(timestamp)) {
    // Grouping is rebuilt from scratch on every call, with each node starting from a list holding
    // only itself.
    node->clear_associated_node_ids();
    node->add_associated_node_ids(node->node_id());
    if (IsNodeUnidentified(*node) || node->is_excluded()) {
      others.push_back(node);
      continue;
    }
    // An unidentified node that took over an entry is grouped under that entry; every other node
    // is grouped under its MAP state.
    const int entry =
        node->has_unidentified_entry_id() && node->unidentified_entry_id() >= 0
            ? node->unidentified_entry_id()
            : node->map_state();
    // Nodes without object ids share the key "none" within their entry.
    std::string object_id = "none";
    if (node->object_ids_size() > 0) {
      RET_CHECK(node->object_ids_size() > node->map_state())
          << "(node " << node->node_id() << ")";
      RET_CHECK(node->map_state() >= 0) << "(node " << node->node_id() << ")";
      object_id = node->object_ids(node->map_state());
    }
    // Nodes with the same entry and object id form one group, for example a face and a person that
    // are both at state 3.
    identified[{entry, object_id}].push_back(node);
  }
  for (const auto& [key, group] : identified) ListEachOther(group);

  std::vector<const Appearance*> appearances;
  // Pointers into the graph's nodes. The graph is not changed until the pairing result comes back.
  for (const CrfNode* node : others) appearances.push_back(&node->appearance());
  ASSIGN_OR_RETURN(const std::vector<int> indices,
                   AssociateAppearancesIntraFrame(appearances));
  std::map<int, std::vector<CrfNode*>> paired;
  for (size_t i = 0; i < others.size(); ++i) {
    // Only indices of 0 or more are grouped; skipped appearances stay alone.
    if (indices[i] >= 0) paired[indices[i]].push_back(others[i]);
  }
  for (const auto& [index, group] : paired) {
    ListEachOther(group);
    ASSIGN_OR_RETURN(const int state,
                     MostCertainExcludedState(group, collection));
    // A group with no excluded member that has a decided state is left as paired, with no state
    // change.
    if (state == GetUnknownState()) continue;
    for (CrfNode* node : group) {
      // Excluded members adopt the most certain excluded member's state. Unidentified members take
      // that entry and become excluded too.
      if (node->is_excluded()) {
        node->set_map_state(state);
      } else if (IsNodeUnidentified(*node)) {
        node->set_unidentified_entry_id(state);
        node->set_is_excluded(true);
      }
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::UpdateAssociatedNodes(
    const ObjectCollection& collection) {
  // Regroups every frame in timestamp order against the current collection.
  for (int64_t t : graph_.Timestamps()) {
    RETURN_IF_ERROR(AssociateNodes(t, collection));
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::MarkUntrustworthyNodes(
    int64_t timestamp, const ObjectCollection& collection) {
  for (CrfNode* node : graph_.GetNodesMutableAtTimestamp(timestamp)) {
    int second_state = 0;
    double second_belief = 0;
    QUILLON_RETURN_IF_ERROR(
        GetSecondMap(*node, collection, &second_state, &second_belief));
    ASSIGN_OR_RETURN(const double map_belief, MapBelief(*node));
    // A zero MAP belief would make the ratio undefined, so it returns INTERNAL instead.
    RET_CHECK(map_belief != 0.0) << "(node " << node->node_id() << ")";
    // A node is trustworthy when its runner-up belief is well below its MAP belief. Beliefs 0.6
    // and 0.3 give a ratio of 0.5, which is compared against the flatness limit.
    node->set_is_trustworthy(second_belief / map_belief <
                             GetTrustworthyBeliefFlatness());
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::MarkNodesCreatingEntry(
    const std::vector<std::string>& node_ids,
    const std::vector<int>& created_entry_ids) {
  // There must be exactly one entry id for each node id.
  RET_CHECK(node_ids.size() == created_entry_ids.size());
  for (size_t i = 0; i < node_ids.size(); ++i) {
    CrfNode* node = graph_.FindNodeMutable(node_ids[i]);
    // Ids that are no longer in the graph are skipped silently.
    if (node != nullptr) node->set_created_entry_id(created_entry_ids[i]);
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::ProcessRejectedDuplicates(
    const std::vector<std::string>& node_ids) {
  std::vector<double> beliefs;
  for (const std::string& id : node_ids) {
    absl::StatusOr<CrfNode*> node_or_err = graph_.GetNodeMutable(id);
    RET_CHECK(node_or_err.ok()) << "(node " << id << ")";
    CrfNode* node = *node_or_err;
    // Beliefs are rebuilt from the unary potentials alone, discarding what propagation
    // contributed.
    beliefs.assign(node->unary_potentials().begin(),
                   node->unary_potentials().end());
    QUILLON_RETURN_IF_ERROR(ExpAndNormalizeLogDistribution(&beliefs));
    // The node must already hold one belief per state, because set_beliefs writes into existing
    // slots.
    RET_CHECK(node->beliefs_size() == node->unary_potentials_size())
        << "(node " << id << ")";
    int map_state = -1;
    double map_value = -1;
    // The strict comparison keeps the lowest state when beliefs tie.
    for (size_t i = 0; i < beliefs.size(); ++i) {
      node->set_beliefs(i, beliefs[i]);
      if (beliefs[i] > map_value) {
        map_value = beliefs[i];
        map_state = i;
      }
    }
    // A normalized distribution has a maximum of at least 0, so map_value stays at -1 only when
    // the node has no states.
    RET_CHECK(map_value >= 0.0) << "(node " << id << ")";
    node->set_map_state(map_state);
    // The node is marked excluded, so later frames do not link to it and it only takes part in
    // AssociateNodes as a state donor.
    node->set_is_excluded(true);
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::ComputeSpeeds(int64_t timestamp,
                                        double max_gap_secs) {
  const int64_t previous = graph_.LatestTimestampEarlierThan(timestamp);
  // The first frame in the graph keeps whatever speeds its detections already carry.
  if (previous == -1) return absl::OkStatus();
  const double gap = SecondsBetween(previous, timestamp);
  // After too long a gap the previous frame is not used, and speeds are left unchanged.
  if (gap > max_gap_secs) return absl::OkStatus();
  const std::vector<CrfNode*> current_nodes =
      graph_.GetNodesMutableAtTimestamp(timestamp);
  const std::vector<CrfNode*> previous_nodes =
      graph_.GetNodesMutableAtTimestamp(previous);
  for (CrfNode* current : current_nodes) {
    for (Detection& detection :
         *current->mutable_appearance()->mutable_detections()) {
      // Every speed is reset first, so any detection that nothing carries over stays still.
      SetSpeed(0, 0, &detection);
    }
    // Excluded nodes and entry creators get no carried speed, only the group mean applied below.
    if (current->is_excluded() || current->has_created_entry_id()) continue;
    for (const CrfNode* earlier : previous_nodes) {
      // Follows the same MAP state across the two frames. Several earlier matches each overwrite
      // in turn.
      if (earlier->map_state() != current->map_state() ||
          earlier->is_excluded()) {
        continue;
      }
      RETURN_IF_ERROR(
          CarrySpeeds(*earlier, gap, config_.speed_update_rate(), current));
    }
  }
  // Runs after every node's own speeds are set, so the group means read this frame's values.
  for (CrfNode* node : current_nodes) {
    RETURN_IF_ERROR(GiveStillDetectionsGroupSpeed(graph_, node));
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::UpdateObjectIds(const ObjectCollection& collection) {
  // Refreshes every node's object ids against the collection.
  return ::quillon::UpdateObjectIds(collection, &graph_);
}

absl::Status CrfOperator::DetectDuplicateObjects(
    int64_t timestamp, const ObjectCollection& collection,
    std::vector<std::string>* node_ids) {
  // Checks this frame's nodes against the collection and writes the ids of suspected duplicates to
  // node_ids.
  return ::quillon::DetectDuplicateObjects(
      collection, graph_.GetNodesAtTimestamp(timestamp), graph_, config_,
      node_ids);
}

absl::Status CrfOperator::UpdateObjectCollectionBookkeeping(
    int64_t timestamp, bool count_occurrence,
    const std::vector<std::string>& node_ids, ObjectCollection* collection) {
  // Passes copies of this frame's nodes, together with the chosen ids, to the collection
  // bookkeeping.
  return ::quillon::UpdateObjectCollectionBookkeeping(
      graph_.GetNodesAtTimestamp(timestamp), count_occurrence, node_ids, graph_,
      collection);
}

// Track ids and output.

absl::Status CrfOperator::AssignTrackIds(int64_t timestamp, int* max_track_id) {
  CHECK(max_track_id != nullptr);
  // Earlier frames within the maximum gap, newest first.
  std::vector<int64_t> earlier;
  for (int64_t p = graph_.LatestTimestampEarlierThan(timestamp);
       p != -1 &&
       SecondsBetween(p, timestamp) <= config_.max_temporal_gap_secs();
       p = graph_.LatestTimestampEarlierThan(p)) {
    earlier.push_back(p);
  }
  std::vector<LinkCandidate> candidates;
  absl::flat_hash_set<std::string> met;
  for (CrfNode* node : graph_.GetNodesMutableAtTimestamp(timestamp)) {
    // Each group is handled once, through whichever of its members is reached first.
    if (met.contains(node->node_id())) continue;
    ASSIGN_OR_RETURN(const std::vector<CrfNode*> group, GroupOf(*node, graph_));
    // Reset to the dummy track first, so a rerun through UpdateTrackIds starts from a clean state.
    SetTrackId(GetDummyTrackId(), group);
    for (const CrfNode* member : group) met.insert(member->node_id());
    // Groups with an unidentified member keep the dummy track.
    if (AnyUnidentified(group)) continue;
    // With no earlier frame in range, each identified group opens a new track.
    if (earlier.empty()) {
      SetTrackId(++*max_track_id, group);
      continue;
    }
    // Candidates are collected only from this first member. Its score still covers the whole group
    // through the associated ids.
    RETURN_IF_ERROR(FindLinkCandidates(*node, earlier, &candidates));
  }
  if (earlier.empty()) return absl::OkStatus();

  // Greedy matching: the highest remaining score wins, then both its group and its track are
  // retired. No track goes to two groups and no group gets two tracks. With A–t1 at 0.9, A–t2 at
  // 0.7 and B–t1 at 0.8, A gets t1 and B is left for a new track.
  while (true) {
    int best = -1;
    double best_score = -1.0;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].score > best_score) {
        best = i;
        best_score = candidates[i].score;
      }
    }
    // A score of -1 never beats the starting best of -1, so retired candidates, and any scored
    // exactly -1, end the loop.
    if (best == -1) break;
    const LinkCandidate link = candidates[best];
    ASSIGN_OR_RETURN(const std::vector<CrfNode*> group,
                     GroupOf(*graph_.FindNode(link.node_id), graph_));
    SetTrackId(link.track_id, group);
    for (LinkCandidate& candidate : candidates) {
      const bool same_group =
          std::any_of(group.begin(), group.end(), [&](const CrfNode* member) {
            return member->node_id() == candidate.node_id;
          });
      if (same_group || candidate.track_id == link.track_id) {
        candidate.score = -1;
      }
    }
  }
  // Identified groups still on the dummy track open new tracks, numbered after max_track_id.
  for (CrfNode* node : graph_.GetNodesMutableAtTimestamp(timestamp)) {
    if (node->appearance().associated_track_id() != GetDummyTrackId()) {
      continue;
    }
    ASSIGN_OR_RETURN(const std::vector<CrfNode*> group, GroupOf(*node, graph_));
    if (!AnyUnidentified(group)) SetTrackId(++*max_track_id, group);
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::FindLinkCandidates(
    const CrfNode& node, const std::vector<int64_t>& earlier,
    std::vector<LinkCandidate>* candidates) {
  const std::string* identity = IdentityOf(node);
  // The node must have an object id at its MAP state, or it returns INTERNAL.
  RET_CHECK(identity != nullptr) << "(node " << node.node_id() << ")";
  int compared = 0;
  for (int64_t p : earlier) {
    // met is reset for each earlier frame. A group is scored at most once per frame but can give
    // candidates from several frames.
    absl::flat_hash_set<std::string> met;
    for (const CrfNode* earlier_node : graph_.GetNodesMutableAtTimestamp(p)) {
      if (met.contains(earlier_node->node_id())) continue;
      const std::string* earlier_identity = IdentityOf(*earlier_node);
      // Only earlier nodes holding the same object id can pass on their track.
      if (earlier_identity == nullptr || *earlier_identity != *identity) {
        continue;
      }
      // compared counts matches across all frames. After GetMaxNodeCount matches, the rest are
      // skipped.
      if (compared++ >= GetMaxNodeCount()) continue;
      ASSIGN_OR_RETURN(const int track_id,
                       EarlierGroupTrack(*earlier_node, graph_, &met));
      // An unidentified earlier group offers no track.
      if (track_id == GetDummyTrackId()) continue;
      double score = -1;
      QUILLON_RETURN_IF_ERROR(
          GetAssociationScoreForLinkingTrack(node, *earlier_node, &score));
      candidates->push_back({node.node_id(), track_id, score});
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::UpdateTrackIds(int* max_track_id) {
  CHECK(max_track_id != nullptr);
  // Frames are processed in order, so each frame links to tracks already reassigned for the frames
  // before it.
  for (int64_t t : graph_.Timestamps()) {
    QUILLON_RETURN_IF_ERROR(AssignTrackIds(t, max_track_id));
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::GetAssociationScoreForLinkingTrack(
    const CrfNode& node, const CrfNode& earlier_node, double* score) const {
  CHECK(score != nullptr);
  *score = -1;
  // Takes the best association over every pair of group members. A face can be compared with an
  // earlier face even when the two nodes themselves are persons.
  for (const std::string& a : node.associated_node_ids()) {
    const CrfNode* member = graph_.FindNode(a);
    // GetNode is called only to return its not-found status.
    if (member == nullptr) return graph_.GetNode(a).status();
    for (const std::string& b : earlier_node.associated_node_ids()) {
      const CrfNode* earlier_member = graph_.FindNode(b);
      if (earlier_member == nullptr) return graph_.GetNode(b).status();
      *score = std::max(
          *score, appearance_associator_->Associate(
                      member->appearance(), earlier_member->appearance()));
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::CrfToAppearances(
    int64_t timestamp, std::vector<Appearance>* appearances) const {
  QUILLON_RETURN_IF_ERROR(
      ::quillon::CrfToAppearances(timestamp, graph_, appearances));
  // Thumbnail fields are erased only from the copies returned, never from the graph.
  for (Appearance& appearance : *appearances) {
    EraseThumbnailFieldsFromAppearance(fields_to_erase_, &appearance);
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::CrfToAppearances(
    std::map<int64_t, std::vector<Appearance>>* all_appearances) const {
  CHECK(all_appearances != nullptr);
  // Entries from an earlier call are removed first.
  all_appearances->clear();
  for (int64_t t : graph_.Timestamps()) {
    // operator[] creates the frame's vector, so frames with no appearances still get an entry.
    QUILLON_RETURN_IF_ERROR(CrfToAppearances(t, &(*all_appearances)[t]));
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::SetAppearances(
    const std::vector<std::string>& node_ids,
    const std::vector<Appearance>& appearances) {
  // There must be exactly one appearance for each node id.
  RET_CHECK(node_ids.size() == appearances.size());
  for (size_t i = 0; i < node_ids.size(); ++i) {
    absl::StatusOr<CrfNode*> node_or_err = graph_.GetNodeMutable(node_ids[i]);
    RET_CHECK(node_or_err.ok()) << "(node " << node_ids[i] << ")";
    *(*node_or_err)->mutable_appearance() = appearances[i];
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::GetAppearances(
    const std::vector<std::string>& node_ids,
    std::vector<Appearance>* appearances) const {
  return ::quillon::GetAppearances(node_ids, graph_, appearances);
}

absl::Status CrfOperator::GetAppearances(
    const std::vector<std::string>& node_ids,
    std::vector<Appearance>* appearances, std::vector<int>* group_ids) const {
  return ::quillon::GetAppearances(node_ids, graph_, appearances, group_ids);
}

absl::Status CrfOperator::UpdateObjectsOnline(
    int64_t timestamp, const ObjectCollection& collection,
    ObjectMap* objects) const {
  return ::quillon::UpdateObjectsOnline(timestamp, collection, graph_, objects);
}

absl::Status CrfOperator::InitializeObjectsFromCollectionOffline(
    const ObjectCollection& collection, ObjectMap* objects) const {
  return ::quillon::InitializeObjectsFromCollectionOffline(collection, objects);
}

absl::Status CrfOperator::DeleteOldObjects(const ObjectCollection& collection,
                                           ObjectMap* objects) const {
  return ::quillon::DeleteOldObjects(collection, objects);
}

absl::Status CrfOperator::MoveGraphToCrf(const CrfGraph* graph) {
  RET_CHECK(graph != nullptr);
  // Replaces the whole graph with a copy; the caller's graph is left as it was.
  graph_ = *graph;
  return absl::OkStatus();
}

absl::Status CrfOperator::ExtractAndClearGraph(CrfGraph* graph) {
  CHECK(graph != nullptr);
  // Stripped first, so the extracted copy carries no potentials, no log messages and no erased
  // thumbnail fields.
  QUILLON_RETURN_IF_ERROR(StripGraphToBarebones());
  *graph = graph_;
  // Leaves this operator with an empty graph.
  graph_.Clear();
  return absl::OkStatus();
}

absl::Status CrfOperator::StripGraphToBarebones() {
  for (int64_t t : graph_.Timestamps()) {
    for (CrfNode* node : graph_.GetNodesMutableAtTimestamp(t)) {
      // Swapping with a temporary releases the storage, which clearing the field would keep
      // allocated.
      google::protobuf::RepeatedField<float>().Swap(
          node->mutable_unary_potentials());
      EraseThumbnailFieldsFromAppearance(fields_to_erase_,
                                         node->mutable_appearance());
    }
    for (const std::string& id : graph_.GetNodeIdsAtTimestamp(t)) {
      for (const auto& [edge, message] : graph_.GetEdgesFrom(id)) {
        // Clears potentials and log messages on every outgoing edge, which covers both directions
        // of each link.
        RETURN_IF_ERROR(ClearPairwisePotentials(message));
        RETURN_IF_ERROR(ClearLogMessageValues(message));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::WriteGraphToDisk(absl::string_view path) const {
  return absl::InvalidArgumentError(
      "Write to file not supported for portable modules.");
}

absl::Status CrfOperator::ReadGraphFromDisk(absl::string_view path) {
  return absl::InvalidArgumentError(
      "Read from file not supported for portable modules.");
}

// Node selections.

namespace {

const Detection* FaceOf(const CrfNode& node) {
  return GetFirstDetectionOfType(node.appearance(), Detection::kFaceDetection);
}

bool HasThumbnail(const Detection& face) {
  return face.face_detection().has_thumbnail() ||
         face.face_detection().has_thumbnail_array();
}

// Any negative entry id counts as no entry created.
bool CreatedEntry(const CrfNode& node) {
  return node.has_created_entry_id() && node.created_entry_id() >= 0;
}

// How much a node hesitates: its second-best belief over its MAP belief
// (negative when there is no second state).
struct BeliefRatio {
  // Runner-up belief as GetSecondMap reports it.
  double second_map_belief;
  // Belief at the MAP state; never zero here.
  double map_belief;
  // second_map_belief / map_belief. Values near 1 mean the node is undecided.
  double ratio;
};

absl::StatusOr<BeliefRatio> ComputeBeliefRatio(
    const CrfNode& node, const ObjectCollection& collection) {
  int second_map_state = -1;
  double second_map_belief = -1;
  QUILLON_RETURN_IF_ERROR(
      GetSecondMap(node, collection, &second_map_state, &second_map_belief));
  ASSIGN_OR_RETURN(const double map_belief, MapBelief(node));
  // A zero MAP belief returns INTERNAL instead of an infinite ratio.
  RET_CHECK(map_belief != 0.0) << "(node " << node.node_id() << ")";
  return BeliefRatio{second_map_belief, map_belief,
                     second_map_belief / map_belief};
}

// The entry whose identity the node holds: its MAP state, or the entry its
// unidentified state took over.
int HeldEntry(const CrfNode& node, const ObjectCollection& collection) {
  // Applies only when the MAP state is past the collection's entries. With 4 entries, map_state 4
  // and unidentified_entry_id 2, the held entry is 2.
  if (node.map_state() >= collection.entries_size() &&
      node.has_unidentified_entry_id() && node.unidentified_entry_id() >= 0) {
    return node.unidentified_entry_id();
  }
  return node.map_state();
}

// Whether an exemplar of the entry carries an embedding.
absl::StatusOr<bool> DoesEntryHaveSignature(const ObjectCollection& collection,
                                            int entry_id) {
  RET_CHECK(entry_id >= 0);
  RET_CHECK(entry_id < collection.entries_size());
  const ObjectExemplars& exemplars =
      collection.entries(entry_id).object_instance().exemplars();
  // Gallery exemplars are checked first, then discovered ones, and the first embedded exemplar
  // ends the search.
  for (const auto* list :
       {&exemplars.gallery_objects(), &exemplars.discovered_objects()}) {
    for (const ObjectIdentityExemplar& exemplar : *list) {
      if (DoesAppearanceHaveEmbedding(exemplar.appearance())) return true;
    }
  }
  return false;
}

}  // namespace

absl::Status CrfOperator::SelectNodesForDynamicEmbedding(
    int64_t t, const ObjectCollection& collection,
    std::vector<std::string>* node_ids) {
  CHECK(node_ids != nullptr);
  node_ids->clear();
  const DynamicEmbeddingConfig& dynamic = config_.dynamic_embedding_config();
  std::vector<std::string> candidates;
  std::vector<double> priorities;
  int embedded = 0;
  for (const std::string& id : graph_.GetNodeIdsAtTimestamp(t)) {
    const CrfNode& node = *graph_.FindNode(id);
    const Detection* face = FaceOf(node);
    // Nodes without a face are never candidates for an embedding.
    if (face == nullptr) continue;
    // Faces that are already embedded count against the per-frame limit but are not candidates.
    if (DoesDetectionHaveEmbedding(*face)) {
      ++embedded;
      continue;
    }
    double confidence = 0;
    // Faces with a known bad confidence are never embedded.
    if (GetEmbeddingConfidence(*face, config_.embedding_confidence_type(),
                               &confidence) &&
        config_.bad_embedding_threshold() > confidence) {
      continue;
    }
    ASSIGN_OR_RETURN(const BeliefRatio belief,
                     ComputeBeliefRatio(node, collection));
    // A flat belief, with the runner-up close to the MAP, asks for an embedding, and its priority
    // comes from the ratio.
    if (belief.ratio >= dynamic.belief_flatness_threshold()) {
      VLOG(1) << "Quillon Logs: Node " << id
              << " second_map_belief: " << belief.second_map_belief
              << ", map_belief: " << belief.map_belief
              << ", ratio: " << belief.ratio
              << ", thd: " << dynamic.belief_flatness_threshold();
      candidates.push_back(id);
      priorities.push_back(ComputeDetectionPriority(
          *face, config_.embedding_confidence_type(), DetectionPriorityParams(),
          belief.ratio, 1.0));
    } else if (HasThumbnail(*face) && !IsNodeUnidentified(node)) {
      double similarity = -1;
      // Confident nodes are still embedded when their thumbnail differs in colour from the held
      // entry's exemplars. HeldEntry must lie within the collection, or the similarity call
      // returns INTERNAL.
      QUILLON_RETURN_IF_ERROR(ComputeMaxColorSimilarityForNode(
          node.appearance(), HeldEntry(node, collection), collection,
          &similarity));
      if (dynamic.appearance_similarity_threshold() > similarity) {
        VLOG(1) << "Quillon Logs: color similarity: " << similarity;
        candidates.push_back(id);
        // These colour-mismatch candidates get the priority GetLargeNumber.
        priorities.push_back(GetLargeNumber());
      }
    }
  }
  // Picks the highest priorities within the per-frame limit, counting the faces already embedded
  // against it.
  QUILLON_RETURN_IF_ERROR(SelectHighestPriorityNodesForEmbedding(
      candidates, priorities, embedded,
      dynamic.max_detections_to_embed_per_frame(), graph_, node_ids));
  return absl::OkStatus();
}

absl::Status CrfOperator::SelectNodesForExemplarUpdate(
    int64_t t, const ObjectCollection& object_collection,
    std::vector<std::string>* confident_node_ids,
    std::vector<EntryInfo>* entry_info,
    std::vector<std::string>* embedding_ids) {
  CHECK(confident_node_ids != nullptr);
  CHECK(entry_info != nullptr);
  CHECK(embedding_ids != nullptr);
  confident_node_ids->clear();
  entry_info->clear();
  embedding_ids->clear();
  const ExemplarPoolConfig& pool = config_.exemplar_pool_config();
  std::vector<std::string> candidates;
  std::vector<double> priorities;
  int embedded = 0;
  for (const std::string& id : graph_.GetNodeIdsAtTimestamp(t)) {
    const CrfNode* node = graph_.FindNode(id);
    const Detection* face = FaceOf(*node);
    const bool face_embedded =
        face != nullptr && DoesDetectionHaveEmbedding(*face);
    // Counted before any skip, so every embedded face in the frame uses up the budget.
    if (face_embedded) ++embedded;
    // Skips excluded nodes, entry creators, and nodes whose MAP is the last state.
    if (node->is_excluded() || CreatedEntry(*node) ||
        node->map_state() == node->beliefs_size() - 1) {
      continue;
    }
    double confidence = 0;
    if (face != nullptr &&
        GetEmbeddingConfidence(*face, config_.embedding_confidence_type(),
                               &confidence) &&
        confidence < config_.bad_embedding_threshold()) {
      continue;
    }
    ASSIGN_OR_RETURN(const BeliefRatio belief,
                     ComputeBeliefRatio(*node, object_collection));
    // Only confident nodes, whose ratio is below the eligible flatness, can update exemplars.
    if (belief.ratio >= pool.eligible_belief_flatness()) continue;
    // Checked before the entry's object id is read.
    RET_CHECK(node->map_state() < object_collection.entries_size());
    // The MAP state doubles as the entry index once the check above has passed.
    const int entry = node->map_state();
    confident_node_ids->push_back(id);
    EntryInfo& info = entry_info->emplace_back();
    info.entry_id = entry;
    info.object_id =
        object_collection.entries(entry).object_instance().object_id();
    info.node_id = id;
    // Nodes without a face are still reported as confident, but need no embedding.
    if (face == nullptr) continue;

    ASSIGN_OR_RETURN(const bool signature,
                     DoesEntryHaveSignature(object_collection, entry),
                     _.SetPrepend() << QuillonErrorPrefix(KV_LOC));
    // An entry without any embedded exemplar must take this node's. The node is embedded first if
    // needed, with priority 1.
    if (!signature) {
      VLOG(1) << "Quillon Logs: Node " << id
              << " has no signature in object entry " << entry;
      info.must_add = true;
      if (!face_embedded) {
        candidates.push_back(id);
        priorities.push_back(1.0);
      }
    } else if (HasThumbnail(*face)) {
      double similarity = -1;
      QUILLON_RETURN_IF_ERROR(ComputeMaxColorSimilarityForNode(
          node->appearance(), entry, object_collection, &similarity));
      if (pool.color_similarity_threshold() > similarity) {
        VLOG(1) << "Quillon Logs: Node " << id << " color similarity "
                << similarity << " is lower than threshold "
                << pool.color_similarity_threshold();
        info.must_add = true;
        if (!face_embedded) {
          candidates.push_back(id);
          // Lower similarity ranks higher: a similarity of 0.3 gives priority 0.7.
          priorities.push_back(1 - similarity);
        }
      }
    }
  }
  QUILLON_RETURN_IF_ERROR(SelectHighestPriorityNodesForEmbedding(
      candidates, priorities, embedded,
      config_.dynamic_embedding_config().max_detections_to_embed_per_frame(),
      graph_, embedding_ids));
  return absl::OkStatus();
}

absl::Status CrfOperator::SelectUnidentifiedNodes(
    int64_t t, const ObjectCollection& collection, bool allow_entry_replace,
    bool allow_raise_cap, int* max_num_discovered_entries,
    std::vector<std::string>* unidentified_node_ids,
    std::vector<std::string>* embed_node_ids) {
  CHECK(max_num_discovered_entries != nullptr);
  CHECK(unidentified_node_ids != nullptr);
  CHECK(embed_node_ids != nullptr);
  unidentified_node_ids->clear();
  embed_node_ids->clear();
  const EmbeddingConfidence::ConfidenceSourceType source_type =
      config_.embedding_confidence_type();
  // Copies the frame's nodes, so the loops below read a snapshot of them.
  const std::vector<CrfNode> nodes = graph_.GetNodesAtTimestamp(t);

  const int max_embed =
      config_.dynamic_embedding_config().max_detections_to_embed_per_frame();
  // A negative max_embed means no limit on embeddings.
  int budget = std::numeric_limits<int>::max();
  if (max_embed >= 0) {
    // Embeddings already in the frame use up the budget. A negative result only means no new
    // embedding is allowed.
    budget = max_embed -
             std::count_if(nodes.begin(), nodes.end(), [](const CrfNode& node) {
               return DoesAppearanceHaveEmbedding(node.appearance());
             });
  }

  int discovered = 0;
  int replaceable = 0;
  for (const ObjectCollection::Entry& entry : collection.entries()) {
    if (entry.object_instance().enrollment_status() !=
        ObjectIdentityExemplar::DISCOVERED) {
      continue;
    }
    ++discovered;
    // Discovered entries not seen at t, or never seen, can be replaced.
    if (allow_entry_replace &&
        (!entry.has_last_seen_timestamp() || entry.last_seen_timestamp() < t)) {
      ++replaceable;
    }
  }
  // Free slots are the unused discovered capacity plus the replaceable entries. A cap of 10 with 8
  // discovered and 3 replaceable gives 5.
  int slots =
      std::max(0, *max_num_discovered_entries - discovered) + replaceable;
  // Without free slots or permission to raise the cap, nothing is selected.
  if (slots == 0 && !allow_raise_cap) return absl::OkStatus();

  std::vector<std::string> candidates;
  std::vector<double> scores;
  QUILLON_RETURN_IF_ERROR(FindCandidateUnidentifiedNodes(
      nodes, source_type, graph_, &candidates, &scores));
  const int num_candidates = candidates.size();
  if (num_candidates == 0) return absl::OkStatus();
  // Raising the cap makes room for every candidate. With 2 slots and 5 candidates, the cap rises
  // by 3.
  if (allow_raise_cap && num_candidates > slots) {
    *max_num_discovered_entries += num_candidates - slots;
    slots = num_candidates;
  }

  std::vector<int> order(num_candidates);
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted by descending score, and stable_sort keeps the candidate order among ties.
  std::stable_sort(order.begin(), order.end(),
                   [&scores](int a, int b) { return scores[a] > scores[b]; });
  int chosen_for_embedding = 0;
  for (int k = 0; k < std::min(slots, num_candidates); ++k) {
    const std::string& id = candidates[order[k]];
    const absl::StatusOr<CrfNode> node = graph_.GetNode(id);
    RET_CHECK(node.ok());
    unidentified_node_ids->push_back(id);
    // The whole group becomes unidentified along with the candidate.
    for (const std::string& member : node->associated_node_ids()) {
      if (member != id) unidentified_node_ids->push_back(member);
    }
    // Stops embedding once the budget is spent, or when the candidate already has an embedding.
    if (chosen_for_embedding >= budget ||
        DoesAppearanceHaveEmbedding(node->appearance())) {
      continue;
    }
    // The group's member of highest embedding confidence, up to the first
    // member that cannot be read or is embedded already.
    const std::string* best = &id;
    double best_confidence = -1;
    // The return value is ignored: without a readable confidence the candidate starts at -1.
    GetEmbeddingConfidence(node->appearance(), source_type, &best_confidence);
    // The member list includes the candidate itself, compared against its own confidence.
    for (const std::string& member : node->associated_node_ids()) {
      const CrfNode* other = graph_.FindNode(member);
      if (other == nullptr ||
          DoesAppearanceHaveEmbedding(other->appearance())) {
        break;
      }
      double confidence = 0;
      if (GetEmbeddingConfidence(other->appearance(), source_type,
                                 &confidence) &&
          confidence > best_confidence) {
        best = &member;
        best_confidence = confidence;
      }
    }
    // Only a choice above the bad-embedding threshold is embedded; otherwise the group gets no
    // embedding this frame.
    if (best_confidence > config_.bad_embedding_threshold()) {
      embed_node_ids->push_back(*best);
      ++chosen_for_embedding;
    }
  }
  return absl::OkStatus();
}

absl::Status CrfOperator::ComputeMaxColorSimilarityForNode(
    const Appearance& appearance, int map_state,
    const ObjectCollection& object_collection, double* max_similarity) const {
  CHECK(max_similarity != nullptr);
  RET_CHECK(map_state >= 0);
  RET_CHECK(map_state < object_collection.entries_size());
  *max_similarity = -1;
  // Restricted to the face-thumbnail associator, so the score reflects only how the thumbnails
  // look.
  const absl::flat_hash_set<AppearanceAssociator::Kind> thumbnails = {
      DetectionAssociatorConfig::kFaceThumbnailAssociatorConfig};
  const ObjectExemplars& exemplars =
      object_collection.entries(map_state).object_instance().exemplars();
  for (const auto* list :
       {&exemplars.gallery_objects(), &exemplars.discovered_objects()}) {
    for (const ObjectIdentityExemplar& exemplar : *list) {
      const Detection* face = GetFirstDetectionOfType(
          exemplar.appearance(), Detection::kFaceDetection);
      // Only exemplars with an embedded face are compared. With none, the result stays -1.
      if (face == nullptr || !DoesDetectionHaveEmbedding(*face)) continue;
      *max_similarity = std::max(
          *max_similarity, appearance_associator_->Associate(
                               appearance, exemplar.appearance(), thumbnails));
    }
  }
  return absl::OkStatus();
}

void EraseThumbnailFieldsFromAppearance(const std::vector<std::string>& names,
                                        Appearance* appearance) {
  CHECK(appearance != nullptr);
  for (const std::string& name : names) {
    // Only these two exact names take effect; any other configured name is ignored.
    const bool bytes = name == "detections.face_detection.thumbnail";
    const bool array = name == "detections.face_detection.thumbnail_array";
    if (!bytes && !array) continue;
    for (Detection& detection : *appearance->mutable_detections()) {
      if (!detection.has_face_detection()) continue;
      FaceDetection* face = detection.mutable_face_detection();
      if (bytes) {
        face->clear_thumbnail();
        // The thumbnail version is cleared together with the thumbnail bytes.
        face->clear_thumbnail_version();
      } else {
        // Passing null frees any owned array and clears the field.
        face->set_allocated_thumbnail_array(nullptr);
      }
    }
  }
}

}  // namespace quillon
