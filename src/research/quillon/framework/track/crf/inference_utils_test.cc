/*
 * Checks belief propagation on small random fields against brute force. TestField builds each
 * field twice: once as a CrfGraph through CrfTestField, and once as an Enumerated copy whose score
 * is summed over every joint assignment. That gives exact max-marginals and MAP assignments to
 * compare with the beliefs and map states that ForwardBeliefPropagation and
 * BackwardBeliefPropagation write. Hand-built fields cover lone and excluded nodes, removal of
 * same-kind nodes claiming one identity in a frame, entry takeover by unidentified nodes, and
 * rejection of non-finite settings and malformed messages.
 */
#include "research/quillon/framework/track/crf/inference_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "research/quillon/framework/track/crf/crf_test_field.h"

namespace quillon {
namespace {

using Table = CrfTestField::Table;

// The field written out for enumeration: node i has unary[i]; each pair adds
// psi[state of a][state of b].
struct Enumerated {
  // One pairwise term, indexed by node a's state first and then node b's. This matches the order
  // in which Connect hands the table to the graph.
  struct Pair {
    int a;
    int b;
    Table psi;
  };
  // unary[i] holds node i's potentials. Its size is that node's state count, and i follows
  // TestField's insertion order.
  std::vector<std::vector<double>> unary;
  std::vector<Pair> pairs;

  // Log score of a full assignment, where x[i] is node i's state and x needs one entry per node.
  // Exact max-marginals and the MAP are maxima of this sum.
  double Score(const std::vector<int>& x) const {
    double score = 0;
    for (size_t i = 0; i < unary.size(); ++i) score += unary[i][x[i]];
    for (const Pair& p : pairs) score += p.psi[x[p.a]][x[p.b]];
    return score;
  }

  // Calls `visit` with every joint assignment.
  template <typename Visit>
  void ForEachAssignment(Visit visit) const {
    std::vector<int> x(unary.size(), 0);
    while (true) {
      visit(x);
      size_t i = 0;
      // Odometer step: node 0 changes fastest, and a digit that reaches its state count resets to
      // 0 and carries on. With two 2-state nodes the order is [0,0], [1,0], [0,1], [1,1].
      while (i < x.size() && ++x[i] == static_cast<int>(unary[i].size())) {
        x[i++] = 0;
      }
      // The carry ran past the last node, so every assignment has been visited. An empty field is
      // visited once, with an empty x.
      if (i == x.size()) return;
    }
  }

  // Per node, the normalised exp of its max-marginal log score.
  std::vector<std::vector<double>> MaxMarginalBeliefs() const {
    std::vector<std::vector<double>> best;
    for (const auto& u : unary) {
      // Every state starts at -inf so that the first score seen replaces it.
      best.emplace_back(u.size(), -std::numeric_limits<double>::infinity());
    }
    ForEachAssignment([&](const std::vector<int>& x) {
      const double s = Score(x);
      for (size_t i = 0; i < x.size(); ++i) {
        // Max-marginal of (i, state): the best score over all assignments that put node i in that
        // state.
        best[i][x[i]] = std::max(best[i][x[i]], s);
      }
    });
    for (auto& b : best) {
      // Subtracting the top score keeps the largest term at exp(0) = 1 and avoids underflow. For
      // example, maxima {-1, -3} become {1, e^-2} and then about {0.881, 0.119}.
      const double top = *std::max_element(b.begin(), b.end());
      double sum = 0;
      for (double& v : b) sum += v = std::exp(v - top);
      for (double& v : b) v /= sum;
    }
    return best;
  }

  std::vector<int> MapAssignment() const {
    std::vector<int> best_x;
    double best = -std::numeric_limits<double>::infinity();
    ForEachAssignment([&](const std::vector<int>& x) {
      // Strict > keeps the first best assignment in odometer order when scores tie.
      if (Score(x) > best) {
        best = Score(x);
        best_x = x;
      }
    });
    return best_x;
  }
};

// A field built both as a graph and for enumeration.
class TestField {
 public:
  // The seed fixes every draw, so each (states, seed) pair rebuilds the same field on every run.
  TestField(int states, unsigned seed) : states_(states), random_(seed) {}

  // A node with random unary potentials whose anchor detection is of the
  // given kind, so that nodes of different kinds never compete.
  std::string AddNode(int64_t timestamp, Detection::DetectionCase kind) {
    std::vector<double> unary(states_);
    // Unary potentials are drawn uniformly from [-2, 0).
    for (double& u : unary) u = Draw(-2, 0);
    const std::string id = field_.AddNode(timestamp, unary);
    Detection* detection =
        field_.node(id).mutable_appearance()->add_detections();
    // Any kind other than face, person or gesture gets an animal detection.
    switch (kind) {
      case Detection::kFaceDetection:
        detection->mutable_face_detection();
        break;
      case Detection::kPersonDetection:
        detection->mutable_person_detection();
        break;
      case Detection::kGestureDetection:
        detection->mutable_gesture_detection();
        break;
      default:
        detection->mutable_animal_detection();
        break;
    }
    // The enumerated copy and ids_ grow together, so index i names the same node in both.
    enumerated_.unary.push_back(unary);
    ids_.push_back(id);
    return id;
  }

  // a and b are insertion indices. Each of the states x states entries is drawn from [-coupling,
  // 0), so a larger coupling lets pairwise terms outweigh the unaries more often.
  void Connect(int a, int b, double coupling) {
    Table psi(states_, std::vector<double>(states_));
    for (auto& row : psi) {
      for (double& p : row) p = Draw(-coupling, 0);
    }
    // The same table goes to the graph and to the enumerated copy, so both describe one field.
    field_.Connect(ids_[a], ids_[b], psi);
    enumerated_.pairs.push_back({a, b, psi});
  }

  CrfGraph& graph() { return field_.graph(); }
  const Enumerated& enumerated() const { return enumerated_; }
  const CrfNode& node(int i) { return field_.node(ids_[i]); }

 private:
  double Draw(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  const int states_;
  // Shared by all draws, so the order of AddNode and Connect calls decides every value.
  std::mt19937 random_;
  CrfTestField field_;
  Enumerated enumerated_;
  std::vector<std::string> ids_;
};

// Exact inference: no caps, no attenuation, iterations until settled.
BeliefPropagationConfig ExactConfig() {
  BeliefPropagationConfig config;
  // -1 lifts the per-state cap, so no cross-frame message is dropped for sharing a MAP state.
  config.set_max_num_messages_per_state(-1);
  // Messages from sources believed unidentified get attenuation 0, the same as every other
  // message.
  config.set_unidentified_attenuate(0);
  config.set_max_num_iters(200);
  return config;
}

void ExpectBeliefs(const CrfNode& node, const std::vector<double>& want,
                   double tolerance, const std::string& label) {
  // An ASSERT in a void helper only returns from the helper; the calling test records the failure
  // and keeps running.
  ASSERT_EQ(node.beliefs_size(), static_cast<int>(want.size())) << label;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(node.beliefs(i), want[i], tolerance) << label << " state " << i;
  }
}

// B is a face and C a person, so the two nodes sharing t=2 never compete as rival claimants. The
// chain A-B-C-D has no loop, so max-product should be exact.
TEST(BeliefPropagationTest, ForwardThenBackwardGivesExactMaxMarginalsOnATree) {
  // t=1: A; t=2: B (face) - C (person); t=3: D. Edges A-B, B-C, C-D.
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    for (int states : {2, 3, 4}) {
      TestField field(states, seed);
      field.AddNode(1, Detection::kFaceDetection);
      field.AddNode(2, Detection::kFaceDetection);
      field.AddNode(2, Detection::kPersonDetection);
      field.AddNode(3, Detection::kFaceDetection);
      field.Connect(0, 1, 3);
      field.Connect(1, 2, 3);
      field.Connect(2, 3, 3);
      const BeliefPropagationConfig config = ExactConfig();
      // One forward pass per frame, in time order, so each frame reads messages already computed
      // for earlier frames.
      for (int64_t t : {1, 2, 3}) {
        ASSERT_TRUE(ForwardBeliefPropagation(t, config, &field.graph()).ok());
      }
      // After the forward passes the latest node already sees everything.
      const auto want = field.enumerated().MaxMarginalBeliefs();
      const std::string label = "seed " + std::to_string(seed) + " states " +
                                std::to_string(states);
      // D is the latest node, so only it is checked before the backward pass.
      ExpectBeliefs(field.node(3), want[3], 1e-5, label + " forward D");

      // The backward pass carries later frames back to A, B and C. The node count confirms nothing
      // was removed along the way.
      ASSERT_TRUE(BackwardBeliefPropagation(config, &field.graph()).ok());
      ASSERT_EQ(field.graph().NumNodes(), 4) << label;
      for (int i = 0; i < 4; ++i) {
        ExpectBeliefs(field.node(i), want[i], 1e-5,
                      label + " node " + std::to_string(i));
      }
    }
  }
}

// Whether the node's largest belief is clearly above the others.
bool HasUniqueBest(const CrfNode& node) {
  // Copies the float beliefs and sorts them descending through reverse iterators. A gap above 1e-4
  // between the top two counts as unique; fewer than two beliefs always counts.
  std::vector<float> b(node.beliefs().begin(), node.beliefs().end());
  std::sort(b.rbegin(), b.rend());
  return b.size() < 2 || b[0] - b[1] > 1e-4;
}

// Max-product on a single loop, once settled, gives the MAP assignment
// wherever no belief is tied (a tie means the loop's best cycle wraps around
// it more than once).
TEST(BeliefPropagationTest, LoopsInOneFrameFindTheMapAssignment) {
  // Every node in a loop gets a different kind, so none can be removed as a rival claimant.
  const Detection::DetectionCase kinds[] = {
      Detection::kFaceDetection, Detection::kPersonDetection,
      Detection::kGestureDetection, Detection::kAnimalDetection};
  int checked = 0;
  for (int size : {3, 4}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      TestField field(3, seed);
      for (int i = 0; i < size; ++i) field.AddNode(7, kinds[i]);
      // Node i links to node i+1, and the last node links back to node 0, closing one cycle of
      // length size.
      for (int i = 0; i < size; ++i) field.Connect(i, (i + 1) % size, 1.5);
      ASSERT_TRUE(
          ForwardBeliefPropagation(7, ExactConfig(), &field.graph()).ok());
      bool tied = false;
      for (int i = 0; i < size; ++i) tied |= !HasUniqueBest(field.node(i));
      // Seeds with any tied node are skipped rather than compared.
      if (tied) continue;
      ++checked;
      const std::vector<int> want = field.enumerated().MapAssignment();
      for (int i = 0; i < size; ++i) {
        EXPECT_EQ(field.node(i).map_state(), want[i])
            << "loop of " << size << " seed " << seed << " node " << i;
      }
    }
  }
  // At least 30 of the 40 seeded loops must have been compared, so skipping cannot empty the test.
  EXPECT_GE(checked, 30);
}

TEST(BeliefPropagationTest, LoneNodeGetsItsScaledUnaryBeliefs) {
  struct Case {
    std::vector<double> unary;
    double multiplier;
    int map_state;
  };
  for (const Case& c : {
           Case{{0, -1}, 1, 0},
           Case{{0, -1}, 2, 0},
           Case{{-1, 0.5, -3}, 0.5, 1},
           // Ties go to the higher state, so to "unidentified".
           Case{{-1, -1}, 1, 1},
           Case{{-2, 0, 0}, 1, 2},
           Case{{0, 0, 0, 0}, 3, 3},
       }) {
    // Apart from the multiplier, the config keeps its defaults.
    CrfTestField field;
    const std::string id = field.AddNode(3, c.unary);
    BeliefPropagationConfig config;
    config.set_log_belief_multiplier(c.multiplier);
    ASSERT_TRUE(ForwardBeliefPropagation(3, config, &field.graph()).ok());
    std::vector<double> want;
    double sum = 0;
    // Expected beliefs are the softmax of multiplier times unary. For {0, -1} with multiplier 2
    // this is exp(0) and exp(-2), normalised to about {0.881, 0.119}, with MAP state 0.
    for (double u : c.unary) sum += std::exp(u * c.multiplier);
    for (double u : c.unary) want.push_back(std::exp(u * c.multiplier) / sum);
    ExpectBeliefs(field.node(id), want, 1e-6, "lone node");
    EXPECT_EQ(field.node(id).map_state(), c.map_state);
  }
}

TEST(BeliefPropagationTest, SingleStateBeliefIsExpNotOne) {
  CrfTestField field;
  const std::string id = field.AddNode(3, {-2});
  ASSERT_TRUE(
      ForwardBeliefPropagation(3, BeliefPropagationConfig(), &field.graph())
          .ok());
  // With one state the belief is exp(-2) ≈ 0.135, so a single-state node's belief is not
  // normalised to 1.
  ExpectBeliefs(field.node(id), {std::exp(-2.0)}, 1e-7, "single state");
  EXPECT_EQ(field.node(id).map_state(), 0);
}

TEST(BeliefPropagationTest, ExcludedNodeKeepsItsUnaryBeliefs) {
  CrfTestField field;
  const std::string a = field.AddNode(1, {0, -1, -1});
  const std::string b = field.AddNode(1, {-3, 0, -3});
  field.Connect(a, b, CrfTestField::Agreement(3, 0, -5));
  // Once b is excluded, its beliefs come only from its own unaries.
  field.node(b).set_is_excluded(true);
  ASSERT_TRUE(
      ForwardBeliefPropagation(1, BeliefPropagationConfig(), &field.graph())
          .ok());
  const double e = std::exp(1.0);
  // Softmax of {-3, 0, -3}: the middle state gets 1 / (1 + 2e^-3) ≈ 0.909, and each other state
  // gets that times e^-3 ≈ 0.045.
  ExpectBeliefs(field.node(b), {1 / (2 / (e * e * e) + 1) / (e * e * e),
                                1 / (2 / (e * e * e) + 1),
                                1 / (2 / (e * e * e) + 1) / (e * e * e)},
                1e-6, "excluded");
  // An excluded node's outgoing messages are emptied, so b sends nothing to a.
  EXPECT_TRUE(field.edge(b, a).log_message_values().empty());
}

// Two nodes in one frame claiming the same identity.
class ImplausibleNodesTest : public ::testing::Test {
 protected:
  std::string AddClaimant(Detection::DetectionCase kind) {
    // Each claimant sits at frame 5 with unaries {0, -4, -4}. Its own evidence therefore favours
    // state 0, and claimants of one kind contend for that identity.
    const std::string id = field_.AddNode(5, {0, -4, -4});
    Detection* d = field_.node(id).mutable_appearance()->add_detections();
    if (kind == Detection::kFaceDetection) {
      d->mutable_face_detection();
    } else {
      d->mutable_person_detection();
    }
    return id;
  }
  // An edge to a node of the previous frame carrying `score`.
  void GiveScore(const std::string& id, double score) {
    // The partner sits at frame 1 with flat unaries. The edge runs from the claimant to it and
    // carries the association score.
    const std::string other = field_.AddNode(1, {0, 0, 0});
    field_.AddEdge(id, other, CrfTestField::Agreement(3, 0, 0))
        .set_association_score(score);
  }

  CrfTestField field_;
};

TEST_F(ImplausibleNodesTest, TheBestAssociatedNodeOfAKindStays) {
  const std::string first = AddClaimant(Detection::kFaceDetection);
  const std::string second = AddClaimant(Detection::kFaceDetection);
  GiveScore(first, 0.3);
  GiveScore(second, 0.8);
  ASSERT_TRUE(
      ForwardBeliefPropagation(5, BeliefPropagationConfig(), &field_.graph())
          .ok());
  // The claimant with the lower score (0.3 against 0.8) is removed together with its outgoing
  // edges.
  EXPECT_FALSE(field_.graph().HasNode(first));
  EXPECT_TRUE(field_.graph().HasNode(second));
  EXPECT_TRUE(field_.graph().GetEdgesFrom(first).empty());
}

// With no scores, the tie is decided by node id; the test expects first, the node added first, to
// hold the smaller id.
TEST_F(ImplausibleNodesTest, WithoutScoresTheSmallestIdStays) {
  const std::string first = AddClaimant(Detection::kFaceDetection);
  const std::string second = AddClaimant(Detection::kFaceDetection);
  ASSERT_TRUE(
      ForwardBeliefPropagation(5, BeliefPropagationConfig(), &field_.graph())
          .ok());
  EXPECT_TRUE(field_.graph().HasNode(first));
  EXPECT_FALSE(field_.graph().HasNode(second));
}

TEST_F(ImplausibleNodesTest, DifferentKindsBothStay) {
  const std::string face = AddClaimant(Detection::kFaceDetection);
  const std::string person = AddClaimant(Detection::kPersonDetection);
  // Starts true, so the check below proves that RemoveImplausibleNodes wrote false.
  bool removed = true;
  ASSERT_TRUE(
      ForwardBeliefPropagation(5, BeliefPropagationConfig(), &field_.graph())
          .ok());
  // A second, explicit removal pass after propagation finds nothing to remove between a face and a
  // person.
  ASSERT_TRUE(RemoveImplausibleNodes(5, &field_.graph(), &removed).ok());
  EXPECT_FALSE(removed);
  EXPECT_TRUE(field_.graph().HasNode(face));
  EXPECT_TRUE(field_.graph().HasNode(person));
}

TEST_F(ImplausibleNodesTest, UnidentifiedAndExcludedNodesNeverCompete) {
  // Two states with unaries {-4, 0}: the last, unidentified state wins. So a and b share a MAP
  // state without competing.
  const std::string a = field_.AddNode(5, {-4, 0});
  const std::string b = field_.AddNode(5, {-4, 0});
  const std::string c = AddClaimant(Detection::kFaceDetection);
  const std::string d = AddClaimant(Detection::kFaceDetection);
  // d also claims state 0, but as an excluded node it does not compete with c.
  field_.node(d).set_is_excluded(true);
  ASSERT_TRUE(
      ForwardBeliefPropagation(5, BeliefPropagationConfig(), &field_.graph())
          .ok());
  EXPECT_EQ(field_.graph().NumNodesAtTimestamp(5), 4);
  EXPECT_EQ(field_.node(a).map_state(), 1);
  EXPECT_EQ(field_.node(c).map_state(), 0);
  EXPECT_EQ(field_.node(b).map_state(), 1);
  EXPECT_EQ(field_.node(d).map_state(), 0);
}

TEST_F(ImplausibleNodesTest, SkippingIntraFrameReasoningSkipsRemoval) {
  const std::string first = AddClaimant(Detection::kFaceDetection);
  const std::string second = AddClaimant(Detection::kFaceDetection);
  field_.Connect(first, second, CrfTestField::Agreement(3, 0, -1));
  BeliefPropagationConfig config;
  // With intra-frame reasoning skipped, both claimants of state 0 stay, and the edge between them
  // gets no message.
  config.set_skip_intra_frame_reasoning(true);
  ASSERT_TRUE(ForwardBeliefPropagation(5, config, &field_.graph()).ok());
  EXPECT_TRUE(field_.graph().HasNode(first));
  EXPECT_TRUE(field_.graph().HasNode(second));
  EXPECT_TRUE(field_.edge(first, second).log_message_values().empty());
  EXPECT_EQ(field_.node(first).map_state(), 0);
}

TEST(BackwardBeliefPropagationTest, SingleFrameIsLeftAlone) {
  CrfTestField field;
  const std::string id = field.AddNode(4, {0, -1});
  field.SetMapState(id, 1);
  ASSERT_TRUE(
      BackwardBeliefPropagation(BeliefPropagationConfig(), &field.graph()).ok());
  EXPECT_EQ(field.node(id).map_state(), 1);
  // 0.9 is not the softmax of {0, -1}, so this shows the pass left the node's beliefs as
  // SetMapState set them.
  EXPECT_FLOAT_EQ(field.node(id).beliefs(1), 0.9f);
  // An empty graph is accepted too.
  CrfGraph empty;
  EXPECT_TRUE(BackwardBeliefPropagation(BeliefPropagationConfig(), &empty).ok());
}

TEST(BackwardBeliefPropagationTest, UnidentifiedNodeTakesOverItsBestLaterNeighbour) {
  CrfTestField field;
  // Believed to be entry 0 so far; its own evidence says "unidentified".
  const std::string node = field.AddNode(1, {-5, -5, 0});
  field.SetMapState(node, 0);
  // object_ids is indexed by state: states 0 and 1 map to "10" and "11", and the unidentified
  // state to "-1".
  for (const char* id : {"10", "11", "-1"}) field.node(node).add_object_ids(id);
  struct Neighbour {
    int map_state;
    double score;
  };
  // Three later neighbours, in states 0, 1 and 0. The one in state 1 has the highest score, 0.9.
  for (const Neighbour& n : {Neighbour{0, 0.4}, Neighbour{1, 0.9},
                             Neighbour{0, 0.6}}) {
    const std::string later = field.AddNode(2, {0, 0, 0});
    field.SetMapState(later, n.map_state);
    for (const char* id : {"7", "8", "-1"}) field.node(later).add_object_ids(id);
    // The edge runs from the later node into node and carries the association score.
    field.Connect(later, node, CrfTestField::Agreement(3, 0, 0), n.score);
  }
  ASSERT_TRUE(
      BackwardBeliefPropagation(BeliefPropagationConfig(), &field.graph()).ok());
  const CrfNode& result = field.node(node);
  // The node settles on its unidentified state and records entry 1 from the 0.9 neighbour. It also
  // copies that neighbour's id for entry 1, "8", into its own unidentified slot.
  EXPECT_EQ(result.map_state(), 2);
  EXPECT_EQ(result.unidentified_entry_id(), 1);
  EXPECT_EQ(result.object_ids(2), "8");
  EXPECT_FALSE(result.is_excluded());
}

// The best later neighbour is believed unidentified itself (its message
// counts since such messages are only attenuated): the node takes over the
// entry that neighbour took over, or stays unidentified when there is none,
// never the neighbour's unidentified state as an entry.
TEST(BackwardBeliefPropagationTest, UnidentifiedNeighbourGivesNoEntry) {
  struct Case {
    const char* name;
    int neighbour_took_over;  // -1: none
    std::vector<const char*> neighbour_ids;
    bool takes_over;
    int want_entry;
    const char* want_id;
  };
  // In the first case the neighbour is plainly unidentified, so node gets no entry and keeps "-1".
  // In the second, the neighbour took over entry 1 and holds "8" in its unidentified slot, which
  // node inherits.
  const Case cases[] = {
      {"unidentified", -1, {"7", "8", "-1"}, false, -1, "-1"},
      {"took over entry 1", 1, {"7", "8", "8"}, true, 1, "8"},
  };
  for (const Case& c : cases) {
    CrfTestField field;
    const std::string node = field.AddNode(1, {-5, -5, 0});
    field.SetMapState(node, 0);
    for (const char* id : {"10", "11", "-1"}) field.node(node).add_object_ids(id);
    const std::string later = field.AddNode(2, {0, 0, 0});
    // State 2 is the neighbour's last state, so the neighbour is believed unidentified.
    field.SetMapState(later, 2);
    if (c.neighbour_took_over >= 0) {
      field.node(later).set_unidentified_entry_id(c.neighbour_took_over);
    }
    for (const char* id : c.neighbour_ids) field.node(later).add_object_ids(id);
    field.Connect(later, node, CrfTestField::Agreement(3, 0, 0), 0.9);
    BeliefPropagationConfig config;
    // 0.5 rather than 1, so the unidentified neighbour's message is attenuated instead of cleared.
    config.set_unidentified_attenuate(0.5);
    ASSERT_TRUE(BackwardBeliefPropagation(config, &field.graph()).ok());
    const CrfNode& result = field.node(node);
    EXPECT_EQ(result.map_state(), 2) << c.name;
    EXPECT_EQ(result.has_unidentified_entry_id(), c.takes_over) << c.name;
    if (c.takes_over) {
      EXPECT_EQ(result.unidentified_entry_id(), c.want_entry) << c.name;
    }
    EXPECT_EQ(result.object_ids(2), c.want_id) << c.name;
  }
}

TEST(BeliefPropagationTest, RejectsWeightsThatMakeBeliefsNonFinite) {
  CrfTestField field;
  const std::string id = field.AddNode(1, {0, -1});
  struct Case {
    double unary_weight;
    double multiplier;
    double attenuate;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case has exactly one bad value: a zero unary weight, or a NaN or infinite weight,
  // multiplier or attenuation.
  for (const Case& c : {Case{0, 1, 1}, Case{nan, 1, 1}, Case{inf, 1, 1},
                        Case{1, nan, 1}, Case{1, -inf, 1}, Case{1, 1, nan}}) {
    BeliefPropagationConfig config;
    config.set_unary_weight(c.unary_weight);
    config.set_log_belief_multiplier(c.multiplier);
    config.set_unidentified_attenuate(c.attenuate);
    EXPECT_EQ(ForwardBeliefPropagation(1, config, &field.graph()).code(),
              absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(BackwardBeliefPropagation(config, &field.graph()).code(),
              absl::StatusCode::kInvalidArgument);
  }
  // No rejected config wrote any belief.
  EXPECT_EQ(field.node(id).beliefs_size(), 0);

  // A NaN unary under the default config is rejected as well, again before any belief is written.
  field.node(id).set_unary_potentials(0, std::nan(""));
  const absl::Status bad_unary =
      ForwardBeliefPropagation(1, BeliefPropagationConfig(), &field.graph());
  EXPECT_EQ(bad_unary.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(field.node(id).beliefs_size(), 0);
}

TEST(BeliefPropagationTest, MessageOfTheWrongLengthIsAnError) {
  CrfTestField field;
  const std::string node = field.AddNode(2, {0, -1});
  const std::string later = field.AddNode(3, {0, -1});
  // The preset message has one value, while both nodes have two states.
  field.AddEdge(later, node, CrfTestField::Agreement(2, 0, -1))
      .add_log_message_values(0);
  const absl::Status status =
      ForwardBeliefPropagation(2, BeliefPropagationConfig(), &field.graph());
  // A failed length RET_CHECK yields INTERNAL, with the QuillonError prefix and the failed
  // condition in the text.
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_NE(status.message().find("QuillonError: "), std::string::npos);
  EXPECT_NE(status.message().find("log_message_values_size() == "),
            std::string::npos);
}

}  // namespace
}  // namespace quillon
