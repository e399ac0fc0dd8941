/*
 * Tests subgraph expansion against subgraphs registered from fixed text configs. These are a
 * Tracker with optional inputs, two subgraphs that expand into each other, an Outer that holds a
 * Tracker, and one that supplies no config. The tests check node order, prefixed names, stream
 * wiring, dropped inputs, and the code and message of each failure path.
 */
#include "korvel/framework/tool/subgraph_expansion.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/tool/name_util.h"
#include "korvel/framework/validated_graph_test_calculators.h"

namespace korvel {
namespace tool {
namespace {

using ::korvel::test::ParseConfig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A subgraph whose configuration is fixed text.
template <const char* kText>
class TextSubgraph : public Subgraph {
 public:
  // Ignores the options, so every instance of one subgraph type yields the same config.
  absl::StatusOr<ostrel::CalculatorGraphConfig> GetConfig(
      const SubgraphOptions& options) override {
    return ParseConfig(kText);
  }
};

// The tests leave out HINT and UNUSED, so their uses inside the subgraph are removed. The executor
// is never copied into the expanded graph.
constexpr char kTrackerText[] = R"pb(
  input_stream: "IN:in"
  input_stream: "HINT:hint"
  output_stream: "OUT:out"
  input_side_packet: "MODEL:model"
  input_side_packet: "UNUSED:unused"
  node {
    calculator: "AnyCalculator"
    input_stream: "in"
    input_stream: "HINT:hint"
    input_side_packet: "model"
    input_side_packet: "EXTRA:unused"
    output_stream: "tmp"
  }
  node { calculator: "AnyCalculator" input_stream: "tmp" output_stream: "out" }
  packet_generator {
    packet_generator: "IntGenerator"
    input_side_packet: "model"
    input_side_packet: "unused"
    output_side_packet: "made"
  }
  executor { name: "dropped" }
)pb";
using Tracker = TextSubgraph<kTrackerText>;
REGISTER_KORVEL_GRAPH(Tracker);

// Expands to itself through another subgraph.
constexpr char kLoopAText[] = R"pb(node { calculator: "LoopB" })pb";
// LoopA holds LoopB and LoopB holds LoopA. Expanding either one therefore meets a type already in
// a node's origin by the third round.
constexpr char kLoopBText[] = R"pb(node { calculator: "LoopA" })pb";
using LoopA = TextSubgraph<kLoopAText>;
using LoopB = TextSubgraph<kLoopBText>;
REGISTER_KORVEL_GRAPH(LoopA);
REGISTER_KORVEL_GRAPH(LoopB);

// Holds a Tracker itself.
constexpr char kOuterText[] = R"pb(
  input_stream: "SRC:src"
  output_stream: "DST:dst"
  node { calculator: "Tracker" input_stream: "IN:src" output_stream: "OUT:dst" }
)pb";
using Outer = TextSubgraph<kOuterText>;
REGISTER_KORVEL_GRAPH(Outer);

// Overrides neither form of GetConfig.
class EmptySubgraph : public Subgraph {};
// Expanding it fails with UNIMPLEMENTED, as the Errors test checks.
REGISTER_KORVEL_GRAPH(EmptySubgraph);

std::vector<std::string> Names(const ostrel::CalculatorGraphConfig& config) {
  std::vector<std::string> names;
  for (const auto& node : config.node()) names.push_back(node.name());
  return names;
}

// Unnamed nodes use their calculator as base name and get _1, _2 and so on when the base name
// repeats. An explicit name counts too, so the third X becomes X_3, while the unique name n stays
// bare.
TEST(CanonicalNodeNameTest, CountsNodesOfTheSameBaseName) {
  const ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
    node { calculator: "X" }
    node { calculator: "Y" }
    node { calculator: "X" }
    node { name: "X" calculator: "Z" }
    node { name: "n" calculator: "X" }
  )pb");
  std::vector<std::string> names;
  for (int i = 0; i < config.node_size(); ++i) {
    names.push_back(CanonicalNodeName(config, i));
  }
  EXPECT_THAT(names, ElementsAre("X_1", "Y", "X_2", "X_3", "n"));
}

TEST(ExpandSubgraphsTest, ConfigWithoutSubgraphsIsUnchanged) {
  const ostrel::CalculatorGraphConfig original = ParseConfig(R"pb(
    input_stream: "a"
    node { calculator: "AnyCalculator" input_stream: "a" }
  )pb");
  ostrel::CalculatorGraphConfig config = original;
  ASSERT_TRUE(ExpandSubgraphs(&config).ok());
  // Comparing serialized bytes shows that even node order is kept.
  EXPECT_EQ(config.SerializeAsString(), original.SerializeAsString());
}

TEST(ExpandSubgraphsTest, PrefixesAndWiresTheSubgraph) {
  ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
    input_stream: "frames"
    node { calculator: "Tracker" input_stream: "IN:frames" output_stream: "OUT:tracked" input_side_packet: "MODEL:weights" }
    node { name: "after" calculator: "AnyCalculator" input_stream: "tracked" }
  )pb");
  ASSERT_TRUE(ExpandSubgraphs(&config).ok());
  // Plain nodes first, then the subgraph's nodes, generators after.
  EXPECT_THAT(Names(config), ElementsAre("after", "tracker__AnyCalculator_1",
                                         "tracker__AnyCalculator_2"));
  // node(1) is the first Tracker node. Its IN maps to frames and MODEL to weights, while tmp,
  // internal to the subgraph, keeps the tracker__ prefix.
  const auto& first = config.node(1);
  // The unsupplied HINT input and the UNUSED side packet are dropped.
  EXPECT_THAT(first.input_stream(), ElementsAre("frames"));
  EXPECT_THAT(first.input_side_packet(), ElementsAre("weights"));
  EXPECT_THAT(first.output_stream(), ElementsAre("tracker__tmp"));
  EXPECT_THAT(config.node(2).input_stream(), ElementsAre("tracker__tmp"));
  EXPECT_THAT(config.node(2).output_stream(), ElementsAre("tracked"));
  // The generator's unused input is dropped. Its output, made only inside the subgraph, keeps the
  // prefix.
  ASSERT_EQ(config.packet_generator_size(), 1);
  EXPECT_THAT(config.packet_generator(0).input_side_packet(),
              ElementsAre("weights"));
  EXPECT_THAT(config.packet_generator(0).output_side_packet(),
              ElementsAre("tracker__made"));
  EXPECT_EQ(config.executor_size(), 0);
}

TEST(ExpandSubgraphsTest, NestedSubgraphsAndPrefixes) {
  ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
    node { name: "Face.Detector:main" calculator: "Outer" input_stream: "SRC:a" output_stream: "DST:b" }
    node { calculator: "Tracker" input_stream: "IN:a" output_stream: "OUT:c" }
    node { calculator: "Tracker" input_stream: "IN:a" output_stream: "OUT:d" }
  )pb");
  ASSERT_TRUE(ExpandSubgraphs(&config).ok());
  // Round one expands all three nodes, leaving Outer's inner Tracker named
  // face_detector_main__Tracker. Round two moves the four plain nodes ahead and then expands that
  // node, so its nodes come last with both prefixes stacked.
  EXPECT_THAT(
      Names(config),
      ElementsAre("tracker_1__AnyCalculator_1", "tracker_1__AnyCalculator_2",
                  "tracker_2__AnyCalculator_1", "tracker_2__AnyCalculator_2",
                  "face_detector_main__tracker__AnyCalculator_1",
                  "face_detector_main__tracker__AnyCalculator_2"));
  // Round one maps the inner Tracker's OUT output to b through Outer's DST. Round two maps
  // Tracker's out to b again, so the final node writes b.
  EXPECT_THAT(config.node(5).output_stream(), ElementsAre("b"));
  EXPECT_THAT(config.node(4).output_stream(),
              ElementsAre("face_detector_main__tracker__tmp"));
}

TEST(ExpandSubgraphsTest, Errors) {
  struct Case {
    const char* config;
    absl::StatusCode code;
    const char* message;
  };
  // The third case fails on tag S because Tracker declares no output side packets. The
  // source_layer case shows an unnamed node reported with an empty name.
  const Case cases[] = {
      {R"pb(node { calculator: "Tracker" input_stream: "OTHER:x" })pb",
       absl::StatusCode::kInvalidArgument,
       "while processing the input streams of subgraph node Tracker: Tag "
       "\"OTHER\" does not exist in the subgraph config."},
      {R"pb(node {
              calculator: "Tracker"
              input_stream: "IN:0:x"
              input_stream: "IN:1:y"
            })pb",
       absl::StatusCode::kInvalidArgument,
       "Tag \"IN\" has 2 indexes in the subgraph node but has only 1 indexes "
       "in the subgraph config."},
      {R"pb(node { calculator: "Tracker" output_side_packet: "S:s" })pb",
       absl::StatusCode::kInvalidArgument,
       "while processing the output side packets of subgraph node Tracker: "},
      {R"pb(node { name: "t" calculator: "Tracker" executor: "e" })pb",
       absl::StatusCode::kInvalidArgument,
       "Subgraph \"t\" has a field that is only applicable to calculators."},
      {R"pb(node { calculator: "Tracker" source_layer: 1 })pb",
       absl::StatusCode::kInvalidArgument,
       "Subgraph \"\" has a field that is only applicable to calculators."},
      {R"pb(node {
              calculator: "Tracker"
              input_stream_info { tag_index: "IN" }
            })pb",
       absl::StatusCode::kInvalidArgument,
       "has a field that is only applicable to calculators."},
      {R"pb(node { calculator: "EmptySubgraph" })pb",
       absl::StatusCode::kUnimplemented, "Not implemented."},
      {R"pb(node { calculator: "LoopA" })pb",
       absl::StatusCode::kInvalidArgument,
       "Subgraph \"LoopA\" expands to itself: LoopA -> LoopB -> LoopA"},
      {R"pb(node { calculator: "Tracker" option_value: "a:b" })pb",
       absl::StatusCode::kNotFound, "Option extension not found: *"},
  };
  for (const Case& c : cases) {
    ostrel::CalculatorGraphConfig config = ParseConfig(c.config);
    // Only a substring of the message is matched, so prefixes added around the core text do not
    // break a case.
    absl::Status status = ExpandSubgraphs(&config);
    EXPECT_EQ(status.code(), c.code) << c.config;
    EXPECT_THAT(status.message(), HasSubstr(c.message)) << c.config;
  }
}

TEST(TransformStreamNamesTest, ChangesOnlyTheNamePart) {
  StringList streams;
  // Covers an entry with no colon, one with a tag, and one with a tag and an index.
  for (const char* entry : {"a", "TAG:b", "TAG:2:c"}) streams.Add(entry);
  ASSERT_TRUE(TransformStreamNames(&streams, [](absl::string_view name) {
                return absl::StrCat("p_", name);
              }).ok());
  EXPECT_THAT(streams, ElementsAre("p_a", "TAG:p_b", "TAG:2:p_c"));
}

TEST(GraphRegistryTest, FindsSubgraphsAndBuildsTheirConfig) {
  const GraphRegistry& registry = GraphRegistry::global_graph_registry;
  EXPECT_TRUE(registry.IsRegistered("", "Tracker"));
  // AnyCalculator is not a registered graph, so ExpandSubgraphs keeps such a node as a plain node.
  EXPECT_FALSE(registry.IsRegistered("", "AnyCalculator"));
  auto config = registry.CreateByName("", "Tracker");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->node_size(), 2);
  EXPECT_EQ(registry.CreateByName("", "Missing").status().message(),
            "No registered object with name: Missing");
}

}  // namespace
}  // namespace tool
}  // namespace korvel
