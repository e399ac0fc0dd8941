// A graph shaped like the auto-framing pipeline, driven as the host drives
// it: one packet generator, nine nodes written producer before consumer,
// crop windows primed at the minimum timestamp and fed back at every
// detection image, immediate and barrier input policies, two packet cloners,
// four graph inputs and three observed outputs.

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/testing/log_capture.h"
#include "korvel/framework/testing/pipeline_graph.h"

namespace pipeline_graph {
namespace {

using ::korvel::MakePacket;
using ::korvel::Packet;
using ::korvel::Timestamp;

// What the host sees through its three observers.
struct HostClient {
  absl::Mutex mutex;
  std::vector<std::pair<int64_t, int>> appearances, salient, crops;
  std::atomic<bool> graph_destroyed{false};
  std::atomic<int> late_callbacks{0};

  std::function<absl::Status(const Packet&)> Collect(
      std::vector<std::pair<int64_t, int>>* into) {
    return [this, into](const Packet& packet) {
      if (graph_destroyed) ++late_callbacks;
      absl::MutexLock lock(&mutex);
      into->emplace_back(packet.Timestamp().Value(), packet.Get<int>());
      return absl::OkStatus();
    };
  }
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      absl::MutexLock lock(&PreviousCropsMutex());
      PreviousCrops().clear();
    }
    graph_ = std::make_unique<korvel::CalculatorGraph>();
    ASSERT_TRUE(graph_->Initialize(PipelineGraphConfig(/*max_queue_size=*/4),
                                   {{"reset", MakePacket<bool>(false)}})
                    .ok());
    ASSERT_TRUE(graph_->ObserveOutputStream("tracked_appearances",
                                            client_.Collect(&client_.appearances))
                    .ok());
    ASSERT_TRUE(graph_->ObserveOutputStream("salient_points",
                                            client_.Collect(&client_.salient))
                    .ok());
    ASSERT_TRUE(graph_->ObserveOutputStream("retargeter_output",
                                            client_.Collect(&client_.crops))
                    .ok());
    ASSERT_TRUE(graph_->StartRun({}).ok());
    ASSERT_TRUE(graph_->AddPacketToInputStream(
                          "video_header", MakePacket<int>(720).At(Timestamp::PreStream()))
                    .ok());
    ASSERT_TRUE(graph_->WaitUntilIdle().ok());
  }

  void TearDown() override {
    graph_.reset();
    client_.graph_destroyed = true;
    EXPECT_EQ(client_.late_callbacks, 0);
  }

  absl::Status Detect(int64_t t, int frame) {
    return graph_->AddPacketToInputStream("detector_input",
                                          MakePacket<int>(frame).At(Timestamp(t)));
  }
  absl::Status Tick(int64_t t) {
    return graph_->AddPacketToInputStream("tick_signal",
                                          MakePacket<int>(0).At(Timestamp(t)));
  }

  HostClient client_;
  std::unique_ptr<korvel::CalculatorGraph> graph_;
};

TEST_F(PipelineTest, RealTimeHostGetsExactOutputs) {
  // 40 frames; every fourth one is also a detection image. The graph keeps
  // up with the frame rate: it is idle before each call.
  std::vector<std::pair<int64_t, int>> expected_appearances, expected_crops;
  std::vector<int> expected_previous_crops = {0};
  int target = 0;
  for (int frame = 0; frame < 40; ++frame) {
    const int64_t t = 1000 + frame * 33333;
    if (frame % 4 == 0) {
      ASSERT_TRUE(Detect(t, frame).ok());
      ASSERT_TRUE(graph_->WaitUntilIdle().ok());
      target = frame + kDetectorOffset + kTrackerOffset;
      expected_appearances.emplace_back(t, target);
      expected_previous_crops.push_back(target);
    }
    ASSERT_TRUE(Tick(t).ok());
    ASSERT_TRUE(graph_->WaitUntilIdle().ok());
    expected_crops.emplace_back(t, target);
  }
  // Each saliency run is paired with the crop window of the detection
  // before it (the first with the primed one); the last one is still queued.
  expected_previous_crops.pop_back();

  absl::MutexLock lock(&client_.mutex);
  EXPECT_EQ(client_.appearances, expected_appearances);
  EXPECT_EQ(client_.salient, expected_appearances);
  EXPECT_EQ(client_.crops, expected_crops);
  absl::MutexLock saliency_lock(&PreviousCropsMutex());
  EXPECT_EQ(PreviousCrops(), expected_previous_crops);
}

TEST_F(PipelineTest, BurstyHostGetsConsistentOutputs) {
  // The same calls without waiting: what the policies drop depends on
  // timing, but every detection is tracked, every tick gives one crop
  // window, and salient points follow the appearances.
  std::set<int> appearance_values = {0};
  for (int frame = 0; frame < 40; ++frame) {
    const int64_t t = 1000 + frame * 33333;
    if (frame % 4 == 0) {
      ASSERT_TRUE(Detect(t, frame).ok());
      appearance_values.insert(frame + kDetectorOffset + kTrackerOffset);
    }
    ASSERT_TRUE(Tick(t).ok());
  }
  ASSERT_TRUE(graph_->WaitUntilIdle().ok());

  absl::MutexLock lock(&client_.mutex);
  EXPECT_EQ(client_.appearances.size(), 10u);
  ASSERT_EQ(client_.crops.size(), 40u);
  int previous = 0;
  for (int frame = 0; frame < 40; ++frame) {
    const auto& [t, value] = client_.crops[frame];
    EXPECT_EQ(t, 1000 + frame * 33333);
    EXPECT_TRUE(appearance_values.contains(value)) << value;
    EXPECT_GE(value, previous);
    previous = value;
  }
  ASSERT_FALSE(client_.salient.empty());
  for (size_t i = 0; i < client_.salient.size(); ++i) {
    EXPECT_TRUE(appearance_values.contains(client_.salient[i].second));
    if (i > 0) {
      EXPECT_GT(client_.salient[i].first, client_.salient[i - 1].first);
    }
  }
}

TEST_F(PipelineTest, BurstsLeaveNoBacklogAndNeedNoDeadlockResolution) {
  // A host that adds 30 frames as fast as the graph takes them, then waits
  // for idle, again and again: every detection image is paired with one
  // previous crop window, so no queue keeps packets across bursts and the
  // queue limit holds without being raised.
  korvel::testing::LogCapture log;
  int detections = 0;
  for (int frame = 0; frame < 20 * 30; ++frame) {
    const int64_t t = 1000 + frame * 33333;
    if (frame % 4 == 0) {
      ASSERT_TRUE(Detect(t, frame).ok());
      ++detections;
    }
    ASSERT_TRUE(Tick(t).ok());
    if (frame % 30 == 29) ASSERT_TRUE(graph_->WaitUntilIdle().ok());
  }
  {
    absl::MutexLock lock(&PreviousCropsMutex());
    EXPECT_EQ(PreviousCrops().size(), detections);
  }
  for (const std::string& line : log.lines()) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("Resolved a deadlock")));
  }
}

TEST_F(PipelineTest, OverrideMovesTheCropWindowAtTheNextTick) {
  ASSERT_TRUE(Detect(1000, 1).ok());
  ASSERT_TRUE(Tick(1000).ok());
  ASSERT_TRUE(graph_->WaitUntilIdle().ok());
  ASSERT_TRUE(graph_->AddPacketToInputStream("override_rect",
                                             MakePacket<int>(77).At(Timestamp(2000)))
                  .ok());
  ASSERT_TRUE(graph_->WaitUntilIdle().ok());
  ASSERT_TRUE(Tick(3000).ok());
  ASSERT_TRUE(graph_->WaitUntilIdle().ok());
  absl::MutexLock lock(&client_.mutex);
  ASSERT_EQ(client_.crops.size(), 2u);
  EXPECT_EQ(client_.crops.back(), std::make_pair(int64_t{3000}, 77));
}

TEST_F(PipelineTest, DetectionsWithoutTicksNeverBlockTheHostForGood) {
  // Without ticks every detection image is still paired with the primed
  // crop window, so more detections than the queue limit all go through.
  for (int frame = 0; frame < 12; ++frame) {
    ASSERT_TRUE(Detect(1000 + frame * 1000, frame).ok()) << frame;
  }
  ASSERT_TRUE(graph_->WaitUntilIdle().ok());
  // The first tick gives the first crop window.
  ASSERT_TRUE(Tick(1000 + 11 * 1000).ok());
  ASSERT_TRUE(graph_->WaitUntilIdle().ok());
  absl::MutexLock lock(&client_.mutex);
  EXPECT_EQ(client_.appearances.size(), 12u);
  EXPECT_EQ(client_.crops.size(), 1u);
}

TEST_F(PipelineTest, NonIncreasingTimestampFailsEveryLaterCall) {
  ASSERT_TRUE(Detect(5000, 1).ok());
  EXPECT_TRUE(Detect(5000, 2).ok());  // Refused downstream; recorded.
  absl::Status status = Tick(6000);
  EXPECT_THAT(std::string(status.message()), ::testing::StartsWith("Graph has errors: "));
  EXPECT_THAT(std::string(status.message()),
              ::testing::HasSubstr("Packet timestamp mismatch"));
  EXPECT_FALSE(graph_->WaitUntilIdle().ok());
  EXPECT_FALSE(Detect(7000, 3).ok());
}

TEST_F(PipelineTest, DestroyingWhileBusyCancelsWithoutLateCallbacks) {
  for (int frame = 0; frame < 20; ++frame) {
    const int64_t t = 1000 + frame * 1000;
    ASSERT_TRUE(Detect(t, frame).ok());
    ASSERT_TRUE(Tick(t).ok());
  }
  // TearDown destroys the graph without waiting and checks that no callback
  // runs afterwards.
}

TEST(PipelineInitializeTest, GeneratorFailureIsReportedByInitialize) {
  korvel::CalculatorGraph graph;
  absl::Status status = graph.Initialize(PipelineGraphConfig(4),
                                         {{"reset", MakePacket<bool>(true)}});
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(status.message()),
              ::testing::HasSubstr("PacketGeneratorGraph failed."));
  EXPECT_THAT(std::string(status.message()),
              ::testing::HasSubstr("::Generate() failed. cannot build with reset"));
}

}  // namespace
}  // namespace pipeline_graph
