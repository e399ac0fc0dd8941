/*
 * Tests an OutputStreamManager that feeds one output stream to two consuming input policy
 * harnesses. Each test writes packets or a bound into the fixture's shard, has the manager compute
 * the output bound, and then propagates it to both mirrors. The fixture sets things up in a fixed
 * order: Initialize, AddMirror, PrepareForRun, then SetSpec and ResetShard. Errors reach errors_
 * through the callback given to PrepareForRun, not through return values.
 */
#include "korvel/framework/output_stream_manager.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/stream_handler/input_policy_harness.h"

namespace korvel {
namespace {

using ::korvel::testing::InputPolicyHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An output stream with two consuming nodes.
class OutputStreamManagerTest : public ::testing::Test {
 protected:
  OutputStreamManagerTest()
      : first_("DefaultInputStreamHandler", 1),
        second_("DefaultInputStreamHandler", 1) {
    // The stream accepts any payload type, so the int packets below pass validation.
    any_type_.SetAny();
    manager_.Initialize("out", &any_type_).IgnoreError();
    manager_.AddMirror(&first_.handler(), 0);
    manager_.AddMirror(&second_.handler(), 0);
    // Errors raised later by the manager, or by the shard that shares the manager's spec, land in
    // errors_ in the order they are raised.
    manager_.PrepareForRun(
        [this](absl::Status status) { errors_.push_back(status); });
    // The shard must get the spec before ResetShard, because shard methods read the name, type and
    // callback through it.
    shard_.SetSpec(manager_.Spec());
    manager_.ResetShard(&shard_);
  }

  void Add(int64_t t) {
    shard_.AddPacket(MakePacket<int>(0).At(Timestamp(t)));
  }
  // One simulated invocation: the bound is computed from the shard's contents plus the input
  // timestamp and pushed with the packets to both mirrors. The shard is then reset so the next
  // invocation starts empty.
  void Propagate(Timestamp input_timestamp) {
    manager_.PropagateUpdatesToMirrors(
        manager_.ComputeOutputTimestampBound(shard_, input_timestamp), &shard_);
    manager_.ResetShard(&shard_);
  }

  PacketType any_type_;
  InputPolicyHarness first_;
  InputPolicyHarness second_;
  OutputStreamManager manager_;
  OutputStreamShard shard_;
  std::vector<absl::Status> errors_;
};

TEST_F(OutputStreamManagerTest, BothConsumersReceiveThePackets) {
  Add(10);
  Add(11);
  Propagate(Timestamp(10));
  EXPECT_THAT(first_.Run(), ElementsAre("@10: 10", "@11: 11"));
  EXPECT_THAT(second_.Run(), ElementsAre("@10: 10", "@11: 11"));
  // The last packet, 11, makes the next allowed timestamp 12.
  EXPECT_EQ(manager_.NextTimestampBound(), Timestamp(12));
  // The packets imply bound 12: no separate bound was sent.
  EXPECT_EQ(first_.notifications(), 1);
}

TEST_F(OutputStreamManagerTest, RaisedBoundFollowsThePackets) {
  Add(10);
  Add(11);
  // Set after the packets, so 20 replaces the bound 12 that packet 11 implied.
  shard_.SetNextTimestampBound(Timestamp(20));
  Propagate(Timestamp(10));
  for (InputPolicyHarness* consumer : {&first_, &second_}) {
    EXPECT_THAT(consumer->Run(), ElementsAre("@10: 10", "@11: 11"));
    EXPECT_EQ(consumer->last_bound(), Timestamp(20));
  }
}

TEST_F(OutputStreamManagerTest, ComputeOutputTimestampBoundTable) {
  struct Case {
    std::string name;
    bool offset;
    int64_t offset_value;
    Timestamp shard_bound;
    Timestamp input;
    std::vector<int64_t> packets;
    Timestamp expected;
  };
  // With an offset, the cases expect the input plus the offset, one step up, and only when that
  // exceeds the shard bound. For example, 41 + 0 gives 42 over bound 5, and 41 - 10 gives 32.
  // Bound 50 already covers 42, so that case yields Unset, meaning there is no change to report.
  const Case cases[] = {
      {"nothing changed", false, 0, Timestamp(5), Timestamp(41), {},
       Timestamp::Unset()},
      {"offset 0 raises a lower bound", true, 0, Timestamp(5), Timestamp(41),
       {}, Timestamp(42)},
      {"offset 0 leaves a higher bound", true, 0, Timestamp(50), Timestamp(41),
       {}, Timestamp::Unset()},
      {"negative offset", true, -10, Timestamp(5), Timestamp(41), {},
       Timestamp(32)},
      {"packets imply their bound", false, 0, Timestamp(5), Timestamp(41),
       {60}, Timestamp(61)},
      {"open invocation ignores the offset", true, 0, Timestamp(5),
       Timestamp::Unstarted(), {}, Timestamp::Unset()},
      {"pre-stream input", true, 7, Timestamp::PreStream(),
       Timestamp::PreStream(), {}, Timestamp::Min()},
      {"post-stream input", true, 7, Timestamp(5), Timestamp::PostStream(), {},
       Timestamp::OneOverPostStream()},
      {"max input, positive offset", true, 7, Timestamp(5), Timestamp::Max(),
       {}, Timestamp::PostStream()},
  };
  // Each case builds a fresh manager and shard, so an offset set by an earlier case cannot leak
  // through the shared spec.
  for (const Case& c : cases) {
    OutputStreamManager manager;
    manager.Initialize("out", &any_type_).IgnoreError();
    if (c.offset) manager.SetOffset(TimestampDiff(c.offset_value));
    OutputStreamShard shard;
    shard.SetSpec(manager.Spec());
    // Reset with close false sets the shard bound without marking any bound as updated, so only
    // the offset or the packets can produce a result.
    shard.Reset(c.shard_bound, false);
    for (int64_t t : c.packets) {
      shard.AddPacket(MakePacket<int>(0).At(Timestamp(t)));
    }
    EXPECT_EQ(manager.ComputeOutputTimestampBound(shard, c.input), c.expected)
        << c.name;
  }
}

TEST_F(OutputStreamManagerTest, InvalidInputTimestampIsReported) {
  // Done is not an acceptable input timestamp: the call returns Unset and reports through the
  // run's error callback instead.
  EXPECT_EQ(manager_.ComputeOutputTimestampBound(shard_, Timestamp::Done()),
            Timestamp::Unset());
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_EQ(errors_[0].message(),
            "Invalid input timestamp to compute the output timestamp bound. "
            "Stream: \"out\", Timestamp: Timestamp::Done().");
}

TEST_F(OutputStreamManagerTest, CloseSendsDoneOnce) {
  manager_.Close();
  // The second Close must do nothing: one notification and a single "close" entry show the done
  // signal went out once.
  manager_.Close();
  EXPECT_TRUE(manager_.IsClosed());
  EXPECT_EQ(first_.notifications(), 1);
  EXPECT_THAT(first_.Run(), ElementsAre("close"));
}

TEST_F(OutputStreamManagerTest, HeaderOnlyBeforeLock) {
  shard_.SetHeader(MakePacket<int>(3));
  manager_.PropagateHeader();
  EXPECT_EQ(first_.manager(0).Header().Get<int>(), 3);
  EXPECT_EQ(second_.manager(0).Header().Get<int>(), 3);
  // After LockIntroData the header is frozen, so the next PropagateHeader reports an error.
  manager_.LockIntroData();
  manager_.PropagateHeader();
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_EQ(errors_[0].message(),
            "PropagateHeader must be called in CalculatorNode::OpenNode(). "
            "Stream: \"out\".");
}

TEST_F(OutputStreamManagerTest, MaxQueueSizeReachesEveryConsumer) {
  // The limit is set once on the manager, and each consumer's input manager is expected to be full
  // at three packets with no error reported.
  manager_.SetMaxQueueSize(3);
  Add(1);
  Add(2);
  Add(3);
  Propagate(Timestamp(1));
  EXPECT_TRUE(first_.manager(0).IsFull());
  EXPECT_TRUE(second_.manager(0).IsFull());
  EXPECT_THAT(errors_, IsEmpty());
}

}  // namespace
}  // namespace korvel
