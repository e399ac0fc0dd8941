/*
 * Tests ValidatedGraphConfig::Initialize on configs parsed from text, and the read-only tables it
 * builds: node order with and without sorting, back edges, executor and thread checks, wiring and
 * type errors, side packets from the caller, and legacy field conversion. Every test makes a fresh
 * ValidatedGraphConfig, because a second Initialize on the same object fails. Tests that check log
 * messages read the lines held by a LogCapture. Most error tests are tables of config text with
 * the expected status code and message, run through one loop.
 */
#include "korvel/framework/validated_graph_config.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"
#include "korvel/framework/thread_pool_executor.pb.h"
#include "korvel/framework/validated_graph_test_calculators.h"

namespace korvel {
namespace {

using ::korvel::testing::LogCapture;
using ::korvel::test::ParseConfig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using NodeType = NodeTypeInfo::NodeType;

// Shaped like the auto-framing pipeline: one generator, nine nodes written
// producer before consumer, a back edge closed by the last node, and
// node-level input policies.
constexpr char kPipelineConfig[] = R"pb(
  input_stream: "video_header"
  input_stream: "detector_input"
  input_stream: "tick_signal"
  input_stream: "override_rect"
  output_stream: "tracked_appearances"
  output_stream: "salient_points"
  output_stream: "retargeter_output"
  packet_generator {
    packet_generator: "IntGenerator"
    output_side_packet: "DETECTOR:detector"
    output_side_packet: "TRACKER:tracker"
  }
  node {
    name: "detector"
    calculator: "AnyCalculator"
    input_stream: "IMAGE:detector_input"
    input_side_packet: "DETECTOR:detector"
    output_stream: "DETECTIONS:detections"
  }
  node {
    name: "scaler"
    calculator: "AnyCalculator"
    input_stream: "DETECTIONS:detections"
    input_side_packet: "WIDTH:image_width"
    input_side_packet: "HEIGHT:image_height"
    output_stream: "DETECTIONS:scaled_detections"
  }
  node {
    name: "tracker"
    calculator: "AnyCalculator"
    input_stream: "DETECTIONS:scaled_detections"
    input_side_packet: "TRACKER:tracker"
    input_side_packet: "RESET:reset"
    output_stream: "APPEARANCES:tracked_appearances"
  }
  node {
    calculator: "TestClonerCalculator"
    input_stream: "video_header"
    input_stream: "TICK:tracked_appearances"
    output_stream: "cloned_video_header"
    input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
  }
  node {
    name: "saliency"
    calculator: "AnyCalculator"
    input_stream: "APPEARANCES:tracked_appearances"
    input_stream: "VIDEO_HEADER:cloned_video_header"
    input_stream: "PREVIOUS_CROP_WINDOW:previous_crop_window"
    input_stream_info { tag_index: "PREVIOUS_CROP_WINDOW" back_edge: true }
    output_stream: "SALIENT_POINTS:salient_points"
    input_stream_handler { input_stream_handler: "BarrierInputStreamHandler" }
  }
  node {
    name: "framer"
    calculator: "AnyCalculator"
    input_stream: "SALIENT_POINTS:salient_points"
    output_stream: "FRAMING:framing_output"
  }
  node {
    name: "retargeter"
    calculator: "AnyCalculator"
    input_stream: "FRAMING:framing_output"
    input_stream: "TICK:tick_signal"
    input_stream: "OVERRIDE:override_rect"
    output_stream: "CROP_WINDOW:retargeter_output"
    input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
  }
  node {
    calculator: "TestClonerCalculator"
    input_stream: "retargeter_output"
    input_stream: "TICK:detector_input"
    output_stream: "cloned_crop_window"
    input_stream_handler { input_stream_handler: "FixedSizeInputStreamHandler" }
  }
  node {
    name: "previous_crop_window"
    calculator: "AnyCalculator"
    input_stream: "cloned_crop_window"
    output_stream: "previous_crop_window"
  }
)pb";

// True as soon as one captured line holds `text` as a substring; false for an empty list of lines.
bool AnyLineContains(const std::vector<std::string>& lines,
                     absl::string_view text) {
  for (const std::string& line : lines) {
    if (absl::StrContains(line, text)) return true;
  }
  return false;
}

// Every consumer in kPipelineConfig comes after its producer except the saliency node's
// PREVIOUS_CROP_WINDOW input. That input is marked as a back edge and is produced by the last
// node, so no sort is needed. The sort's log line must be absent. The back-edge note must name
// saliency at index 4.
TEST(ValidatedGraphConfigTest, PipelineShapedGraphValidatesWithoutSorting) {
  const ostrel::CalculatorGraphConfig input = ParseConfig(kPipelineConfig);
  LogCapture log(3);
  ValidatedGraphConfig graph;
  ASSERT_TRUE(graph.Initialize(input).ok());
  EXPECT_TRUE(graph.Initialized());
  const std::vector<std::string> lines = log.lines();
  EXPECT_FALSE(AnyLineContains(lines, "Taking calculator with index"));
  EXPECT_TRUE(AnyLineContains(
      lines,
      "Encountered expected behavior: the back edge \"previous_crop_window\" "
      "for node with (possibly sorted) index 4 name saliency has an output "
      "stream which we have not yet seen."));

  // Nodes keep their written order; only an unnamed default executor is added.
  ASSERT_EQ(graph.Config().node_size(), 9);
  // No node has a missing input stream handler that a graph-wide one could fill, so each node must
  // serialize as written. Each contract must point at the node held by graph.Config(), not at the
  // caller's copy.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(graph.Config().node(i).SerializeAsString(),
              input.node(i).SerializeAsString());
    EXPECT_EQ(graph.CalculatorInfos()[i].Node().index, i);
    EXPECT_EQ(graph.CalculatorInfos()[i].Contract().GetNodeConfig(),
              &graph.Config().node(i));
  }
  // Because num_threads is unset, the one added executor equals a default-constructed
  // ExecutorConfig: empty name and no options.
  ASSERT_EQ(graph.Config().executor_size(), 1);
  EXPECT_EQ(graph.Config().executor(0).SerializeAsString(),
            ostrel::ExecutorConfig().SerializeAsString());
  // The two unnamed TestClonerCalculator nodes, at positions 3 and 7, get names from the
  // calculator type and a running count: _1 and _2.
  EXPECT_EQ(graph.CalculatorInfos()[3].Contract().GetNodeName(),
            "TestClonerCalculator_1");
  EXPECT_EQ(graph.CalculatorInfos()[7].Contract().GetNodeName(),
            "TestClonerCalculator_2");
  // A node's own input stream handler stays in place.
  EXPECT_EQ(graph.Config().node(4).input_stream_handler().input_stream_handler(),
            "BarrierInputStreamHandler");

  // The back edge is fed by the last node's output.
  int back_edges = 0;
  // Exactly one input end has the back_edge flag. It must still be linked to the output end that
  // produces previous_crop_window, and that end belongs to node 8, the last node.
  for (const EdgeInfo& edge : graph.InputStreamInfos()) {
    if (!edge.back_edge) continue;
    ++back_edges;
    EXPECT_EQ(edge.name, "previous_crop_window");
    EXPECT_EQ(edge.upstream, graph.OutputStreamIndex("previous_crop_window"));
    EXPECT_EQ(graph.OutputStreamInfos()[edge.upstream].parent_node.index, 8);
  }
  EXPECT_EQ(back_edges, 1);
  // Every input end, including the ones fed by graph input streams, must end with a producer.
  for (const EdgeInfo& edge : graph.InputStreamInfos()) {
    EXPECT_NE(edge.upstream, -1) << edge.name;
  }

  // Graph inputs come first among the output streams, as virtual nodes.
  const EdgeInfo& detector_input =
      graph.OutputStreamInfos()[graph.OutputStreamIndex("detector_input")];
  // detector_input is the second graph input stream. As a virtual node its index is 9 calculators
  // + 1 = 10. Graph inputs are entered first in the output table, in config order, so its output
  // index is 1.
  EXPECT_EQ(detector_input.parent_node.type, NodeType::GRAPH_INPUT_STREAM);
  EXPECT_EQ(detector_input.parent_node.index, 9 + 1);
  EXPECT_EQ(graph.OutputStreamIndex("detector_input"), 1);

  // The map is ordered by name. detector and tracker come from the generator, so only the side
  // packets that nothing produces remain, sorted as image_height, image_width, reset.
  std::vector<std::string> required;
  for (const auto& [name, ends] : graph.RequiredSidePackets()) {
    required.push_back(name);
  }
  EXPECT_THAT(required, ElementsAre("image_height", "image_width", "reset"));
  EXPECT_TRUE(graph.IsExternalSidePacket("reset"));
  EXPECT_FALSE(graph.IsExternalSidePacket("tracker"));
  // Input side packet end 0 is the detector node's DETECTOR:detector. The generator has no inputs,
  // so nothing comes before it.
  EXPECT_EQ(graph.InputSidePacketInfos()[0].upstream,
            graph.OutputSidePacketIndex("detector"));

  // Sources: the graph inputs (virtual indexes 9 to 12) that reach a node.
  EXPECT_THAT(graph.CalculatorInfos()[0].AncestorSources(),
              UnorderedElementsAre(10));
  // Virtual indexes: 9 video_header, 10 detector_input, 11 tick_signal, 12 override_rect. Node 3
  // reads video_header (9) directly. It also reads tracked_appearances, which traces back through
  // tracker and scaler to detector and so to detector_input (10).
  EXPECT_THAT(graph.CalculatorInfos()[3].AncestorSources(),
              UnorderedElementsAre(9, 10));
  // The retargeter reads tick_signal (11) and override_rect (12) directly. Through framer and
  // saliency it reaches tracked_appearances (10) and cloned_video_header (9).
  EXPECT_THAT(graph.CalculatorInfos()[6].AncestorSources(),
              UnorderedElementsAre(9, 10, 11, 12));
}

// The second Initialize must fail with kInternal and leave the first result untouched: the 9 nodes
// are still there.
TEST(ValidatedGraphConfigTest, InitializesOnlyOnce) {
  ValidatedGraphConfig graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kPipelineConfig)).ok());
  absl::Status status = graph.Initialize(ParseConfig(kPipelineConfig));
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(status.message(),
              HasSubstr("ValidatedGraphConfig can be initialized only once."));
  EXPECT_EQ(graph.Config().node_size(), 9);
}

// Trace of the sort. At the start, a (position 2, fed by graph input "in") and z (position 3) are
// ready, so a goes first. That makes b (1) ready, and 1 beats 3. Then c (0) also beats z. The
// order becomes a, b, c, z.
TEST(ValidatedGraphConfigTest, ConsumersBeforeProducersAreSorted) {
  LogCapture log(3);
  ValidatedGraphConfig graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseConfig(R"pb(
                    input_stream: "in"
                    node {
                      name: "c"
                      calculator: "AnyCalculator"
                      input_stream: "b_out"
                      input_side_packet: "side"
                    }
                    node {
                      name: "b"
                      calculator: "AnyCalculator"
                      input_stream: "a_out"
                      output_stream: "b_out"
                    }
                    node {
                      name: "a"
                      calculator: "AnyCalculator"
                      input_stream: "in"
                      output_stream: "a_out"
                    }
                    node { name: "z" calculator: "AnyCalculator" }
                    packet_generator {
                      packet_generator: "IntGenerator"
                      output_side_packet: "side"
                    }
                  )pb"))
                  .ok());
  // After sorting, the config's nodes are rewritten in the new order. Each calculator record's
  // index, name and node pointer must follow its node to the new position.
  std::vector<std::string> order;
  for (int i = 0; i < graph.Config().node_size(); ++i) {
    order.push_back(graph.Config().node(i).name());
    EXPECT_EQ(graph.CalculatorInfos()[i].Node().index, i);
    EXPECT_EQ(graph.CalculatorInfos()[i].Contract().GetNodeName(),
              graph.Config().node(i).name());
    EXPECT_EQ(graph.CalculatorInfos()[i].Contract().GetNodeConfig(),
              &graph.Config().node(i));
  }
  // The smallest ready position goes first, so the chain a, b, c is done
  // before the later source z.
  EXPECT_THAT(order, ElementsAre("a", "b", "c", "z"));
  EXPECT_TRUE(AnyLineContains(log.lines(),
                              "Taking calculator with index 2 in the original "
                              "order"));
  // 1 generator plus 4 calculators. The sorted list points into the calculator records, so its
  // second entry must be the record now at position 0.
  ASSERT_EQ(graph.SortedNodes().size(), 5);
  EXPECT_EQ(graph.SortedNodes()[0]->Node().type, NodeType::PACKET_GENERATOR);
  EXPECT_EQ(graph.SortedNodes()[1], &graph.CalculatorInfos()[0]);
  // After the sort, each input end's producer must carry the same stream name.
  for (const EdgeInfo& edge : graph.InputStreamInfos()) {
    EXPECT_EQ(graph.OutputStreamInfos()[edge.upstream].name, edge.name);
  }
  // CalculatorInfos()[2] is now c. Its first input stream end, found from its base index into the
  // edge table, is b_out.
  EXPECT_EQ(graph.InputStreamInfos()[graph.CalculatorInfos()[2]
                                         .InputStreamBaseIndex()]
                .name,
            "b_out");
}

// b's input x is marked as a back edge even though a, written earlier, already produces x. c reads
// y from d, which is written after it, so a sort runs. In the sorted order a, b, d, c, b has index
// 1.
TEST(ValidatedGraphConfigTest, NeedlessBackEdgeIsOnlyAWarning) {
  // The warning comes from the pass after sorting; c before d forces one.
  LogCapture log(0);
  ValidatedGraphConfig graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseConfig(R"pb(
                    node { name: "a" calculator: "AnyCalculator" output_stream: "x" }
                    node {
                      name: "b"
                      calculator: "AnyCalculator"
                      input_stream: "IN:x"
                      input_stream_info { tag_index: "IN" back_edge: true }
                    }
                    node { name: "c" calculator: "AnyCalculator" input_stream: "y" }
                    node { name: "d" calculator: "AnyCalculator" output_stream: "y" }
                  )pb"))
                  .ok());
  EXPECT_TRUE(AnyLineContains(
      log.lines(),
      "Input Stream \"x\" for node with sorted index 1 name b is marked as a "
      "back edge, but its output stream is already available.  This means it "
      "was not necessary to mark it as a back edge."));
  // b is the first node in sorted order with an input stream, so x is end 0. A needless back-edge
  // flag still keeps the edge linked to its producer.
  const EdgeInfo& x = graph.InputStreamInfos()[0];
  EXPECT_TRUE(x.back_edge);
  EXPECT_EQ(x.upstream, graph.OutputStreamIndex("x"));
}

// The unnamed node and "second" feed each other through x and y, and neither input is a back edge.
// The error lists only the nodes left in the cycle. The unnamed one is shown by its calculator
// type, and "head" is absent because it is a plain source.
TEST(ValidatedGraphConfigTest, LoopWithoutBackEdgeIsACycle) {
  ValidatedGraphConfig graph;
  absl::Status status = graph.Initialize(ParseConfig(R"pb(
    node {
      name: "head"
      calculator: "AnyCalculator"
      output_stream: "start"
    }
    node {
      calculator: "AnyCalculator"
      input_stream: "start"
      input_stream: "y"
      output_stream: "x"
    }
    node { name: "second" calculator: "AnyCalculator" input_stream: "x" output_stream: "y" }
  )pb"));
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(status.message(),
            "Generator side packet cycle or calculator stream cycle detected "
            "in graph: [AnyCalculator, second]");
}

// Graph-level num_threads is moved into a new unnamed executor, appended after the declared one,
// as ThreadPoolExecutorOptions.num_threads. The graph field is then cleared to 0.
TEST(ValidatedGraphConfigTest, DefaultExecutorAndThreads) {
  ValidatedGraphConfig graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseConfig(R"pb(
                    num_threads: 4
                    executor { name: "other" }
                    node { calculator: "AnyCalculator" }
                  )pb"))
                  .ok());
  EXPECT_EQ(graph.Config().num_threads(), 0);
  ASSERT_EQ(graph.Config().executor_size(), 2);
  const ostrel::ExecutorConfig& default_executor = graph.Config().executor(1);
  EXPECT_EQ(default_executor.name(), "");
  EXPECT_EQ(default_executor.options()
                .GetExtension(ostrel::ThreadPoolExecutorOptions::ext)
                .num_threads(),
            4);
}

// Reserved names are refused both where an executor is declared and where a node names one. An
// undeclared executor name on a node also fails. Two unnamed executors, or an unnamed executor
// together with num_threads, both clash over the default executor.
TEST(ValidatedGraphConfigTest, ExecutorErrors) {
  struct Case {
    const char* config;
    absl::StatusCode code;
    const char* message;
  };
  const Case cases[] = {
      {R"pb(executor { name: "gpu" })pb", absl::StatusCode::kInvalidArgument,
       "\"gpu\" is a reserved executor name."},
      {R"pb(executor { name: "default" })pb",
       absl::StatusCode::kInvalidArgument,
       "\"default\" is a reserved executor name."},
      {R"pb(executor { name: "__x" })pb", absl::StatusCode::kInvalidArgument,
       "\"__x\" is a reserved executor name."},
      {R"pb(executor { name: "a" } executor { name: "a" })pb",
       absl::StatusCode::kInvalidArgument,
       "ExecutorConfig for \"a\" is duplicate."},
      {R"pb(executor {} executor {})pb", absl::StatusCode::kInvalidArgument,
       "ExecutorConfig for the default executor is duplicate."},
      {R"pb(executor {} num_threads: 2)pb", absl::StatusCode::kInvalidArgument,
       "ExecutorConfig for the default executor and the graph-level "
       "num_threads field should not both be specified."},
      {R"pb(executor { name: "gpu" } node { calculator: "AnyCalculator" executor: "gpu" })pb",
       absl::StatusCode::kInvalidArgument,
       "\"gpu\" is a reserved executor name."},
      {R"pb(node { calculator: "AnyCalculator" executor: "__y" })pb",
       absl::StatusCode::kInvalidArgument,
       "\"__y\" is a reserved executor name."},
      {R"pb(node { calculator: "AnyCalculator" executor: "pool" })pb",
       absl::StatusCode::kInvalidArgument,
       "The executor \"pool\" is not declared in an ExecutorConfig."},
  };
  for (const Case& c : cases) {
    ValidatedGraphConfig graph;
    absl::Status status = graph.Initialize(ParseConfig(c.config));
    EXPECT_EQ(status.code(), c.code) << c.config;
    EXPECT_EQ(status.message(), c.message) << c.config;
  }
  // Reserved needs two leading underscores: "_" and "_x" are not reserved, while "__" alone is.
  EXPECT_FALSE(ValidatedGraphConfig::IsReservedExecutorName("_"));
  EXPECT_FALSE(ValidatedGraphConfig::IsReservedExecutorName("_x"));
  EXPECT_TRUE(ValidatedGraphConfig::IsReservedExecutorName("__"));
}

// The limit of 1024 is inclusive. A single graph-level count and a split across two executors (512
// + 512) are both allowed. In the 600 case the sum 2147484247 is above the largest int32, yet the
// message shows the exact total, so the counts are summed in 64 bits. The named executor is listed
// before the default one.
TEST(ValidatedGraphConfigTest, ThreadCountsAreBoundedPerGraph) {
  struct Case {
    int64_t num_threads;
    int64_t pool_threads;  // of an executor "pool"; 0: no such executor
    const char* error;     // empty: valid
  };
  const Case cases[] = {
      {1024, 0, ""},
      {512, 512, ""},
      {1025, 0,
       "The executors of a graph may have at most 1024 threads in all, but "
       "num_threads asks for 1025 (the default executor 1025)."},
      {2000000000, 0,
       "The executors of a graph may have at most 1024 threads in all, but "
       "num_threads asks for 2000000000 (the default executor 2000000000)."},
      {600, 2147483647,
       "The executors of a graph may have at most 1024 threads in all, but "
       "num_threads asks for 2147484247 (\"pool\" 2147483647, the default "
       "executor 600)."},
      // Counts the executor refuses itself are left to it.
      {-2, 0, ""},
  };
  for (const Case& c : cases) {
    // The optional "pool" executor is added as a text fragment that leaves the count open. The
    // count and the three closing braces are appended after it.
    std::string config = absl::StrCat("num_threads: ", c.num_threads);
    if (c.pool_threads != 0) {
      absl::StrAppend(&config,
                      R"pb( executor {
                              name: "pool"
                              type: "ThreadPoolExecutor"
                              options {
                                [ostrel.ThreadPoolExecutorOptions.ext] {
                                  num_threads: )pb",
                      c.pool_threads, "}}}");
    }
    ValidatedGraphConfig graph;
    const absl::Status status = graph.Initialize(ParseConfig(config));
    // An empty expected message means the config must validate.
    if (*c.error == '\0') {
      EXPECT_TRUE(status.ok()) << config << " " << status;
      continue;
    }
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << config;
    EXPECT_EQ(status.message(), c.error) << config;
  }
}

// The graph-wide handler is copied only into nodes without their own: node 0 gets Immediate and
// node 1 keeps Barrier.
TEST(ValidatedGraphConfigTest, GraphInputStreamHandlerFillsNodesWithout) {
  ValidatedGraphConfig graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseConfig(R"pb(
                    input_stream_handler {
                      input_stream_handler: "ImmediateInputStreamHandler"
                    }
                    node { calculator: "AnyCalculator" }
                    node {
                      calculator: "AnyCalculator"
                      input_stream_handler {
                        input_stream_handler: "BarrierInputStreamHandler"
                      }
                    }
                  )pb"))
                  .ok());
  EXPECT_EQ(graph.Config().node(0).input_stream_handler().input_stream_handler(),
            "ImmediateInputStreamHandler");
  EXPECT_EQ(graph.Config().node(1).input_stream_handler().input_stream_handler(),
            "BarrierInputStreamHandler");
}

// Every wiring failure here has code kUnknown. A graph input stream counts as a producer, so a
// node output of the same name is a duplicate. A side packet made by both a node and a generator
// is also a duplicate.
TEST(ValidatedGraphConfigTest, WiringErrors) {
  struct Case {
    const char* config;
    const char* message;
  };
  const Case cases[] = {
      {R"pb(node { name: "a" calculator: "AnyCalculator" output_stream: "x" }
            node { name: "b" calculator: "AnyCalculator" output_stream: "x" })pb",
       "Output Stream \"x\" defined twice."},
      {R"pb(input_stream: "x"
            node { name: "a" calculator: "AnyCalculator" output_stream: "x" })pb",
       "Output Stream \"x\" defined twice."},
      {R"pb(node { calculator: "AnyCalculator" output_side_packet: "s" }
            packet_generator {
              packet_generator: "IntGenerator"
              output_side_packet: "s"
            })pb",
       "Output Side Packet \"s\" defined twice."},
      {R"pb(node { name: "a" calculator: "AnyCalculator" input_stream: "nowhere" })pb",
       "Input Stream \"nowhere\" for node with sorted index 0 name a does not "
       "have a corresponding output stream."},
  };
  for (const Case& c : cases) {
    ValidatedGraphConfig graph;
    absl::Status status = graph.Initialize(ParseConfig(c.config));
    EXPECT_EQ(status.code(), absl::StatusCode::kUnknown) << c.config;
    EXPECT_EQ(status.message(), c.message) << c.config;
  }
}

// A name with a space, and a stream spec with too many colon-separated parts, both fail as
// kInvalidArgument. The message is not checked.
TEST(ValidatedGraphConfigTest, MalformedGraphLevelStreams) {
  for (const char* config : {R"pb(input_stream: "Bad Name")pb",
                             R"pb(output_stream: "a:b:c:d")pb"}) {
    ValidatedGraphConfig graph;
    absl::Status status = graph.Initialize(ParseConfig(config));
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << config;
  }
}

// Types resolve along edges. A pass-through output takes on the type of its input. A one-of output
// or a graph input is fixed by its first consumer, so a later consumer that wants another type
// fails. An unnamed node is named in messages by its calculator and streams.
TEST(ValidatedGraphConfigTest, TypesAreResolvedAcrossEdges) {
  struct Case {
    const char* config;
    const char* message;  // Empty when the graph validates.
  };
  const Case cases[] = {
      // int -> any -> float: the pass-through takes on int.
      {R"pb(node { calculator: "IntCalculator" output_stream: "a" }
            node { calculator: "AnyCalculator" input_stream: "a" output_stream: "b" }
            node { name: "sink" calculator: "FloatCalculator" input_stream: "b" })pb",
       "Input stream \"b\" of calculator \"sink\" expects packets of type"},
      {R"pb(node { calculator: "IntCalculator" output_stream: "a" }
            node { calculator: "AnyCalculator" input_stream: "a" output_stream: "b" }
            node { calculator: "IntCalculator" input_stream: "b" })pb",
       ""},
      // A one-of output narrowed by its first consumer.
      {R"pb(node { calculator: "IntOrFloatCalculator" output_stream: "a" }
            node { calculator: "IntCalculator" input_stream: "a" }
            node { calculator: "FloatCalculator" input_stream: "a" })pb",
       "Input stream \"a\" of calculator \"[FloatCalculator, input stream: a, "
       "and no output streams]\" expects packets of type"},
      {R"pb(node { calculator: "IntOrFloatCalculator" output_stream: "a" }
            node { calculator: "IntCalculator" input_stream: "a" }
            node { calculator: "IntOrFloatCalculator" input_stream: "a" })pb",
       ""},
      // A graph input accepts any type but then carries one.
      {R"pb(input_stream: "in"
            node { calculator: "IntCalculator" input_stream: "in" }
            node { calculator: "FloatCalculator" input_stream: "in" })pb",
       "expects packets of type"},
      {R"pb(packet_generator {
              packet_generator: "IntGenerator"
              output_side_packet: "s"
            }
            node { name: "user" calculator: "FloatCalculator" input_side_packet: "s" })pb",
       "Input side packet \"s\" of Calculator \"user\" expected a packet of "
       "type"},
  };
  for (const Case& c : cases) {
    ValidatedGraphConfig graph;
    absl::Status status = graph.Initialize(ParseConfig(c.config));
    if (c.message[0] == '\0') {
      EXPECT_TRUE(status.ok()) << c.config << "\n" << status;
    } else {
      EXPECT_EQ(status.code(), absl::StatusCode::kUnknown) << c.config;
      EXPECT_THAT(status.message(), HasSubstr(c.message)) << c.config;
    }
  }
}

// The second and third generators need each other's outputs u and t. The first generator only
// produces s and is left out of the reported cycle. Generators are described by type and side
// packets, and several packets are shown in angle brackets.
TEST(ValidatedGraphConfigTest, GeneratorNamesInErrors) {
  ValidatedGraphConfig graph;
  absl::Status status = graph.Initialize(ParseConfig(R"pb(
    packet_generator {
      packet_generator: "IntGenerator"
      output_side_packet: "s"
    }
    packet_generator {
      packet_generator: "IntGenerator"
      input_side_packet: "s"
      input_side_packet: "t"
      output_side_packet: "u"
    }
    packet_generator {
      packet_generator: "IntGenerator"
      input_side_packet: "u"
      output_side_packet: "t"
    }
  )pb"));
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(status.message(),
            "Generator side packet cycle or calculator stream cycle detected "
            "in graph: [[IntGenerator, input side packets: <s,t>, and output "
            "side packet: u], [IntGenerator, input side packet: u, and output "
            "side packet: t]]");
}

// "needed" has no producer, so the caller must supply it. "made" comes from the generator, so
// supplying it is refused.
TEST(ValidatedGraphConfigTest, SidePacketsFromTheCaller) {
  ValidatedGraphConfig graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseConfig(R"pb(
                    packet_generator {
                      packet_generator: "IntGenerator"
                      output_side_packet: "made"
                    }
                    node {
                      calculator: "IntCalculator"
                      input_side_packet: "needed"
                      input_side_packet: "TAG:made"
                    }
                    node {
                      calculator: "OptionalSidePacketCalculator"
                      input_side_packet: "maybe"
                    }
                  )pb"))
                  .ok());
  const std::map<std::string, Packet> right = {{"needed", MakePacket<int>(1)}};
  EXPECT_TRUE(graph.ValidateRequiredSidePackets(right).ok());
  EXPECT_TRUE(graph.CanAcceptSidePackets(right).ok());

  // With nothing supplied, only "needed" is reported. The OptionalSidePacketCalculator's "maybe"
  // is not.
  absl::Status status = graph.ValidateRequiredSidePackets({});
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(),
            "ValidateRequiredSidePackets failed to validate: \nSide packet "
            "\"needed\" is required but was not provided.");

  // A float for "needed" fails the int check of IntCalculator, even with the extra "maybe"
  // present.
  status = graph.ValidateRequiredSidePackets(
      {{"needed", MakePacket<float>(1.0f)}, {"maybe", MakePacket<int>(2)}});
  EXPECT_THAT(status.message(),
              HasSubstr("Side packet \"needed\" failed validation: "));

  status = graph.CanAcceptSidePackets({{"made", MakePacket<int>(1)}});
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(status.message(),
            "Side packet \"made\" is both provided and generated by a "
            "PacketGenerator.");
}

// The legacy external_input field becomes input_side_packet before validation and is emptied.
TEST(ValidatedGraphConfigTest, LegacyFieldsAreConvertedFirst) {
  ValidatedGraphConfig graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseConfig(R"pb(
                    node { calculator: "IntCalculator" external_input: "a" }
                  )pb"))
                  .ok());
  EXPECT_THAT(graph.Config().node(0).input_side_packet(), ElementsAre("a"));
  EXPECT_THAT(graph.Config().node(0).external_input(), IsEmpty());

  // A legacy packet_factory is converted first. An unknown factory name then fails as kNotFound
  // before any other check.
  absl::Status status = ValidatedGraphConfig().Initialize(ParseConfig(R"pb(
    packet_factory { packet_factory: "NoSuchFactory" output_side_packet: "f" }
  )pb"));
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_THAT(status.message(),
              HasSubstr("Unable to find PacketFactory \"NoSuchFactory\""));
}

}  // namespace
}  // namespace korvel
