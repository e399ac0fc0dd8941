#ifndef CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_SUBGRAPH_H_
#define CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_SUBGRAPH_H_

#include "absl/status/statusor.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/subgraph.h"

namespace ostrel {

// The whole auto-framing pipeline as one node: registered as
// "AutoFramingSubgraph", it expands to the embedded pipeline configuration
// (stored in binary form), whatever the node that names it holds. Its
// framer and retargeter keep the configuration's 16:9 aspect ratio.
class AutoFramingSubgraph : public korvel::Subgraph {
 public:
  // INTERNAL "Could not parse subgraph." when the stored bytes do not parse.
  absl::StatusOr<CalculatorGraphConfig> GetConfig(
      const SubgraphOptions& graph_options) override;
};

}  // namespace ostrel

#endif  // CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_SUBGRAPH_H_
