// Builds small random fields by hand for tests: nodes with given potentials,
// pairs of message edges from one symmetric table.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_TEST_FIELD_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_TEST_FIELD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "research/quillon/framework/track/crf/crf_graph.h"

namespace quillon {

class CrfTestField {
 public:
  // psi[a][b]: log potential of the first node in state a and the second in
  // state b.
  using Table = std::vector<std::vector<double>>;

  // A node at `timestamp` with these unary potentials; its id is written
  // into the record.
  std::string AddNode(int64_t timestamp, const std::vector<double>& unary);

  // Beliefs that peak at `map_state`, and that MAP state.
  void SetMapState(const std::string& id, int map_state);

  // The edge a -> b with a's states as sources: psi[a_state][b_state] in the
  // target-major layout of the message.
  CrfMessage& AddEdge(const std::string& a, const std::string& b,
                      const Table& psi);
  // Both edges between a and b from one table, both with `score` when it is
  // not negative.
  void Connect(const std::string& a, const std::string& b, const Table& psi,
               double score = -1);

  // psi with `same` on the diagonal and `different` elsewhere.
  static Table Agreement(int states, double same, double different);

  CrfGraph& graph() { return graph_; }
  CrfNode& node(const std::string& id);
  CrfMessage& edge(const std::string& from, const std::string& to);
  // exp of the message's log values.
  std::vector<double> MessageProbabilities(const std::string& from,
                                           const std::string& to);

 private:
  CrfGraph graph_;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_CRF_CRF_TEST_FIELD_H_
