/*
 * Checks the message routines of the random field: ComputeMessage's max-product result, its pull
 * toward uniform under attenuation, its exclusive-edge rule, its floor for impossible states and
 * its error cases; the storage-releasing clear helpers; and UpdateIncomingMessages, run on a
 * CrfTestField fixture. The fixture seeds every source edge with a stale value of -7, so that each
 * expectation can tell a message that was sent from one that was cleared or one that was left
 * untouched. Expected values are built with LogNormalized, so the routines are expected to emit
 * log-probabilities that sum to one, except when there is only one target state.
 */
#include "research/quillon/framework/track/crf/message_utils.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "research/quillon/framework/track/crf/crf_test_field.h"

namespace quillon {
namespace {

// log(softmax(values)).
std::vector<double> LogNormalized(const std::vector<double>& values) {
  // Subtracting the log of the exp-sum makes the exponentials of the result add up to 1; for
  // example, {0, 0, 0} gives -log 3 for each entry.
  double sum = 0;
  for (double v : values) sum += std::exp(v);
  std::vector<double> out;
  for (double v : values) out.push_back(v - std::log(sum));
  return out;
}

void ExpectValues(const CrfMessage& message, const std::vector<double>& want,
                  double tolerance, const std::string& label) {
  // The size is asserted first, so the loop below never indexes past the end of the message;
  // `label` names the case in any failure.
  ASSERT_EQ(message.log_message_values_size(), static_cast<int>(want.size()))
      << label;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(message.log_message_values(i), want[i], tolerance)
        << label << " at " << i;
  }
}

// After normalisation only differences matter. The source's best state gets second best minus best
// and every other state gets 0. In case 1 the best is 0 and the second best is -1, which gives
// {-1, 0, 0}. In case 4 the best is state 1 (value 1) and the second best is 0, so {1, 0, 1, 1}
// equals {0, -1, 0, 0} after normalising. The pairwise table is left empty here and the call is
// still expected to succeed.
TEST(ComputeMessageTest, ExclusiveEdgeSendsSecondBestToTheSourcesBestState) {
  struct Case {
    std::vector<double> evidence;
    int targets;
    std::vector<double> before_normalisation;
  };
  for (const Case& c : {
           Case{{0, -1, -2}, 3, {-1, 0, 0}},
           // The source's best is the unidentified state: nothing to exclude.
           Case{{-2, -1, 0}, 3, {0, 0, 0}},
           // Two equal best values: flat.
           Case{{0, 0, -1}, 3, {0, 0, 0}},
           Case{{-3, 1, -2, 0}, 4, {1, 0, 1, 1}},
       }) {
    // The message is rebuilt on each case, so the exclusive flag is set on a fresh proto every
    // time.
    CrfMessage message;
    message.set_is_exclusive(true);
    ASSERT_TRUE(ComputeMessage(c.evidence, c.targets, 0, &message).ok());
    ExpectValues(message, LogNormalized(c.before_normalisation), 1e-6,
                 "exclusive");
  }
}

TEST(ComputeMessageTest, MaximisesPairwisePlusEvidence) {
  // Two source states, three target states, target-major table.
  CrfMessage message;
  for (float p : {0.f, -1.f, /**/ -2.f, 0.f, /**/ -0.5f, -0.5f}) {
    message.add_pairwise_potentials(p);
  }
  // Evidence is indexed by source state: state 0 holds -1 and state 1 holds 0; the last argument
  // is the attenuation, 0 here.
  ASSERT_TRUE(ComputeMessage({-1, 0}, 3, 0, &message).ok());
  // max(0 - 1, -1 + 0), max(-2 - 1, 0 + 0), max(-0.5 - 1, -0.5 + 0).
  ExpectValues(message, LogNormalized({-1, 0, -0.5}), 1e-6, "max-product");

  // Halfway to uniform.
  ASSERT_TRUE(ComputeMessage({-1, 0}, 3, 0.5, &message).ok());
  const std::vector<double> p = LogNormalized({-1, 0, -0.5});
  std::vector<double> want;
  // With attenuation 0.5 each probability p moves halfway toward the uniform 1/3: (p − 1/3)/2 +
  // 1/3 = p/2 + 1/6.
  for (double v : p) want.push_back(std::log((std::exp(v) - 1.0 / 3) / 2 + 1.0 / 3));
  ExpectValues(message, want, 1e-6, "attenuated");
}

TEST(ComputeMessageTest, ImpossibleStatesAreFlooredNotInfinite) {
  CrfMessage message;
  // A 2×2 table whose off-diagonal entries are close to float's lowest value, so each target state
  // has only one reachable source state.
  for (float p : {0.f, -1e30f, -1e30f, 0.f}) message.add_pairwise_potentials(p);
  // Target 0 gets max(0 + 0, -1e30 − 5000) = 0 and target 1 gets max(-1e30 + 0, -5000 + 0) =
  // -5000. The probability exp(-5000) underflows a double to zero, so the test only asks for a
  // finite value below -700 rather than the exact -5000.
  ASSERT_TRUE(ComputeMessage({0, -5000}, 2, 0, &message).ok());
  ASSERT_EQ(message.log_message_values_size(), 2);
  EXPECT_NEAR(message.log_message_values(0), 0, 1e-6);
  EXPECT_TRUE(std::isfinite(message.log_message_values(1)));
  EXPECT_LT(message.log_message_values(1), -700);
}

TEST(ComputeMessageTest, SingleTargetStateKeepsItsUnnormalisedValue) {
  CrfMessage message;
  for (float p : {-0.5f, -2.f}) message.add_pairwise_potentials(p);
  // With one target state the result is max(-0.5 + 0, -2 + 0) = -0.5; it is kept as is, whereas
  // log-normalising it would give 0.
  ASSERT_TRUE(ComputeMessage({0, 0}, 1, 0, &message).ok());
  ExpectValues(message, {-0.5}, 1e-6, "single state");
}

TEST(ComputeMessageTest, BadPairwiseTables) {
  CrfMessage message;
  message.add_log_message_values(-0.25);
  // Five entries against the 2 × 3 = 6 that two source states and three target states need.
  for (int i = 0; i < 5; ++i) message.add_pairwise_potentials(0);
  const absl::Status wrong_size = ComputeMessage({0, 0}, 3, 0, &message);
  EXPECT_EQ(wrong_size.code(), absl::StatusCode::kInternal);
  EXPECT_NE(wrong_size.message().find(
                "message->pairwise_potentials_size() == num_states_from * "
                "num_states_to"),
            std::string::npos);
  // A zero tolerance requires the earlier value to survive bit for bit when the call fails.
  ExpectValues(message, {-0.25}, 0, "unchanged");

  // The sixth entry makes the size right, so the failure now comes from the NaN value and is
  // reported as an invalid argument rather than internal.
  message.add_pairwise_potentials(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(ComputeMessage({0, 0}, 3, 0, &message).code(),
            absl::StatusCode::kInvalidArgument);
  ExpectValues(message, {-0.25}, 0, "unchanged");
}

TEST(ClearTest, ReleasesStorage) {
  CrfMessage message;
  for (int i = 0; i < 50; ++i) {
    message.add_log_message_values(i);
    message.add_pairwise_potentials(i);
  }
  ASSERT_TRUE(ClearLogMessageValues(&message).ok());
  // Capacity 0 means the storage is freed, not just emptied; the pairwise table is expected to
  // keep all 50 entries until it is cleared separately.
  EXPECT_EQ(message.log_message_values().Capacity(), 0);
  EXPECT_EQ(message.pairwise_potentials_size(), 50);
  ASSERT_TRUE(ClearPairwisePotentials(&message).ok());
  EXPECT_EQ(message.pairwise_potentials().Capacity(), 0);
}

TEST(ClearTest, AllMessagesLeavingANode) {
  CrfTestField field;
  const std::string a = field.AddNode(1, {0, 0});
  const std::string b = field.AddNode(1, {0, 0});
  const std::string c = field.AddNode(2, {0, 0});
  const auto psi = CrfTestField::Agreement(2, 0, -1);
  field.Connect(a, b, psi);
  field.Connect(a, c, psi);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {a, b}, {b, a}, {a, c}, {c, a}}) {
    field.edge(from, to).add_log_message_values(-1);
  }
  // Only edges leaving `a` are cleared; the edges from b and c into a keep their single value.
  ASSERT_TRUE(ClearAllLogMessagesFromNode(a, &field.graph()).ok());
  EXPECT_TRUE(field.edge(a, b).log_message_values().empty());
  EXPECT_TRUE(field.edge(a, c).log_message_values().empty());
  EXPECT_EQ(field.edge(b, a).log_message_values_size(), 1);
  EXPECT_EQ(field.edge(c, a).log_message_values_size(), 1);
}

class UpdateIncomingMessagesTest : public ::testing::Test {
 protected:
  static constexpr int kStates = 3;

  // A source at `timestamp` believed in `map_state`, linked to the target,
  // whose message starts with a stale value so that clearing shows.
  std::string AddSource(int64_t timestamp, int map_state, double score = 0.5) {
    // The source's unary potentials are a flat -1, so its evidence favours no state before
    // incoming messages are added.
    const std::string id = field_.AddNode(timestamp, {-1, -1, -1});
    field_.SetMapState(id, map_state);
    field_.AddEdge(id, target_, psi_).set_association_score(score);
    field_.edge(id, target_).add_log_message_values(-7);
    return id;
  }

  // The target's own timestamp is passed, so the routine picks sources relative to that frame;
  // `cap` and `attenuation` pass straight through.
  absl::Status Update(CrfMessageType type, int cap, double attenuation) {
    return UpdateIncomingMessages(field_.graph().TimestampOfNode(target_), type,
                                  cap, 1.0, attenuation, &field_.graph());
  }

  bool Sent(const std::string& source) {
    const CrfMessage& m = field_.edge(source, target_);
    // Three values with no stale -7 at the front counts as a freshly computed message.
    return m.log_message_values_size() == kStates &&
           m.log_message_values(0) != -7;
  }
  bool Cleared(const std::string& source) {
    return field_.edge(source, target_).log_message_values().empty();
  }
  bool Untouched(const std::string& source) {
    const CrfMessage& m = field_.edge(source, target_);
    // Exactly the single seeded -7 means the routine neither cleared nor recomputed this edge.
    return m.log_message_values_size() == 1 && m.log_message_values(0) == -7;
  }

  CrfTestField field_;
  CrfTestField::Table psi_ = CrfTestField::Agreement(kStates, 0, -2);
  // Members are initialised in declaration order, so `field_` exists before the target is added to
  // it and `psi_` can already use kStates.
  std::string target_ = field_.AddNode(100, {0, 0, 0});
};

TEST_F(UpdateIncomingMessagesTest, CapLetsTheNearestSourcesOfAStateThrough) {
  std::vector<std::string> sources;
  // Five sources all believed in state 1, at increasing times before the target at 100.
  for (int t : {10, 20, 30, 40, 50}) sources.push_back(AddSource(t, 1));
  const std::string other_state = AddSource(5, 0);
  // With a cap of 3 only the three nearest in time (30, 40 and 50) send and the older ones are
  // cleared; the state-0 source at 5 is counted under its own state, so it sends even though it is
  // the oldest.
  ASSERT_TRUE(Update(kForwardMessage, 3, 1).ok());
  EXPECT_TRUE(Cleared(sources[0]));
  EXPECT_TRUE(Cleared(sources[1]));
  EXPECT_TRUE(Sent(sources[2]));
  EXPECT_TRUE(Sent(sources[3]));
  EXPECT_TRUE(Sent(sources[4]));
  EXPECT_TRUE(Sent(other_state));
}

TEST_F(UpdateIncomingMessagesTest, CapTable) {
  struct Case {
    int cap;
    int sent;
  };
  // Only -1 lifts the cap (all four send); 0 and -5 behave like 1. In every case the nearest
  // source, at 40, is among those that send.
  for (const Case& c : {Case{-1, 4}, Case{0, 1}, Case{1, 1}, Case{2, 2},
                        Case{-5, 1}}) {
    CrfTestField fresh;
    // Reset to an empty field and re-add the target, so sources from the previous case do not
    // count toward this cap.
    field_ = fresh;
    target_ = field_.AddNode(100, {0, 0, 0});
    std::vector<std::string> sources;
    for (int t : {10, 20, 30, 40}) sources.push_back(AddSource(t, 0));
    ASSERT_TRUE(Update(kForwardMessage, c.cap, 1).ok());
    int sent = 0;
    for (const std::string& s : sources) sent += Sent(s);
    EXPECT_EQ(sent, c.sent) << "cap " << c.cap;
    EXPECT_TRUE(Sent(sources.back())) << "cap " << c.cap;
  }
}

TEST_F(UpdateIncomingMessagesTest, WithinAFrameTheCapGoesBySourceId) {
  // Edges added in the reverse order of their source ids.
  const std::string first = field_.AddNode(50, {-1, -1, -1});
  const std::string second = field_.AddNode(50, {-1, -1, -1});
  // `first` was created first and is expected to have the smaller id; its edge is added last, so
  // this shows that edge order does not decide the tie at equal timestamps.
  for (const std::string& id : {second, first}) {
    field_.SetMapState(id, 0);
    field_.AddEdge(id, target_, psi_).add_log_message_values(-7);
  }
  ASSERT_TRUE(Update(kForwardMessage, 1, 1).ok());
  EXPECT_TRUE(Sent(first));
  EXPECT_TRUE(Cleared(second));
}

TEST_F(UpdateIncomingMessagesTest, UnidentifiedSourcesAcrossFrames) {
  // With attenuation 1 the message is dropped.
  const std::string unidentified = AddSource(50, kStates - 1);
  // A source in its last, unidentified, state at another time is cleared when the attenuation is
  // 1.
  ASSERT_TRUE(Update(kForwardMessage, -1, 1).ok());
  EXPECT_TRUE(Cleared(unidentified));

  // With 0.5 it is halfway to uniform: evidence [0, 0, log 3] gives
  // [0.2, 0.2, 0.6] through the near-diagonal table.
  field_.node(unidentified).clear_unary_potentials();
  for (double u : {0.0, 0.0, std::log(3.0)}) {
    field_.node(unidentified).add_unary_potentials(u);
  }
  field_.edge(unidentified, target_).clear_pairwise_potentials();
  for (int i = 0; i < kStates * kStates; ++i) {
    // In a 3×3 table flattened row by row, the diagonal sits at indices 0, 4 and 8, the multiples
    // of kStates + 1; off-diagonal entries of -50 pass the evidence through almost unchanged.
    field_.edge(unidentified, target_)
        .add_pairwise_potentials(i % (kStates + 1) == 0 ? 0 : -50);
  }
  ASSERT_TRUE(Update(kForwardMessage, -1, 0.5).ok());
  const std::vector<double> p =
      field_.MessageProbabilities(unidentified, target_);
  ASSERT_EQ(p.size(), 3u);
  // 0.2/2 + 1/6 ≈ 0.267 and 0.6/2 + 1/6 ≈ 0.467; with p[1] ≈ 0.267 the three still sum to 1.
  EXPECT_NEAR(p[0], 0.2 / 2 + 1.0 / 6, 1e-6);
  EXPECT_NEAR(p[2], 0.6 / 2 + 1.0 / 6, 1e-6);
}

TEST_F(UpdateIncomingMessagesTest, UnidentifiedSourceInTheSameFrameSends) {
  const std::string same_frame = AddSource(100, kStates - 1);
  // In the same frame the unidentified state is not dropped: an intra-frame update sends it.
  ASSERT_TRUE(Update(kIntraFrameMessage, -1, 1).ok());
  EXPECT_TRUE(Sent(same_frame));
}

TEST_F(UpdateIncomingMessagesTest, OnlyTheBestScoredOfAssociatedSourcesSends) {
  const std::string face = AddSource(50, 0, 0.9);
  const std::string person = AddSource(50, 1, 0.4);
  const std::string tie_a = AddSource(40, 0, 0.7);
  const std::string tie_b = AddSource(40, 1, 0.7);
  // Face and person list each other, so only the higher score (0.9) sends. The tie pair lists only
  // each other, not themselves, and still forms a group.
  field_.node(face).add_associated_node_ids(face);
  field_.node(face).add_associated_node_ids(person);
  field_.node(person).add_associated_node_ids(person);
  field_.node(person).add_associated_node_ids(face);
  field_.node(tie_a).add_associated_node_ids(tie_b);
  field_.node(tie_b).add_associated_node_ids(tie_a);
  ASSERT_TRUE(Update(kForwardMessage, -1, 1).ok());
  EXPECT_TRUE(Sent(face));
  // Passed over: keeps its stale message.
  EXPECT_TRUE(Untouched(person));
  // Equal scores: both skip.
  EXPECT_TRUE(Untouched(tie_a));
  EXPECT_TRUE(Untouched(tie_b));
}

TEST_F(UpdateIncomingMessagesTest, ExcludedNodes) {
  const std::string excluded_source = AddSource(50, 0);
  field_.node(excluded_source).set_is_excluded(true);
  ASSERT_TRUE(Update(kForwardMessage, -1, 1).ok());
  // An excluded source has its message cleared rather than left stale.
  EXPECT_TRUE(Cleared(excluded_source));

  // An excluded target receives nothing and sends nothing.
  const std::string source = AddSource(60, 0);
  const std::string later = field_.AddNode(200, {0, 0, 0});
  field_.AddEdge(target_, later, psi_).add_log_message_values(-7);
  field_.node(target_).set_is_excluded(true);
  // With the target excluded, the source at 60 keeps its stale -7 and the target's own outgoing
  // edge to `later` is emptied.
  ASSERT_TRUE(Update(kForwardMessage, -1, 1).ok());
  EXPECT_TRUE(Untouched(source));
  EXPECT_TRUE(field_.edge(target_, later).log_message_values().empty());
}

TEST_F(UpdateIncomingMessagesTest, DirectionsTakeTheirOwnSources) {
  const std::string earlier = AddSource(50, 0);
  const std::string same = AddSource(100, 0);
  const std::string later = AddSource(150, 0);
  struct Case {
    CrfMessageType type;
    std::string sent;
  };
  for (const Case& c : {Case{kForwardMessage, earlier},
                        Case{kIntraFrameMessage, same},
                        Case{kBackwardMessage, later}}) {
    // Every edge is reseeded before each direction, so a message sent in an earlier case cannot
    // make Sent true here.
    for (const std::string& s : {earlier, same, later}) {
      field_.edge(s, target_).clear_log_message_values();
      field_.edge(s, target_).add_log_message_values(-7);
    }
    ASSERT_TRUE(Update(c.type, -1, 1).ok());
    for (const std::string& s : {earlier, same, later}) {
      // Forward takes only the earlier frame, intra-frame takes only the target's frame, and
      // backward takes only the later frame.
      EXPECT_EQ(Sent(s), s == c.sent) << c.type << " " << s;
    }
  }
}

TEST_F(UpdateIncomingMessagesTest, BackwardMessagesComeFromEveryLaterFrame) {
  // No node of the next frame links to the target; the one after does.
  const std::string next_frame = field_.AddNode(150, {0, 0, 0});
  const std::string far = AddSource(200, 0);
  // Makes sure the empty frame at 150 is really in the graph, so the backward update has to look
  // past it to reach the source at 200.
  ASSERT_TRUE(field_.graph().HasNode(next_frame));
  ASSERT_TRUE(Update(kBackwardMessage, -1, 1).ok());
  EXPECT_TRUE(Sent(far));
}

TEST_F(UpdateIncomingMessagesTest, EvidenceLeavesOutTheTargetAndOtherDirections) {
  // source (t=50) -> target (t=100); the source hears from an earlier node
  // (counted forward), from the target (never counted back) and from a later
  // node (not counted forward).
  const std::string source = AddSource(50, 0);
  const std::string earlier = field_.AddNode(10, {0, 0, 0});
  const std::string later = field_.AddNode(120, {0, 0, 0});
  // The earlier node's message is {0, -1, -2}. The other two send {-9, 0, -9}, which would shift
  // the evidence toward state 1 if they were counted.
  for (const std::string& from : {earlier, target_, later}) {
    CrfMessage& m = field_.AddEdge(from, source, psi_);
    for (double p : from == earlier ? std::vector<double>{0, -1, -2}
                                    : std::vector<double>{-9, 0, -9}) {
      m.add_log_message_values(p);
    }
  }
  ASSERT_TRUE(Update(kForwardMessage, -1, 1).ok());
  // Evidence [-1, -2, -3] through the agreement table (0 / -2).
  CrfMessage expected;
  for (int i = 0; i < kStates; ++i) {
    // Built in the target-major layout of the earlier test: entry i*kStates + j is psi_[j][i].
    for (int j = 0; j < kStates; ++j) expected.add_pairwise_potentials(psi_[j][i]);
  }
  // The source's unary {-1, -1, -1} plus the earlier message {0, -1, -2} gives {-1, -2, -3}, with
  // attenuation 0.
  ASSERT_TRUE(ComputeMessage({-1, -2, -3}, kStates, 0, &expected).ok());
  ExpectValues(field_.edge(source, target_),
               {expected.log_message_values().begin(),
                expected.log_message_values().end()},
               1e-6, "evidence");
}

TEST_F(UpdateIncomingMessagesTest, Errors) {
  const std::string source = AddSource(50, 0);
  const std::string earlier = field_.AddNode(10, {0, 0, 0});
  // A single value where three source states are needed.
  field_.AddEdge(earlier, source, psi_).add_log_message_values(0);
  const absl::Status mismatch = Update(kForwardMessage, -1, 1);
  EXPECT_EQ(mismatch.code(), absl::StatusCode::kInternal);
  EXPECT_NE(mismatch.message().find("QuillonError: "), std::string::npos);
  EXPECT_NE(mismatch.message().find(
                "message->log_message_values_size() == num_states_from"),
            std::string::npos);

  // Once the message is emptied it no longer raises the size error, so the next failure comes from
  // the -inf unary, an invalid argument.
  field_.edge(earlier, source).clear_log_message_values();
  field_.node(source).set_unary_potentials(
      1, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(Update(kForwardMessage, -1, 1).code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace quillon
