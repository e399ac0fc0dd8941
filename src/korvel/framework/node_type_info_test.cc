// Node records as validation builds them, seen through the validated graph.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/validated_graph_config.h"
#include "korvel/framework/validated_graph_test_calculators.h"

namespace korvel {
namespace {

using ::korvel::test::ParseConfig;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Validates a fresh config on each call and keeps only the Initialize status, so no state passes
// between cases.
absl::Status Validate(const char* config) {
  return ValidatedGraphConfig().Initialize(ParseConfig(config));
}

TEST(NodeTypeInfoTest, NodeTypeTexts) {
  using NodeType = NodeTypeInfo::NodeType;
  EXPECT_EQ(NodeTypeInfo::NodeTypeToString(NodeType::UNKNOWN), "Unknown Node");
  EXPECT_EQ(NodeTypeInfo::NodeTypeToString(NodeType::CALCULATOR), "Calculator");
  EXPECT_EQ(NodeTypeInfo::NodeTypeToString(NodeType::PACKET_GENERATOR),
            "Packet Generator");
  EXPECT_EQ(NodeTypeInfo::NodeTypeToString(NodeType::GRAPH_INPUT_STREAM),
            "Graph Input Stream");
  EXPECT_EQ(NodeTypeInfo::NodeTypeToString(NodeType::STATUS_HANDLER),
            "Status Handler");
  // A value with no text is fatal, and the message carries the raw number.
  EXPECT_DEATH(NodeTypeInfo::NodeTypeToString(static_cast<NodeType>(7)),
               "Unknown NodeTypeInfo::NodeType: 7");
}

TEST(NodeTypeInfoTest, UnregisteredComponents) {
  struct Case {
    const char* config;
    const char* lookup;
    const char* unable;
  };
  // Columns: config, text of the registry lookup failure, and text naming the missing component.
  // In a package, a dotted name is looked up with :: separators, x::NoSuch, while the other
  // message keeps the dotted form as written.
  const Case cases[] = {
      {R"pb(node { calculator: "NoSuch" })pb",
       "No registered object with name: NoSuch",
       "Unable to find Calculator \"NoSuch\""},
      {R"pb(package: "a.b" node { calculator: "x.NoSuch" })pb",
       "No registered object with name: x::NoSuch",
       "Unable to find Calculator \"x.NoSuch\""},
      {R"pb(packet_generator { packet_generator: "NoGen" })pb",
       "No registered object with name: NoGen",
       "Unable to find PacketGenerator \"NoGen\""},
      {R"pb(status_handler { status_handler: "NoHandler" })pb",
       "No registered object with name: NoHandler",
       "Unable to find StatusHandler \"NoHandler\""},
  };
  for (const Case& c : cases) {
    absl::Status status = Validate(c.config);
    // Every kind of missing component gives kNotFound, and the message starts with the same
    // validation prefix whatever the kind.
    EXPECT_EQ(status.code(), absl::StatusCode::kNotFound) << c.config;
    EXPECT_THAT(std::string(status.message()),
                AllOf(StartsWith("ValidatedGraphConfig Initialization failed."),
                      HasSubstr(c.lookup), HasSubstr(c.unable)))
        << c.config;
  }
}

TEST(NodeTypeInfoTest, InputStreamInfoErrors) {
  struct Case {
    const char* config;
    const char* message;
  };
  // First case: "IN" and "IN:0" name the same stream, so two infos for it clash. Second: a tag the
  // node does not have. Third: IN:1 is beyond the single IN stream the node declares, so it is no
  // input either.
  const Case cases[] = {
      {R"pb(input_stream: "a"
            node {
              calculator: "AnyCalculator"
              input_stream: "IN:a"
              input_stream_info { tag_index: "IN" }
              input_stream_info { tag_index: "IN:0" back_edge: true }
            })pb",
       "Input stream with tag_index \"IN:0\" has more than one "
       "InputStreamInfo."},
      {R"pb(input_stream: "a"
            node {
              calculator: "AnyCalculator"
              input_stream: "IN:a"
              input_stream_info { tag_index: "OTHER" }
            })pb",
       "Input stream with tag_index \"OTHER\" requested in InputStreamInfo "
       "but is not an input stream of the calculator."},
      {R"pb(input_stream: "a"
            node {
              calculator: "AnyCalculator"
              input_stream: "IN:a"
              input_stream_info { tag_index: "IN:1" back_edge: true }
            })pb",
       "Input stream with tag_index \"IN:1\" requested in InputStreamInfo "
       "but is not an input stream of the calculator."},
  };
  for (const Case& c : cases) {
    absl::Status status = Validate(c.config);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.config;
    EXPECT_THAT(status.message(), HasSubstr(c.message)) << c.config;
  }
  // A malformed tag_index is only checked to fail as an invalid argument; its message is not
  // pinned.
  EXPECT_EQ(Validate(R"pb(node {
                            calculator: "AnyCalculator"
                            input_stream_info { tag_index: "bad tag" }
                          })pb")
                .code(),
            absl::StatusCode::kInvalidArgument);
}

// The duplicated type is reported even though another type sits between its two entries, and this
// check fails with kInternal.
TEST(NodeTypeInfoTest, RepeatedNodeOptionsType) {
  absl::Status status = Validate(R"pb(
    node {
      calculator: "AnyCalculator"
      node_options { type_url: "type.googleapis.com/x.Y" }
      node_options { type_url: "type.googleapis.com/x.Z" }
      node_options { type_url: "type.googleapis.com/x.Y" }
    }
  )pb");
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(status.message(),
              HasSubstr("Options type: 'type.googleapis.com/x.Y' specified "
                        "more than once for a single calculator node config."));
}

// The failures of the node's sets are joined into one error, one line each for input streams,
// output streams and input side packets.
TEST(NodeTypeInfoTest, UndeclaredEndsAreCombinedPerSet) {
  absl::Status status = Validate(R"pb(
    input_stream: "a"
    node {
      calculator: "UntypedCalculator"
      input_stream: "a"
      output_stream: "b"
      input_side_packet: "c"
      output_side_packet: "d"
    }
  )pb");
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  const std::string message(status.message());
  EXPECT_THAT(message,
              HasSubstr("UntypedCalculator::GetContract failed to validate: "));
  EXPECT_THAT(message, HasSubstr("\nFor input streams ValidatePacketTypeSet"));
  EXPECT_THAT(message, HasSubstr("\nFor output streams ValidatePacketTypeSet"));
  EXPECT_THAT(message,
              HasSubstr("\nFor input side packets ValidatePacketTypeSet"));
  // Output side packets are not checked here.
  EXPECT_EQ(message.find("\"d\""), std::string::npos);

  // Consistent with that, a node with only an output side packet validates OK.
  EXPECT_TRUE(Validate(R"pb(node {
                              calculator: "UntypedCalculator"
                              output_side_packet: "d"
                            })pb")
                  .ok());
}

// The error is kFailedPrecondition, and its line names the calculator before the text "no
// contract".
TEST(NodeTypeInfoTest, ContractFailureNamesTheCalculator) {
  absl::Status status =
      Validate(R"pb(node { calculator: "FailingContractCalculator" })pb");
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_THAT(status.message(),
              HasSubstr("\nFailingContractCalculator: no contract"));
}

// After validation returns, no contract is current on the calling thread, so any scope set while
// the node's contract was declared has been undone.
TEST(NodeTypeInfoTest, ContractIsCurrentOnlyWhileDeclared) {
  EXPECT_TRUE(
      Validate(R"pb(node { calculator: "CurrentContractCalculator" })pb").ok());
  EXPECT_EQ(LegacyCalculatorSupport::Scoped<CalculatorContract>::current(),
            nullptr);
}

// A missing calculator does not stop validation: the nodes after it are still checked, and both
// missing names end up in one message.
TEST(NodeTypeInfoTest, EveryNodeOfAListIsReported) {
  absl::Status status = Validate(R"pb(
    node { calculator: "NoSuchA" }
    node { calculator: "AnyCalculator" }
    node { calculator: "NoSuchB" }
  )pb");
  EXPECT_THAT(std::string(status.message()), AllOf(HasSubstr("\"NoSuchA\""),
                                      HasSubstr("\"NoSuchB\"")));
}

// A stream entry with four colon-separated parts cannot be parsed into tag maps, and the failure
// comes back as kUnknown with this message.
TEST(NodeTypeInfoTest, MalformedEntriesFailContractInitialization) {
  absl::Status status = Validate(R"pb(
    node { calculator: "AnyCalculator" input_stream: "A:B:c:d" }
  )pb");
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_THAT(status.message(),
              HasSubstr("Unable to initialize TagMaps for node."));
}

}  // namespace
}  // namespace korvel
