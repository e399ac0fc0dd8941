/*
 * Test helper that builds a CrfGraph by hand. AddNode stores a node and writes the id the graph
 * assigned back into it. SetMapState fakes inference results on a node, and AddEdge and Connect
 * lay a source-major table out as a target-major message. Nodes must be added before any edge that
 * names them, because AddEdge reads each end's state count through node(), which aborts on an
 * unknown id. Every graph failure aborts through CHECK rather than returning a status.
 */
#include "research/quillon/framework/track/crf/crf_test_field.h"

#include <cmath>

#include "base/logging.h"

namespace quillon {

std::string CrfTestField::AddNode(int64_t timestamp,
                                  const std::vector<double>& unary) {
  CrfNode node;
  for (double u : unary) node.add_unary_potentials(u);
  node.mutable_appearance()->set_timestamp(timestamp);
  absl::StatusOr<std::string> id = graph_.AddNode(timestamp, node);
  CHECK_OK(id.status());
  // The id is only known after insertion, so it is written into the graph's stored node, not the
  // local copy.
  graph_.FindNodeMutable(*id)->set_node_id(*id);
  return *id;
}

void CrfTestField::SetMapState(const std::string& id, int map_state) {
  CrfNode& n = node(id);
  n.clear_beliefs();
  for (int i = 0; i < n.unary_potentials_size(); ++i) {
    // Example: with three unary potentials and map_state 1 the beliefs are 0.01, 0.9, 0.01; they
    // do not sum to one, and a map_state outside the range leaves every belief at 0.01.
    n.add_beliefs(i == map_state ? 0.9f : 0.01f);
  }
  n.set_map_state(map_state);
}

CrfMessage& CrfTestField::AddEdge(const std::string& a, const std::string& b,
                                  const Table& psi) {
  CrfMessage message;
  message.set_node_from_id(a);
  message.set_node_to_id(b);
  const int sources = node(a).unary_potentials_size();
  const int targets = node(b).unary_potentials_size();
  // Only the row count is checked; each row must still hold at least `targets` values for
  // psi[j][i] to be in range.
  CHECK_EQ(psi.size(), static_cast<size_t>(sources));
  for (int i = 0; i < targets; ++i) {
    // Target-major: target state i and source state j land at index i * sources + j. With 2
    // sources and 3 targets, psi[1][2] lands at index 5.
    for (int j = 0; j < sources; ++j) message.add_pairwise_potentials(psi[j][i]);
  }
  absl::StatusOr<CrfMessage*> stored = graph_.AddEdge(a, b, message);
  CHECK_OK(stored.status());
  return **stored;
}

void CrfTestField::Connect(const std::string& a, const std::string& b,
                           const Table& psi, double score) {
  // Columns of psi become rows, so the backward edge b -> a has b's states as sources.
  Table transposed(psi.empty() ? 0 : psi[0].size(),
                   std::vector<double>(psi.size()));
  for (size_t i = 0; i < psi.size(); ++i) {
    for (size_t j = 0; j < psi[i].size(); ++j) transposed[j][i] = psi[i][j];
  }
  CrfMessage& forward = AddEdge(a, b, psi);
  CrfMessage& backward = AddEdge(b, a, transposed);
  // A negative score, the default, leaves the association score unset on both edges.
  if (score >= 0) {
    forward.set_association_score(score);
    backward.set_association_score(score);
  }
}

CrfTestField::Table CrfTestField::Agreement(int states, double same,
                                            double different) {
  Table psi(states, std::vector<double>(states, different));
  for (int i = 0; i < states; ++i) psi[i][i] = same;
  return psi;
}

CrfNode& CrfTestField::node(const std::string& id) {
  CrfNode* n = graph_.FindNodeMutable(id);
  CHECK(n != nullptr) << id;
  return *n;
}

CrfMessage& CrfTestField::edge(const std::string& from, const std::string& to) {
  CrfMessage* e = graph_.FindEdgeMutable(from, to);
  CHECK(e != nullptr) << from << " -> " << to;
  return *e;
}

std::vector<double> CrfTestField::MessageProbabilities(const std::string& from,
                                                       const std::string& to) {
  std::vector<double> probabilities;
  for (float v : edge(from, to).log_message_values()) {
    probabilities.push_back(std::exp(v));
  }
  return probabilities;
}

}  // namespace quillon
