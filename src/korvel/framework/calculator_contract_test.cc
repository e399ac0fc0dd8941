/*
 * Checks how CalculatorContract is built from a calculator node, a packet generator config and a
 * status handler config, and how it records service requests. A successful Initialize fills the
 * tag maps for streams and side packets and keeps the node config reachable. A failed one reports
 * every malformed entry in one status. A packet generator is turned into a node for
 * PacketGeneratorWrapperCalculator that carries its side packets, name, package and options.
 */
#include "korvel/framework/calculator_contract.h"

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/calculators/core/packet_generator_wrapper_calculator.pb.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;

// Parses a text-format proto of type T; a parse failure stops the test binary and prints the text,
// so each test can assume a well-formed config.
template <typename T>
T ParseText(const std::string& text) {
  T message;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

TEST(CalculatorContractTest, InitializeFromNode) {
  const auto node = ParseText<ostrel::CalculatorGraphConfig::Node>(R"pb(
    calculator: "Calc"
    input_stream: "VIDEO:video"
    input_stream: "a"
    input_stream: "b"
    output_stream: "out"
    input_side_packet: "SIDE:0:s0"
    input_side_packet: "SIDE:1:s1"
  )pb");
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(node).ok());
  // Three inputs: one under the VIDEO tag and two untagged, so the total counts all three while
  // NumEntries("VIDEO") counts one.
  EXPECT_EQ(contract.Inputs().NumEntries(), 3);
  EXPECT_EQ(contract.Inputs().NumEntries("VIDEO"), 1);
  EXPECT_EQ(contract.Outputs().NumEntries(), 1);
  // SIDE:0 and SIDE:1 are two indexes under one tag, giving two entries for SIDE.
  EXPECT_EQ(contract.InputSidePackets().NumEntries("SIDE"), 2);
  EXPECT_EQ(contract.OutputSidePackets().NumEntries(), 0);
  // The contract points at the caller's node rather than a copy, so the node must outlive the
  // contract.
  EXPECT_EQ(contract.GetNodeConfig(), &node);
  // Every entry starts undeclared.
  EXPECT_FALSE(contract.Inputs().Tag("VIDEO").IsInitialized());
}

// A node with no fields still initializes; the checks pin the defaults a calculator gets when it
// declares nothing.
TEST(CalculatorContractTest, FreshContractDeclaresNothingExtra) {
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(ostrel::CalculatorGraphConfig::Node()).ok());
  EXPECT_EQ(contract.GetInputStreamHandler(), "");
  EXPECT_EQ(contract.GetTimestampOffset().Value(), Timestamp::Unset().Value());
  EXPECT_TRUE(contract.ServiceRequests().empty());
  EXPECT_FALSE(contract.GetProcessTimestampBounds());
}

TEST(CalculatorContractTest, MalformedEntriesAreListedTogether) {
  const auto node = ParseText<ostrel::CalculatorGraphConfig::Node>(R"pb(
    input_stream: "Bad:x:y:z"
    output_stream: "fine"
    output_side_packet: "NotAName"
  )pb");
  CalculatorContract contract;
  absl::Status status = contract.Initialize(node);
  // Both bad entries are reported in one kUnknown status: a header line, then one line per bad
  // entry in config order, while the valid "fine" output adds no line.
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  const std::vector<std::string> lines =
      absl::StrSplit(status.message(), '\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "Unable to initialize TagMaps for node.");
  EXPECT_THAT(lines[1], HasSubstr("\"Bad:x:y:z\""));
  EXPECT_THAT(lines[2], HasSubstr("\"NotAName\""));
  EXPECT_EQ(contract.GetNodeConfig(), nullptr);
}

TEST(CalculatorContractTest, PacketGeneratorGetsWrapperNode) {
  const auto generator = ParseText<ostrel::PacketGeneratorConfig>(R"pb(
    packet_generator: "MyGenerator"
    input_side_packet: "in"
    output_side_packet: "OUT:out"
  )pb");
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(generator, "my.package").ok());
  const ostrel::CalculatorGraphConfig::Node& node = *contract.GetNodeConfig();
  // The generator becomes a node for PacketGeneratorWrapperCalculator whose side packet lists are
  // copied as written, tags included.
  EXPECT_EQ(node.calculator(), "PacketGeneratorWrapperCalculator");
  EXPECT_EQ(node.input_side_packet(0), "in");
  EXPECT_EQ(node.output_side_packet(0), "OUT:out");
  const auto& wrapper =
      contract.Options<ostrel::PacketGeneratorWrapperCalculatorOptions>();
  EXPECT_EQ(wrapper.packet_generator(), "MyGenerator");
  EXPECT_EQ(wrapper.package(), "my.package");
  EXPECT_FALSE(wrapper.has_options());
  // The wrapped node has side packets only, so both stream maps are empty.
  EXPECT_EQ(contract.Inputs().NumEntries(), 0);
  EXPECT_EQ(contract.Outputs().NumEntries(), 0);
  EXPECT_EQ(contract.InputSidePackets().NumEntries(), 1);
  EXPECT_EQ(contract.OutputSidePackets().NumEntries("OUT"), 1);
}

TEST(CalculatorContractTest, PacketGeneratorOptionsAreCarried) {
  const auto generator = ParseText<ostrel::PacketGeneratorConfig>(R"pb(
    packet_generator: "MyGenerator"
    options { merge_fields: false }
  )pb");
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(generator, "").ok());
  const auto& wrapper =
      contract.Options<ostrel::PacketGeneratorWrapperCalculatorOptions>();
  ASSERT_TRUE(wrapper.has_options());
  // The generator's options reach the wrapper with their field values, here merge_fields set to
  // false.
  EXPECT_FALSE(wrapper.options().merge_fields());
}

TEST(CalculatorContractTest, InitializationFailuresOfGeneratorAndHandler) {
  CalculatorContract generator_contract;
  absl::Status status = generator_contract.Initialize(
      ParseText<ostrel::PacketGeneratorConfig>(
          R"pb(output_side_packet: "A:1:x")pb"),
      "");
  // A malformed side packet name in a generator or a status handler gives a status whose message
  // starts with the NodeTypeInfo header line.
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_THAT(std::string(status.message()),
              ::testing::StartsWith("NodeTypeInfo Initialization failed.\n"));

  CalculatorContract handler_contract;
  status = handler_contract.Initialize(ParseText<ostrel::StatusHandlerConfig>(
      R"pb(input_side_packet: "9bad")pb"));
  EXPECT_THAT(std::string(status.message()),
              ::testing::StartsWith("NodeTypeInfo Initialization failed.\n"));

  CalculatorContract good_handler;
  ASSERT_TRUE(good_handler
                  .Initialize(ParseText<ostrel::StatusHandlerConfig>(
                      R"pb(input_side_packet: "a" input_side_packet: "b")pb"))
                  .ok());
  EXPECT_EQ(good_handler.InputSidePackets().NumEntries(), 2);
}

TEST(CalculatorContractTest, ServiceRequests) {
  static const GraphService<int> kService("kTestService");
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(ostrel::CalculatorGraphConfig::Node()).ok());
  // Optional() marks the request just made; the request is keyed by the service's name and refers
  // to the same GraphService object.
  contract.UseService(kService).Optional();
  ASSERT_EQ(contract.ServiceRequests().size(), 1);
  const GraphServiceRequest& request =
      contract.ServiceRequests().at("kTestService");
  EXPECT_TRUE(request.IsOptional());
  EXPECT_EQ(&request.Service(), &kService);
}

}  // namespace
}  // namespace korvel
