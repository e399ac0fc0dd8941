/*
 * These tests drive the callback calculators through small graphs. CallbackCalculator is checked
 * for which side packet wins, for the wrapped Callback1 object, and for the
 * OBSERVE_TIMESTAMP_BOUNDS rule. CallbackWithHeaderCalculator is checked for header delivery and
 * its errors. CallbackPacketCalculator is checked for collecting into registered containers and
 * refusing unregistered addresses, and the last test covers the side-packet-to-stream node. Feed
 * starts a run, pushes int packets on "in" and waits for the graph to go idle, so errors from Open
 * or Process come back through its status.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/calculators/internal/callback_packet_calculator.pb.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/callback_pointer_registry.h"
#include "util/callback/callback.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using PacketCallback = std::function<void(const Packet&)>;

ostrel::CalculatorGraphConfig ParseConfig(const std::string& text) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &config)) << text;
  return config;
}

// Reduces packets to their raw timestamp values so the tests can compare them with ElementsAre.
std::vector<int64_t> TimestampValues(const std::vector<Packet>& packets) {
  std::vector<int64_t> result;
  for (const Packet& packet : packets) result.push_back(packet.Timestamp().Value());
  return result;
}

// Adds int packets at `timestamps` to "in" and waits for the graph to idle.
absl::Status Feed(CalculatorGraph& graph, const std::vector<Timestamp>& timestamps,
                  const std::map<std::string, Packet>& side_packets,
                  const std::map<std::string, Packet>& headers = {}) {
  // Headers are keyed by input stream name. Every fed packet holds 1, because the tests only look
  // at timestamps and headers.
  RETURN_IF_ERROR(graph.StartRun(side_packets, headers));
  for (Timestamp t : timestamps) {
    RETURN_IF_ERROR(graph.AddPacketToInputStream("in", MakePacket<int>(1).At(t)));
  }
  return graph.WaitUntilIdle();
}

// With both tags present, Open picks "CALLBACK". "VECTOR_CALLBACK" is still typed by the contract,
// so it needs a packet of the right function type even though it is never called.
TEST(CallbackCalculatorTest, CallbackWinsOverVectorCallback) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    node {
      calculator: "CallbackCalculator"
      input_stream: "in"
      input_side_packet: "CALLBACK:callback"
      input_side_packet: "VECTOR_CALLBACK:vector_callback"
    }
  )pb")).ok());
  std::vector<Packet> packets;
  int vector_calls = 0;
  ASSERT_TRUE(
      Feed(graph, {Timestamp(1), Timestamp(2)},
           {{"callback", MakePacket<PacketCallback>(
                             [&](const Packet& p) { packets.push_back(p); })},
            {"vector_callback",
             MakePacket<std::function<void(const std::vector<Packet>&)>>(
                 [&](const std::vector<Packet>&) { ++vector_calls; })}})
          .ok());
  EXPECT_THAT(TimestampValues(packets), ElementsAre(1, 2));
  EXPECT_EQ(vector_calls, 0);
}

// A free function, so that NewPermanentCallback can bind the vector as the first argument and
// leave the Packet as the argument given when the callback runs.
void AppendPacket(std::vector<Packet>* packets, const Packet& packet) {
  packets->push_back(packet);
}

// The untagged side packet 0 is the old form: a std::unique_ptr to a Callback1. Open wraps the raw
// pointer in a lambda, so the side packet stays the owner.
TEST(CallbackCalculatorTest, OldStyleCallbackObjectIsCalled) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    node {
      calculator: "CallbackCalculator"
      input_stream: "in"
      input_side_packet: "callback"
    }
  )pb")).ok());
  std::vector<Packet> packets;
  ASSERT_TRUE(Feed(graph, {Timestamp(3)},
                   {{"callback",
                     AdoptAsUniquePtr<Callback1<const Packet&>>(
                         NewPermanentCallback(&AppendPacket, &packets))}})
                  .ok());
  EXPECT_THAT(TimestampValues(packets), ElementsAre(3));
}

// Initialize only checks the bool's type, so the false value is caught by Open. The error
// therefore appears in Feed's status, not at initialization.
TEST(CallbackCalculatorTest, ObserveTimestampBoundsMustBeTrue) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    node {
      calculator: "CallbackCalculator"
      input_stream: "in"
      input_side_packet: "CALLBACK:callback"
      input_side_packet: "OBSERVE_TIMESTAMP_BOUNDS:observe"
    }
  )pb")).ok());
  absl::Status status =
      Feed(graph, {Timestamp(1)},
           {{"callback", MakePacket<PacketCallback>([](const Packet&) {})},
            {"observe", MakePacket<bool>(false)}});
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("The value of the OBSERVE_TIMESTAMP_BOUNDS input side "
                        "packet must be set to true"));
}

// The graph shared by both header tests. Neither test adds packets to the "header" stream, so the
// header can only come from the "in" stream header.
constexpr char kHeaderGraph[] = R"pb(
  input_stream: "in"
  input_stream: "header"
  node {
    calculator: "CallbackWithHeaderCalculator"
    input_stream: "INPUT:in"
    input_stream: "HEADER:header"
    input_side_packet: "CALLBACK:callback"
    input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
  }
)pb";

// The header 640 is given as the "in" stream header, so Open stores it and each of the two packets
// is delivered with it, which gives 640 twice.
TEST(CallbackWithHeaderCalculatorTest, StreamHeaderIsPassedWithEveryPacket) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kHeaderGraph)).ok());
  std::vector<int> headers;
  ASSERT_TRUE(Feed(graph, {Timestamp(1), Timestamp(2)},
                   {{"callback",
                     MakePacket<std::function<void(const Packet&, const Packet&)>>(
                         [&](const Packet&, const Packet& header) {
                           headers.push_back(header.Get<int>());
                         })}},
                   {{"in", MakePacket<int>(640)}})
                  .ok());
  EXPECT_THAT(headers, ElementsAre(640, 640));
}

// There is no "in" header and nothing on "header", so the first INPUT packet at Timestamp(1) makes
// Process return an Unknown error.
TEST(CallbackWithHeaderCalculatorTest, PacketBeforeAnyHeaderFails) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(kHeaderGraph)).ok());
  absl::Status status = Feed(
      graph, {Timestamp(1)},
      {{"callback", MakePacket<std::function<void(const Packet&, const Packet&)>>(
                        [](const Packet&, const Packet&) {})}});
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_THAT(std::string(status.message()), HasSubstr("Header not available!"));
}

// Builds a graph in which CallbackPacketCalculator publishes "callback" and CallbackCalculator
// consumes it as "CALLBACK". The type is parsed from its enum name, and the CHECK aborts on an
// unknown name. The pointer text is stored as given.
ostrel::CalculatorGraphConfig CallbackPacketGraph(const std::string& type,
                                                  const std::string& pointer) {
  ostrel::CalculatorGraphConfig config = ParseConfig(R"pb(
    input_stream: "in"
    node {
      calculator: "CallbackPacketCalculator"
      output_side_packet: "callback"
    }
    node {
      calculator: "CallbackCalculator"
      input_stream: "in"
      input_side_packet: "CALLBACK:callback"
    }
  )pb");
  auto* options = config.mutable_node(0)->mutable_options()->MutableExtension(
      ostrel::CallbackPacketCalculatorOptions::ext);
  ostrel::CallbackPacketCalculatorOptions::PointerType pointer_type;
  CHECK(ostrel::CallbackPacketCalculatorOptions::PointerType_Parse(type,
                                                                   &pointer_type));
  options->set_type(pointer_type);
  options->set_pointer(pointer);
  return config;
}

// The only tag is "X", so the side packets count as tagged but "CALLBACK" is missing. GetContract
// then rejects the node while the graph initializes.
TEST(CallbackWithHeaderCalculatorTest, TaggedSidePacketsWithoutCallbackFail) {
  CalculatorGraph graph;
  const absl::Status status = graph.Initialize(ParseConfig(R"pb(
    input_stream: "in"
    input_stream: "header"
    node {
      calculator: "CallbackWithHeaderCalculator"
      input_stream: "INPUT:in"
      input_stream: "HEADER:header"
      input_side_packet: "X:cb"
    }
  )pb"));
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(status.message()), HasSubstr("\"CALLBACK\""));
}

TEST(CallbackPacketCalculatorTest, CollectsIntoARegisteredVector) {
  std::vector<Packet> dump;
  // The registration object keeps dump registered while it is alive, and pointer_text() supplies
  // the address text that the calculator's lookup accepts.
  auto registration = CallbackPointerRegistry::Register(&dump);
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(CallbackPacketGraph(
                                   "VECTOR_PACKET", registration.pointer_text()))
                  .ok());
  // No side packets are needed because the callback is made inside the graph. Both packets are
  // appended in arrival order, which gives 4 and 5.
  ASSERT_TRUE(Feed(graph, {Timestamp(4), Timestamp(5)}, {}).ok());
  EXPECT_THAT(TimestampValues(dump), ElementsAre(4, 5));
}

// The POST_STREAM_PACKET callback assigns the target only for a Timestamp::PostStream() packet.
// Timestamp 4 leaves the target empty, while PostStream fills it.
TEST(CallbackPacketCalculatorTest, PostStreamTargetTakesOnlyThePostStreamPacket) {
  struct Case {
    Timestamp timestamp;
    bool taken;
  };
  for (const Case& c : {Case{Timestamp(4), false},
                        Case{Timestamp::PostStream(), true}}) {
    Packet target;
    auto registration = CallbackPointerRegistry::Register(&target);
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(CallbackPacketGraph("POST_STREAM_PACKET",
                                                     registration.pointer_text()))
                    .ok());
    ASSERT_TRUE(Feed(graph, {c.timestamp}, {}).ok());
    EXPECT_EQ(!target.IsEmpty(), c.taken) << c.timestamp;
  }
}

// "abc" is not an address, and the "%p" text of not_registered has the right form but was never
// registered. Open refuses both, and the vector is never written.
TEST(CallbackPacketCalculatorTest, RefusesAddressesNobodyOffered) {
  std::vector<Packet> not_registered;
  char address[32];
  snprintf(address, sizeof(address), "%p", static_cast<void*>(&not_registered));
  for (const std::string& pointer : {std::string("abc"), std::string(address)}) {
    CalculatorGraph graph;
    ASSERT_TRUE(graph.Initialize(CallbackPacketGraph("VECTOR_PACKET", pointer)).ok());
    absl::Status status = Feed(graph, {Timestamp(1)}, {});
    EXPECT_THAT(std::string(status.message()),
                HasSubstr("Stored pointer value in options is invalid."))
        << pointer;
  }
  EXPECT_TRUE(not_registered.empty());
}

// Open emits the side packet value 12 at PostStream and closes the stream, so Run finishes with
// exactly one packet even though the graph has no input streams.
TEST(SidePacketToPacketStreamCalculatorTest, EmitsTheSidePacketAtPostStream) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(ParseConfig(R"pb(
    node {
      calculator: "OstrelInternalSidePacketToPacketStreamCalculator"
      input_side_packet: "value"
      output_stream: "out"
    }
  )pb")).ok());
  std::vector<Packet> packets;
  ASSERT_TRUE(graph.ObserveOutputStream("out", [&](const Packet& p) {
                     packets.push_back(p);
                     return absl::OkStatus();
                   }).ok());
  ASSERT_TRUE(graph.Run({{"value", MakePacket<int>(12)}}).ok());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].Timestamp(), Timestamp::PostStream());
  EXPECT_EQ(packets[0].Get<int>(), 12);
}

}  // namespace
}  // namespace korvel
