// The pipeline-shaped graph at a queue limit of 4, fed as fast as it takes
// packets, with deadlocks reported instead of resolved: a single report means
// throttling took a busy graph for a stuck one.

#include <cstdint>

#include "absl/status/status.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/testing/pipeline_graph.h"

namespace pipeline_graph {
namespace {

using ::korvel::MakePacket;
using ::korvel::Timestamp;

TEST(ThrottlingStressTest, BusyPipelineIsNeverTakenForDeadlocked) {
  ostrel::CalculatorGraphConfig config = PipelineGraphConfig(4);
  config.set_report_deadlock(true);
  korvel::CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(config, {{"reset", MakePacket<bool>(false)}})
                  .ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  ASSERT_TRUE(graph
                  .AddPacketToInputStream(
                      "video_header",
                      MakePacket<int>(720).At(Timestamp::PreStream()))
                  .ok());
  // Bursts of 30 frames with a detection image every fourth, as the host
  // sends them, each burst followed by a wait for idle.
  for (int64_t frame = 0; frame < 1'500'000; ++frame) {
    const Timestamp t(1000 + frame * 33333);
    absl::Status status;
    if (frame % 4 == 0) {
      status = graph.AddPacketToInputStream(
          "detector_input", MakePacket<int>(static_cast<int>(frame)).At(t));
    }
    if (status.ok()) {
      status = graph.AddPacketToInputStream("tick_signal",
                                            MakePacket<int>(0).At(t));
    }
    if (status.ok() && frame % 30 == 29) status = graph.WaitUntilIdle();
    ASSERT_TRUE(status.ok()) << "frame " << frame << ": " << status;
  }
}

}  // namespace
}  // namespace pipeline_graph
