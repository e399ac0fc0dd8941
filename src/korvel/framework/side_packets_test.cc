/*
 * Exercises three parts of side-packet handling: tool::FillPacketSet matches named packets against
 * a PacketTypeSet, OutputSidePacketImpl checks each Set and forwards the first one of a run to its
 * mirrors, and InputSidePacketHandler reports whether a run's packets differ from the previous
 * run's. IntTypes supplies the two-entry type set several tests share. The fixture's error
 * callback turns each reported error into a string in errors_, so tests check the messages in
 * order.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/input_side_packet_handler.h"
#include "korvel/framework/output_side_packet_impl.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/tool/fill_packet_set.h"

namespace korvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Types for side packets "A:a" and "B:b", both int.
std::unique_ptr<PacketTypeSet> IntTypes() {
  // Each entry is TAG:name; tests address packets by tag ("A", "B") but supply them by name ("a",
  // "b").
  auto tag_map = tool::TagMap::Create(std::vector<std::string>{"A:a", "B:b"});
  CHECK_OK(tag_map.status());
  auto types = std::make_unique<PacketTypeSet>(*tag_map);
  types->Tag("A").Set<int>();
  types->Tag("B").Set<int>();
  return types;
}

TEST(FillPacketSetTest, MissingPacketsAreErrorsOrCounted) {
  const auto types = IntTypes();
  // Without a counter pointer a missing packet is an error, and one message lists every missing
  // name.
  absl::StatusOr<std::unique_ptr<PacketSet>> set = tool::FillPacketSet(*types, {});
  ASSERT_FALSE(set.ok());
  EXPECT_THAT(std::string(set.status().message()),
              StartsWith("FillPacketSet failed:"));
  EXPECT_THAT(std::string(set.status().message()),
              HasSubstr("Missing input side packet: a"));
  EXPECT_THAT(std::string(set.status().message()),
              HasSubstr("Missing input side packet: b"));

  // Starts at -1 so the check proves the count was written; given the pointer, missing packets are
  // counted and left empty instead of failing the call.
  int missing = -1;
  set = tool::FillPacketSet(*types, {{"a", MakePacket<int>(1)}}, &missing);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(missing, 1);
  EXPECT_EQ((*set)->Tag("A").Get<int>(), 1);
  EXPECT_TRUE((*set)->Tag("B").IsEmpty());
}

TEST(FillPacketSetTest, WrongTypeNamesThePacket) {
  const auto types = IntTypes();
  // A wrong payload type fails validation, and the message names the packet, its tag and its
  // index.
  absl::StatusOr<std::unique_ptr<PacketSet>> set = tool::FillPacketSet(
      *types, {{"a", MakePacket<int>(1)}, {"b", MakePacket<std::string>("x")}});
  ASSERT_FALSE(set.ok());
  EXPECT_THAT(std::string(set.status().message()),
              HasSubstr("Packet \"b\" with tag \"B\" and index 0 failed "
                        "validation.  "));
}

class OutputSidePacketImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    type_.Set<int>();
    ASSERT_TRUE(output_.Initialize("out", &type_).ok());
    output_.PrepareForRun([this](absl::Status status) {
      errors_.push_back(std::string(status.message()));
    });
  }

  PacketType type_;
  OutputSidePacketImpl output_;
  std::vector<std::string> errors_;
};

TEST_F(OutputSidePacketImplTest, BadSetsReportErrors) {
  // Each bad Set is reported on its own and does not stop the later ones: an empty packet, a
  // timestamped packet, then a string where int was declared.
  output_.Set(Packet());
  output_.Set(MakePacket<int>(1).At(Timestamp::PreStream()));
  output_.Set(MakePacket<std::string>("x"));
  EXPECT_THAT(errors_,
              ElementsAre("Empty packet set on output side packet \"out\".",
                          "Output side packet \"out\" has a timestamp "
                          "Timestamp::PreStream().",
                          StartsWith("Packet type mismatch on calculator output "
                                     "side packet \"out\": ")));
}

TEST_F(OutputSidePacketImplTest, OneSetPerRunReachesEveryMirror) {
  const auto types = IntTypes();
  InputSidePacketHandler consumer;
  int ready = 0;
  // The consumer gets only "a", so "B" has to come from the mirror added below.
  ASSERT_TRUE(consumer
                  .PrepareForRun(types.get(), {{"a", MakePacket<int>(5)}},
                                 [&] { ++ready; }, [](absl::Status) {})
                  .ok());
  output_.AddMirror(&consumer, types->GetId("B", 0));

  output_.Set(MakePacket<int>(7));
  // A second Set in the same run is rejected: the error is recorded, the consumer still holds 7
  // and its ready callback has fired once.
  output_.Set(MakePacket<int>(8));
  EXPECT_THAT(errors_, ElementsAre("Output side packet \"out\" was already set."));
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(consumer.InputSidePackets().Tag("B").Get<int>(), 7);

  // The next run accepts one Set again; the value is kept meanwhile.
  output_.PrepareForRun([](absl::Status) {});
  EXPECT_EQ(output_.GetPacket().Get<int>(), 7);
}

TEST(InputSidePacketHandlerTest, ChangedUnlessTheSamePayloadObjects) {
  const auto types = IntTypes();
  const Packet a = MakePacket<int>(1);
  const Packet b = MakePacket<int>(2);
  InputSidePacketHandler handler;
  // Each call starts a new run on the same handler, so InputSidePacketsChanged compares with the
  // call before.
  auto prepare = [&](const std::map<std::string, Packet>& packets) {
    CHECK_OK(handler.PrepareForRun(types.get(), packets, [] {},
                                   [](absl::Status) {}));
  };
  prepare({{"a", a}, {"b", b}});
  EXPECT_TRUE(handler.InputSidePacketsChanged());  // No previous run.
  prepare({{"a", a}, {"b", b}});
  EXPECT_FALSE(handler.InputSidePacketsChanged());
  prepare({{"a", a}, {"b", MakePacket<int>(2)}});  // Equal value, new object.
  EXPECT_TRUE(handler.InputSidePacketsChanged());
}

}  // namespace
}  // namespace korvel
