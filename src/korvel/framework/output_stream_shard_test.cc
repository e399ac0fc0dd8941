/*
 * Tests OutputStreamShard on its own, using a hand-built spec that accepts only int and an error
 * callback that records each status. The cases cover which packets and bounds are queued or
 * refused, and the messages they produce. They also cover the closed state, the freeze of header
 * and offset once the spec is locked, and what Reset forgets. The last test checks that
 * ClearOutputQueue releases payloads while keeping list nodes for reuse.
 */
#include "korvel/framework/output_stream_shard.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class OutputStreamShardTest : public ::testing::Test {
 protected:
  OutputStreamShardTest() {
    int_type_.Set<int>();
    spec_.name = "out";
    spec_.packet_type = &int_type_;
    // Recording errors instead of failing lets each case assert the exact message and code of a
    // refused call.
    spec_.error_callback = [this](absl::Status status) {
      errors_.push_back(std::move(status));
    };
    shard_.SetSpec(&spec_);
    // Starts at PreStream, so the refused cases below can show the bound unchanged.
    shard_.Reset(Timestamp::PreStream(), false);
  }

  PacketType int_type_;
  OutputStreamSpec spec_;
  OutputStreamShard shard_;
  std::vector<absl::Status> errors_;
};

TEST_F(OutputStreamShardTest, AddPacketTable) {
  struct Case {
    Packet packet;
    size_t queued;
    Timestamp bound;
    std::string error;
  };
  // An int at 10 is queued and sets bound 11, while an empty packet at 10 queues nothing but still
  // sets 11. PreStream and PostStream packets both set OneOverPostStream. A packet at
  // OneOverPostStream or with an unset timestamp fails the timestamp check, and a bool fails the
  // int type check. Refused packets leave the bound at PreStream.
  const Case cases[] = {
      {MakePacket<int>(1).At(Timestamp(10)), 1, Timestamp(11), ""},
      {Packet().At(Timestamp(10)), 0, Timestamp(11), ""},
      {MakePacket<int>(1).At(Timestamp::PostStream()), 1,
       Timestamp::OneOverPostStream(), ""},
      {MakePacket<int>(1).At(Timestamp::PreStream()), 1,
       Timestamp::OneOverPostStream(), ""},
      {MakePacket<int>(1).At(Timestamp::OneOverPostStream()), 0,
       Timestamp::PreStream(),
       "In stream \"out\", timestamp not specified or set to illegal value: "
       "Timestamp::OneOverPostStream()"},
      {MakePacket<int>(1), 0, Timestamp::PreStream(),
       "In stream \"out\", timestamp not specified or set to illegal value: "
       "Timestamp::Unset()"},
      {MakePacket<bool>(true).At(Timestamp(3)), 0, Timestamp::PreStream(),
       "Packet type mismatch on calculator outputting to stream \"out\": "},
  };
  for (const Case& c : cases) {
    errors_.clear();
    // Reset between cases clears the queue and bound left by the previous case.
    shard_.Reset(Timestamp::PreStream(), false);
    shard_.AddPacket(c.packet);
    EXPECT_EQ(shard_.OutputQueue()->size(), c.queued) << c.packet.DebugString();
    EXPECT_EQ(shard_.NextTimestampBound(), c.bound) << c.packet.DebugString();
    if (c.error.empty()) {
      EXPECT_THAT(errors_, IsEmpty()) << c.packet.DebugString();
    } else {
      ASSERT_EQ(errors_.size(), 1) << c.packet.DebugString();
      // A prefix match, since the type-mismatch message continues with the validator's own text.
      EXPECT_THAT(std::string(errors_[0].message()), StartsWith(c.error));
    }
  }
}

TEST_F(OutputStreamShardTest, SetNextTimestampBoundTable) {
  struct Case {
    Timestamp bound;
    bool accepted;
  };
  for (const Case& c : {Case{Timestamp(5), true}, Case{Timestamp::Min(), true},
                        Case{Timestamp::PreStream(), true},
                        Case{Timestamp::OneOverPostStream(), true},
                        Case{Timestamp::Unset(), false},
                        Case{Timestamp::Unstarted(), false},
                        Case{Timestamp::Done(), false}}) {
    errors_.clear();
    // A starting bound of 1 differs from every case, so a refused bound shows up as still 1, with
    // UpdatedNextTimestampBound still Unset.
    shard_.Reset(Timestamp(1), false);
    shard_.SetNextTimestampBound(c.bound);
    EXPECT_EQ(errors_.empty(), c.accepted) << c.bound;
    EXPECT_EQ(shard_.NextTimestampBound(), c.accepted ? c.bound : Timestamp(1));
    EXPECT_EQ(shard_.UpdatedNextTimestampBound(),
              c.accepted ? c.bound : Timestamp::Unset());
    if (!c.accepted) {
      EXPECT_EQ(errors_[0].message(),
                "In stream \"out\", timestamp bound set to illegal value: " +
                    c.bound.DebugString());
    }
  }
}

TEST_F(OutputStreamShardTest, ClosedShardRefusesPacketsAndHeader) {
  shard_.Close();
  EXPECT_TRUE(shard_.IsClosed());
  EXPECT_EQ(shard_.NextTimestampBound(), Timestamp::Done());
  shard_.AddPacket(MakePacket<int>(1).At(Timestamp(3)));
  // Once the stream is closed, an empty packet is refused as well, instead of raising the bound.
  shard_.AddPacket(Packet().At(Timestamp(3)));
  shard_.SetHeader(MakePacket<int>(1));
  ASSERT_EQ(errors_.size(), 3);
  EXPECT_EQ(errors_[0].message(), "Packet sent to closed stream \"out\".");
  EXPECT_EQ(errors_[1].message(), "Packet sent to closed stream \"out\".");
  EXPECT_EQ(errors_[2].message(),
            "SetHeader must be called before the stream is closed. Stream: "
            "\"out\".");
  // Only the first code is checked; the closed-stream error is FAILED_PRECONDITION.
  EXPECT_EQ(errors_[0].code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_TRUE(shard_.IsEmpty());
}

TEST_F(OutputStreamShardTest, IntroDataChangesOnlyUntilLocked) {
  shard_.SetOffset(TimestampDiff(2));
  shard_.SetHeader(MakePacket<int>(4));
  EXPECT_TRUE(shard_.OffsetEnabled());
  EXPECT_EQ(shard_.Offset(), TimestampDiff(2));
  EXPECT_EQ(shard_.Header().Get<int>(), 4);
  EXPECT_THAT(errors_, IsEmpty());

  // Locked directly through the spec; the shard reads the flag on each call, so the change takes
  // effect at once.
  spec_.locked_intro_data = true;
  shard_.SetOffset(TimestampDiff(3));
  shard_.SetHeader(MakePacket<int>(5));
  ASSERT_EQ(errors_.size(), 2);
  EXPECT_EQ(errors_[0].message(),
            "SetOffset must be called from Calculator::Open(). Stream: \"out\".");
  EXPECT_EQ(errors_[1].message(),
            "SetHeader must be called from Calculator::Open(). Stream: \"out\".");
  // The refused calls leave the earlier offset 2 and header 4 in place.
  EXPECT_EQ(shard_.Offset(), TimestampDiff(2));
  EXPECT_EQ(shard_.Header().Get<int>(), 4);
}

TEST_F(OutputStreamShardTest, ResetForgetsTheInvocation) {
  shard_.AddPacket(MakePacket<int>(1).At(Timestamp(3)));
  EXPECT_EQ(shard_.LastAddedPacketTimestamp(), Timestamp(3));
  // Closing through Reset keeps the given bound 9, whereas Close sets the bound to Done.
  shard_.Reset(Timestamp(9), true);
  EXPECT_TRUE(shard_.IsEmpty());
  EXPECT_TRUE(shard_.IsClosed());
  EXPECT_EQ(shard_.NextTimestampBound(), Timestamp(9));
  EXPECT_EQ(shard_.UpdatedNextTimestampBound(), Timestamp::Unset());
  EXPECT_EQ(shard_.LastAddedPacketTimestamp(), Timestamp::Unset());
}

// Counts its live instances.
struct Tracked {
  Tracked() { ++live; }
  Tracked(const Tracked&) { ++live; }
  ~Tracked() { --live; }
  // Shared by all instances, so the test can count payloads still alive after clearing.
  static int live;
};
int Tracked::live = 0;

TEST_F(OutputStreamShardTest, ClearingKeepsNoPayloadAliveAndReusesNothingStale) {
  PacketType any_type;
  any_type.SetAny();
  // Tracked is not int, so the stream must accept any type for these packets to be queued.
  spec_.packet_type = &any_type;
  for (int t = 1; t <= 6; ++t) {
    shard_.AddPacket(MakePacket<Tracked>().At(Timestamp(t)));
  }
  // Each payload lives inside its packet's holder, six in all.
  EXPECT_EQ(Tracked::live, 6);
  shard_.ClearOutputQueue();
  // Clearing destroys all six payloads, even though up to four list nodes stay as spares.
  EXPECT_EQ(Tracked::live, 0);
  EXPECT_TRUE(shard_.IsEmpty());
  // These two packets reuse spare nodes; the size and values show that no stale payload or extra
  // node came back into the queue.
  shard_.AddPacket(MakePacket<int>(7).At(Timestamp(7)));
  shard_.AddPacket(MakePacket<int>(8).At(Timestamp(8)));
  ASSERT_EQ(shard_.OutputQueue()->size(), 2u);
  EXPECT_EQ(shard_.OutputQueue()->front().Get<int>(), 7);
  EXPECT_EQ(shard_.OutputQueue()->back().Get<int>(), 8);
}

}  // namespace
}  // namespace korvel
