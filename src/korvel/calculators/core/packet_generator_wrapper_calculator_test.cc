/*
 * These tests run a packet generator whose input side packet is made by a node during the run, so
 * the graph turns the generator into a wrapper node placed between two ordinary nodes. The shared
 * helper builds that three-stage graph and returns the int seen on "out". The first two tests
 * check the doubled value and how a Generate() failure is reported. The last test names an unknown
 * generator directly in a wrapper node and checks that initialization fails.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/packet_generator.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;

// Output side packet "DOUBLED" = 2 * input side packet "VALUE".
class DoublingGenerator {
 public:
  static absl::Status FillExpectations(const ostrel::PacketGeneratorOptions&,
                                       PacketTypeSet* inputs,
                                       PacketTypeSet* outputs) {
    // The "VALUE" and "DOUBLED" tags declared here are the ones the graph config uses:
    // "VALUE:made_in_run" and "DOUBLED:doubled".
    inputs->Tag("VALUE").Set<int>();
    outputs->Tag("DOUBLED").Set<int>();
    return absl::OkStatus();
  }
  static absl::Status Generate(const ostrel::PacketGeneratorOptions&,
                               const PacketSet& inputs, PacketSet* outputs) {
    const int value = inputs.Tag("VALUE").Get<int>();
    // A negative input returns an OutOfRange error. The failure test uses this by starting with
    // -1.
    if (value < 0) return absl::OutOfRangeError("negative");
    // For example, a "VALUE" of 21 gives a "DOUBLED" packet holding 42.
    outputs->Tag("DOUBLED") = MakePacket<int>(2 * value);
    return absl::OkStatus();
  }
};
REGISTER_PACKET_GENERATOR(DoublingGenerator);

// Sets its output side packet to 21 when it opens.
class TwentyOneCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->InputSidePackets().Index(0).Set<int>();
    cc->OutputSidePackets().Index(0).Set<int>();
    return absl::OkStatus();
  }
  // Copies input side packet 0 into output side packet 0 unchanged, so "made_in_run" holds
  // whatever "start" was given.
  absl::Status Open(CalculatorContext* cc) override {
    cc->OutputSidePackets().Index(0).Set(
        MakePacket<int>(cc->InputSidePackets().Index(0).Get<int>()));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(TwentyOneCalculator);

// The generator's input is made by a node during the run, so the generator
// runs as a node of the wrapper calculator, between the two nodes.
absl::StatusOr<int> RunGeneratorBetweenNodes(int start) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(R"pb(
    input_stream: "tick"
    output_stream: "out"
    node {
      calculator: "TwentyOneCalculator"
      input_side_packet: "start"
      output_side_packet: "made_in_run"
    }
    packet_generator {
      packet_generator: "DoublingGenerator"
      input_side_packet: "VALUE:made_in_run"
      output_side_packet: "DOUBLED:doubled"
    }
    node {
      calculator: "SidePacketAtTicksCalculator"
      input_stream: "tick"
      input_side_packet: "doubled"
      output_stream: "out"
    }
  )pb", &config));
  CalculatorGraph graph;
  RETURN_IF_ERROR(graph.Initialize(config));
  int result = -1;
  // The observer writes into the local result through a reference capture, which is valid because
  // the graph is used only inside this function.
  RETURN_IF_ERROR(graph.ObserveOutputStream("out", [&](const Packet& packet) {
    result = packet.Get<int>();
    return absl::OkStatus();
  }));
  // "start" is the only side packet supplied from outside; "made_in_run" and "doubled" are
  // produced inside the run.
  RETURN_IF_ERROR(graph.StartRun({{"start", MakePacket<int>(start)}}));
  RETURN_IF_ERROR(
      graph.AddPacketToInputStream("tick", MakePacket<int>(0).At(Timestamp(1))));
  RETURN_IF_ERROR(graph.WaitUntilIdle());
  return result;
}

TEST(PacketGeneratorWrapperCalculatorTest, GeneratorRunsAsANodeDuringTheRun) {
  absl::StatusOr<int> result = RunGeneratorBetweenNodes(21);
  ASSERT_TRUE(result.ok()) << result.status();
  // The value 21 goes through the copy node unchanged and is doubled by the generator, so the
  // result is 42.
  EXPECT_EQ(*result, 42);
}

TEST(PacketGeneratorWrapperCalculatorTest, GeneratorFailureNamesTheNode) {
  absl::StatusOr<int> result = RunGeneratorBetweenNodes(-1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.status().code(), absl::StatusCode::kOutOfRange);
  // The message is nested: the graph prefixes the generated node name "__pg_0_DoublingGenerator",
  // the wrapper's Open() adds the generator name, and "negative" comes from Generate().
  EXPECT_THAT(std::string(result.status().message()),
              HasSubstr("Calculator::Open() for node \"__pg_0_DoublingGenerator\" "
                        "failed: DoublingGenerator::Generate() failed: negative"));
}

TEST(PacketGeneratorWrapperCalculatorTest, UnknownGeneratorFailsValidation) {
  ostrel::CalculatorGraphConfig config;
  // The node has no input side packets and no options().
  CHECK(google::protobuf::TextFormat::ParseFromString(R"pb(
    node {
      calculator: "PacketGeneratorWrapperCalculator"
      output_side_packet: "x"
      options {
        [ostrel.PacketGeneratorWrapperCalculatorOptions.ext] {
          packet_generator: "NoSuchGenerator"
        }
      }
    }
  )pb", &config));
  CalculatorGraph graph;
  absl::Status status = graph.Initialize(config);
  // GetContract looks up the generator while the graph initializes, so the registry's NotFound
  // status is returned by Initialize before any run starts.
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("No registered object with name: NoSuchGenerator"));
}

}  // namespace
}  // namespace korvel
