/*
 * Exercises InputStreamManager through a fixture that owns one manager on an int stream named "in"
 * and counts how often each queue-size callback fires. Most tests feed packets with AddPackets or
 * MovePackets, then read the queue back by popping, so they check both what was accepted and how
 * selection moves the timestamp bound. Table tests reuse one manager across cases and call
 * PrepareForRun first, so the queue, bound, header and closed flag start fresh while the queue
 * limit and callbacks carry over. Expected error texts are matched exactly, by prefix or by
 * substring.
 */
#include "korvel/framework/input_stream_manager.h"

#include <list>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every test packet holds the int 0; only its timestamp matters to the manager's ordering checks.
Packet IntAt(int64_t t) { return MakePacket<int>(0).At(Timestamp(t)); }

// Keeps the given order without sorting, so out-of-order lists reach the manager's validation as
// written.
std::list<Packet> IntsAt(std::vector<int64_t> timestamps) {
  std::list<Packet> packets;
  for (int64_t t : timestamps) packets.push_back(IntAt(t));
  return packets;
}

class InputStreamManagerTest : public ::testing::Test {
 protected:
  InputStreamManagerTest() {
    int_type_.Set<int>();
    manager_.Initialize("in", &int_type_, false).IgnoreError();
    // Each callback checks that the fullness it reports is already visible when it runs; calling
    // IsFull from inside works because the manager fires callbacks after releasing its mutex.
    manager_.SetQueueSizeCallbacks(
        [this](InputStreamManager* m, bool*) {
          EXPECT_TRUE(m->IsFull());
          ++became_full_;
        },
        [this](InputStreamManager* m, bool*) {
          EXPECT_FALSE(m->IsFull());
          ++became_not_full_;
        });
  }

  // Drains the queue by selecting the head's own timestamp each time, so nothing is dropped and
  // the result lists the queued timestamps oldest first. Draining also raises the bound past the
  // last popped timestamp, as the PopPacketAtTimestamp test checks.
  std::vector<int64_t> Queue() {
    std::vector<int64_t> result;
    bool done;
    int dropped;
    while (manager_.QueueSize() > 0) {
      result.push_back(
          manager_.PopPacketAtTimestamp(manager_.QueueHead().Timestamp(),
                                        &dropped, &done)
              .Timestamp()
              .Value());
    }
    return result;
  }

  PacketType int_type_;
  InputStreamManager manager_;
  int became_full_ = 0;
  int became_not_full_ = 0;
};

TEST_F(InputStreamManagerTest, AddPacketsTable) {
  struct Case {
    std::string name;
    std::list<Packet> packets;
    std::vector<int64_t> queued;
    std::string error;
  };
  // In "equal timestamps" the first 4 is queued and moves the expected minimum to 5, so the second
  // 4 is refused with that number in its message; the queued column records what stayed before the
  // bad packet.
  std::vector<Case> cases = {
      {"increasing", IntsAt({1, 2, 5}), {1, 2, 5}, ""},
      {"equal timestamps: the first stays", IntsAt({4, 4}), {4},
       "Packet timestamp mismatch on a calculator receiving from stream "
       "\"in\". Current minimum expected timestamp is 5 but received 4. Are "
       "you using a custom InputStreamHandler?"},
      {"falling timestamps", IntsAt({9, 3}), {9},
       "Packet timestamp mismatch on a calculator receiving from stream \"in\"."},
      {"unset timestamp", {MakePacket<int>(0)}, {},
       "In stream \"in\", timestamp not specified or set to illegal value: "
       "Timestamp::Unset()"},
      {"done timestamp", {MakePacket<int>(0).At(Timestamp::Done())}, {},
       "In stream \"in\", timestamp not specified or set to illegal value: "
       "Timestamp::Done()"},
      {"wrong type", {MakePacket<bool>(true).At(Timestamp(1))}, {},
       "Packet type mismatch on a calculator receiving from stream \"in\": "},
      {"post-stream after another packet",
       {IntAt(1), MakePacket<int>(0).At(Timestamp::PostStream())}, {1},
       "In stream \"in\", a packet at Timestamp::PostStream() must be the only "
       "Packet in an InputStream."},
  };
  for (Case& c : cases) {
    manager_.PrepareForRun();
    // notify starts true so the error cases show that a failing call reports false, even when it
    // queued a packet before the bad one.
    bool notify = true;
    absl::Status status = manager_.AddPackets(c.packets, &notify);
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status;
      EXPECT_TRUE(notify) << c.name;
    } else {
      EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.name;
      // Only a prefix is compared because some messages continue past the listed text, such as the
      // type mismatch ending in ": ".
      EXPECT_THAT(std::string(status.message()), StartsWith(c.error)) << c.name;
      EXPECT_FALSE(notify) << c.name;
    }
    EXPECT_EQ(Queue(), c.queued) << c.name;
  }
}

// A lone PostStream packet is valid; once it is selected the bound moves to OneOverPostStream.
TEST_F(InputStreamManagerTest, PostStreamAloneIsAccepted) {
  bool notify;
  ASSERT_TRUE(manager_
                  .AddPackets({MakePacket<int>(0).At(Timestamp::PostStream())},
                              &notify)
                  .ok());
  int dropped;
  bool done;
  manager_.PopPacketAtTimestamp(Timestamp::PostStream(), &dropped, &done);
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr),
            Timestamp::OneOverPostStream());
}

// After Close the bound is Done; adding packets or setting a bound still returns OK but changes
// nothing and does not notify.
TEST_F(InputStreamManagerTest, ClosedStreamIgnoresPackets) {
  manager_.Close();
  bool notify = true;
  EXPECT_TRUE(manager_.AddPackets(IntsAt({1}), &notify).ok());
  EXPECT_FALSE(notify);
  EXPECT_EQ(manager_.QueueSize(), 0);
  EXPECT_TRUE(manager_.SetNextTimestampBound(Timestamp(5), &notify).ok());
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr), Timestamp::Done());
}

// The list keeps both elements, each left as an empty packet, while the manager holds the moved
// packets in order.
TEST_F(InputStreamManagerTest, MovePacketsLeavesEmptiedElements) {
  std::list<Packet> packets = IntsAt({1, 2});
  bool notify;
  ASSERT_TRUE(manager_.MovePackets(&packets, &notify).ok());
  ASSERT_EQ(packets.size(), 2);
  EXPECT_TRUE(packets.front().IsEmpty());
  EXPECT_EQ(Queue(), std::vector<int64_t>({1, 2}));
}

// The second add meets a non-empty queue and the empty list adds nothing, so neither reports a
// transition.
TEST_F(InputStreamManagerTest, NotifyOnlyWhenQueueBecomesNonEmpty) {
  bool notify;
  ASSERT_TRUE(manager_.AddPackets(IntsAt({1}), &notify).ok());
  EXPECT_TRUE(notify);
  ASSERT_TRUE(manager_.AddPackets(IntsAt({2}), &notify).ok());
  EXPECT_FALSE(notify);
  ASSERT_TRUE(manager_.AddPackets({}, &notify).ok());
  EXPECT_FALSE(notify);
}

TEST_F(InputStreamManagerTest, SetNextTimestampBound) {
  bool notify;
  ASSERT_TRUE(manager_.SetNextTimestampBound(Timestamp(10), &notify).ok());
  EXPECT_TRUE(notify);
  // Repeating the current bound is allowed but raises nothing, so notify stays false.
  ASSERT_TRUE(manager_.SetNextTimestampBound(Timestamp(10), &notify).ok());
  EXPECT_FALSE(notify);
  // A lower bound fails with kUnknown, unlike the kInvalidArgument used for bad packets.
  absl::Status status = manager_.SetNextTimestampBound(Timestamp(9), &notify);
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(status.message(),
            "SetNextTimestampBound must be called with a timestamp greater "
            "than or equal to the current bound. In stream \"in\". Current "
            "minimum expected timestamp is 10 but received 9");
  ASSERT_TRUE(manager_.AddPackets(IntsAt({12}), &notify).ok());
  ASSERT_TRUE(manager_.SetNextTimestampBound(Timestamp(20), &notify).ok());
  EXPECT_FALSE(notify);  // The queue holds a packet: nothing new to decide.
}

TEST_F(InputStreamManagerTest, PopPacketAtTimestamp) {
  struct Case {
    std::vector<int64_t> queue;
    int64_t at;
    bool empty;
    int64_t timestamp;
    int dropped;
  };
  // Columns: queued timestamps, timestamp selected, whether the returned packet is empty, its
  // timestamp, and how many older packets were discarded. With {5, 10} at 10 the 5 is dropped;
  // with {12} at 10 nothing matches, so an empty packet carrying 11 comes back.
  for (const Case& c : {Case{{5, 10}, 10, false, 10, 1},
                        Case{{12}, 10, true, 11, 0},
                        Case{{10}, 10, false, 10, 0},
                        Case{{}, 10, true, 10, 0}}) {
    manager_.PrepareForRun();
    bool notify;
    ASSERT_TRUE(manager_.AddPackets(IntsAt(c.queue), &notify).ok());
    int dropped;
    bool done;
    Packet packet =
        manager_.PopPacketAtTimestamp(Timestamp(c.at), &dropped, &done);
    EXPECT_EQ(packet.IsEmpty(), c.empty) << c.at;
    EXPECT_EQ(packet.Timestamp(), Timestamp(c.timestamp)) << c.at;
    EXPECT_EQ(dropped, c.dropped) << c.at;
    EXPECT_FALSE(done);
  }
  // Selecting raises the bound: later packets must be newer than the set.
  bool notify;
  // The last case selected 10 on an empty queue, which leaves 11 as the minimum expected, so a
  // packet at 10 is refused.
  absl::Status status = manager_.AddPackets(IntsAt({10}), &notify);
  EXPECT_THAT(std::string(status.message()),
              HasSubstr("Current minimum expected timestamp is 11"));
}

// With the bound at Done, taking the last queued packet reports the stream done.
TEST_F(InputStreamManagerTest, StreamIsDoneWhenFinishedAndEmpty) {
  bool notify;
  ASSERT_TRUE(manager_.AddPackets(IntsAt({3}), &notify).ok());
  ASSERT_TRUE(manager_.SetNextTimestampBound(Timestamp::Done(), &notify).ok());
  int dropped;
  bool done;
  manager_.PopPacketAtTimestamp(Timestamp(3), &dropped, &done);
  EXPECT_TRUE(done);
}

// With a limit of 2 the second packet fills the queue and the third keeps it full, so became-full
// fires once. Popping to 2 of 2 is still full; popping to 1 fires not-full. Changing the limit
// alone also fires: 1 of 1 is full again, and -1 makes it unlimited.
TEST_F(InputStreamManagerTest, QueueLimitReportsEdges) {
  manager_.SetMaxQueueSize(2);
  bool notify;
  ASSERT_TRUE(manager_.AddPackets(IntsAt({1, 2, 3}), &notify).ok());
  EXPECT_EQ(became_full_, 1);
  int dropped;
  bool done;
  manager_.PopPacketAtTimestamp(Timestamp(1), &dropped, &done);
  EXPECT_EQ(became_not_full_, 0);  // 2 of 2: still full.
  manager_.PopPacketAtTimestamp(Timestamp(2), &dropped, &done);
  EXPECT_EQ(became_not_full_, 1);
  manager_.SetMaxQueueSize(1);
  EXPECT_EQ(became_full_, 2);
  manager_.SetMaxQueueSize(-1);
  EXPECT_EQ(became_not_full_, 2);
}

TEST_F(InputStreamManagerTest, FullnessTable) {
  struct Case {
    int limit;
    int queued;
    bool full;
  };
  // A limit of 0 is full even with nothing queued, and a negative limit, -2 as well as -1, never
  // fills. The limit survives PrepareForRun, so each case sets its own.
  for (const Case& c : {Case{0, 0, true}, Case{-1, 5, false},
                        Case{-2, 5, false}, Case{2, 1, false},
                        Case{2, 2, true}}) {
    manager_.PrepareForRun();
    manager_.SetMaxQueueSize(c.limit);
    bool notify;
    for (int i = 0; i < c.queued; ++i) {
      ASSERT_TRUE(manager_.AddPackets(IntsAt({i}), &notify).ok());
    }
    EXPECT_EQ(manager_.IsFull(), c.full) << c.limit << " " << c.queued;
  }
}

TEST_F(InputStreamManagerTest, GetMinTimestampAmongNLatest) {
  EXPECT_EQ(manager_.GetMinTimestampAmongNLatest(2), Timestamp::Unset());
  bool notify;
  ASSERT_TRUE(manager_.AddPackets(IntsAt({1, 2, 3}), &notify).ok());
  EXPECT_EQ(manager_.GetMinTimestampAmongNLatest(1), Timestamp(3));
  EXPECT_EQ(manager_.GetMinTimestampAmongNLatest(2), Timestamp(2));
  // An n past the queue size, or negative, reaches back to the oldest packet; an n of 0 gives the
  // newest, as 1 does.
  EXPECT_EQ(manager_.GetMinTimestampAmongNLatest(9), Timestamp(1));
  EXPECT_EQ(manager_.GetMinTimestampAmongNLatest(-1), Timestamp(1));
  EXPECT_EQ(manager_.GetMinTimestampAmongNLatest(0), Timestamp(3));
  // Only packets strictly below 3 go, leaving the packet at 3.
  manager_.ErasePacketsEarlierThan(Timestamp(3));
  EXPECT_EQ(manager_.QueueSize(), 1);
}

// With timestamps disabled, packets are accepted in any order, duplicates included, and so is a
// bound below the queued timestamps. PopQueueHead returns them in arrival order, then an empty
// packet; the final bound, 6, is one past the last packet taken.
TEST_F(InputStreamManagerTest, DisabledTimestampsAcceptAnyOrder) {
  manager_.DisableTimestamps();
  bool notify;
  ASSERT_TRUE(manager_.AddPackets(IntsAt({9, 5, 5}), &notify).ok());
  ASSERT_TRUE(manager_.SetNextTimestampBound(Timestamp(2), &notify).ok());
  bool done;
  EXPECT_EQ(manager_.PopQueueHead(&done).Timestamp(), Timestamp(9));
  EXPECT_EQ(manager_.PopQueueHead(&done).Timestamp(), Timestamp(5));
  EXPECT_EQ(manager_.PopQueueHead(&done).Timestamp(), Timestamp(5));
  EXPECT_TRUE(manager_.PopQueueHead(&done).IsEmpty());
  EXPECT_EQ(manager_.MinTimestampOrBound(nullptr), Timestamp(6));
}

// A header without a timestamp is stored, one with a timestamp is refused with the exact message
// below, and PrepareForRun clears the stored header.
TEST_F(InputStreamManagerTest, HeadersMustNotHaveTimestamps) {
  EXPECT_TRUE(manager_.SetHeader(MakePacket<int>(1)).ok());
  EXPECT_EQ(manager_.Header().Get<int>(), 1);
  absl::Status status = manager_.SetHeader(IntAt(1));
  EXPECT_EQ(status.message(),
            "Headers must not have a timestamp.  Stream: \"in\".");
  manager_.PrepareForRun();
  EXPECT_TRUE(manager_.Header().IsEmpty());
}

}  // namespace
}  // namespace korvel
