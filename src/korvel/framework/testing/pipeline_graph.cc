/*
 * Test calculators and a graph config for a detect, track and frame pipeline with a feedback loop.
 * A packet generator turns the reset side packet into two int side packets, which the detector and
 * tracker add to their int inputs. Saliency takes appearances, the cloned video header and the
 * previous crop window; the framer passes its input through; and the retargeter holds the latest
 * target and emits it on each tick. The retargeter's output returns to saliency as the previous
 * crop window, primed at the minimum timestamp. Every window saliency sees is recorded in a shared
 * list guarded by its own mutex.
 */
#include "korvel/framework/testing/pipeline_graph.h"

#include "base/logging.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/packet_generator.h"

namespace pipeline_graph {

using ::korvel::CalculatorBase;
using ::korvel::CalculatorContext;
using ::korvel::CalculatorContract;
using ::korvel::MakePacket;
using ::korvel::Packet;
using ::korvel::PacketSet;
using ::korvel::PacketTypeSet;
using ::korvel::Timestamp;

// Heap-allocated once and never freed, so the list stays valid through static destruction; read
// and write it only while holding PreviousCropsMutex().
std::vector<int>& PreviousCrops() {
  static auto* crops = new std::vector<int>;
  return *crops;
}

absl::Mutex& PreviousCropsMutex() {
  static auto* mutex = new absl::Mutex;
  return *mutex;
}

// Makes the "detector" and the "tracker": here, offsets their calculators
// add.
class TestPipelineGenerator {
 public:
  static absl::Status FillExpectations(const ostrel::PacketGeneratorOptions&,
                                       PacketTypeSet* inputs,
                                       PacketTypeSet* outputs) {
    // Declares one bool input and two int outputs; Generate fills its outputs under these same
    // tags.
    inputs->Tag("RESET").Set<bool>();
    outputs->Tag("DETECTORS").Set<int>();
    outputs->Tag("TRACKER").Set<int>();
    return absl::OkStatus();
  }
  static absl::Status Generate(const ostrel::PacketGeneratorOptions&,
                               const PacketSet& inputs, PacketSet* outputs) {
    // A true reset makes generation fail with INVALID_ARGUMENT, and no side packets are produced.
    if (inputs.Tag("RESET").Get<bool>()) {
      return absl::InvalidArgumentError("cannot build with reset");
    }
    outputs->Tag("DETECTORS") = MakePacket<int>(kDetectorOffset);
    outputs->Tag("TRACKER") = MakePacket<int>(kTrackerOffset);
    return absl::OkStatus();
  }
};
REGISTER_PACKET_GENERATOR(::pipeline_graph::TestPipelineGenerator);

// Output = input + the int side packet tagged `kTag`.
template <const char* kTag>
class AddSidePacketCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).Set<int>();
    cc->InputSidePackets().Tag(kTag).Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  // Each detector or tracker invocation offsets its input by the side packet named by kTag and
  // keeps the input's timestamp; for example, input 3 with side packet 10 gives 13.
  absl::Status Process(CalculatorContext* cc) override {
    const int value = cc->Inputs().Index(0).Get<int>() +
                      cc->InputSidePackets().Tag(kTag).Get<int>();
    cc->Outputs().Index(0).AddPacket(MakePacket<int>(value).At(cc->InputTimestamp()));
    return absl::OkStatus();
  }
};
// Template arguments need objects with linkage, so these are named arrays rather than string
// literals.
constexpr char kDetectors[] = "DETECTORS";
constexpr char kTracker[] = "TRACKER";
using TestDetectorCalculator = AddSidePacketCalculator<kDetectors>;
using TestTrackerCalculator = AddSidePacketCalculator<kTracker>;
REGISTER_CALCULATOR(::pipeline_graph::TestDetectorCalculator);
REGISTER_CALCULATOR(::pipeline_graph::TestTrackerCalculator);

class TestPassCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    // Forwards the packet itself, so its timestamp and payload are unchanged.
    cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(::pipeline_graph::TestPassCalculator);

// Barrier node: emits the appearances at their timestamp and records the
// previous crop window each invocation was paired with.
class TestSaliencyCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Tag("APPEARANCES").Set<int>();
    cc->Inputs().Tag("VIDEO_HEADER").Set<int>();
    cc->Inputs().Tag("PREVIOUS_CROP_WINDOW").Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    const Packet& appearances = cc->Inputs().Tag("APPEARANCES").Value();
    // Read on every invocation, so PreviousCrops() gets one entry per saliency call.
    const Packet& previous = cc->Inputs().Tag("PREVIOUS_CROP_WINDOW").Value();
    {
      // The recording list is process-wide, so the lock covers appends from any graph thread.
      absl::MutexLock lock(&PreviousCropsMutex());
      PreviousCrops().push_back(previous.Get<int>());
    }
    // Only strictly newer appearances are emitted, so an invocation whose appearances packet is no
    // newer than the last one emitted adds no output, and output timestamps keep increasing.
    if (appearances.Timestamp() > last_timestamp_) {
      cc->Outputs().Index(0).AddPacket(appearances);
      last_timestamp_ = appearances.Timestamp();
    }
    return absl::OkStatus();
  }

 private:
  Timestamp last_timestamp_ = Timestamp::Unstarted();
};
REGISTER_CALCULATOR(::pipeline_graph::TestSaliencyCalculator);

// Immediate node: keeps the latest target (framing or override) and emits
// it once per tick.
class TestRetargeterCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Tag("FRAMING").Set<int>();
    cc->Inputs().Tag("TICK").Set<int>();
    cc->Inputs().Tag("OVERRIDE").Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    // Framing is read first and override second, so an override arriving in the same invocation
    // wins: framing 5 with override 9 leaves target 9.
    if (!cc->Inputs().Tag("FRAMING").IsEmpty()) {
      target_ = cc->Inputs().Tag("FRAMING").Get<int>();
    }
    if (!cc->Inputs().Tag("OVERRIDE").IsEmpty()) {
      target_ = cc->Inputs().Tag("OVERRIDE").Get<int>();
    }
    // Without a tick nothing is emitted and only the target changes; when a tick arrives, the
    // target is sent at the tick's own timestamp, which may repeat an older target.
    if (!cc->Inputs().Tag("TICK").IsEmpty()) {
      cc->Outputs().Index(0).AddPacket(
          MakePacket<int>(target_).At(cc->Inputs().Tag("TICK").Value().Timestamp()));
    }
    return absl::OkStatus();
  }

 private:
  int target_ = 0;
};
REGISTER_CALCULATOR(::pipeline_graph::TestRetargeterCalculator);

// Passes the crop windows on, primed with an empty window (0) at the
// minimum timestamp.
class TestPreviousCropCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    // Emitted in Open at Timestamp::Min so the loop back into saliency carries a window (0) before
    // the retargeter has produced one.
    cc->Outputs().Index(0).AddPacket(MakePacket<int>(0).At(Timestamp::Min()));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(::pipeline_graph::TestPreviousCropCalculator);

// The cycle runs retargeter_output, previous_crop, the second PacketClonerCalculator node,
// previous_crop_window, saliency, salient_points, framer, framing and back to the retargeter;
// back_edge on saliency's PREVIOUS_CROP_WINDOW input marks where the loop closes.
constexpr char kPipelineConfig[] = R"pb(
  input_stream: "video_header"
  input_stream: "detector_input"
  input_stream: "tick_signal"
  input_stream: "override_rect"
  output_stream: "tracked_appearances"
  output_stream: "salient_points"
  output_stream: "retargeter_output"
  input_side_packet: "reset"
  packet_generator {
    packet_generator: "pipeline_graph.TestPipelineGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "DETECTORS:detectors"
    output_side_packet: "TRACKER:tracker"
  }
  node {
    name: "detector"
    calculator: "pipeline_graph.TestDetectorCalculator"
    input_stream: "detector_input"
    input_side_packet: "DETECTORS:detectors"
    output_stream: "detections"
  }
  node {
    name: "scaler"
    calculator: "pipeline_graph.TestPassCalculator"
    input_stream: "detections"
    output_stream: "scaled_detections"
  }
  node {
    name: "tracker"
    calculator: "pipeline_graph.TestTrackerCalculator"
    input_stream: "scaled_detections"
    input_side_packet: "TRACKER:tracker"
    output_stream: "tracked_appearances"
  }
  node {
    calculator: "PacketClonerCalculator"
    input_stream: "video_header"
    input_stream: "tracked_appearances"
    output_stream: "cloned_video_header"
    input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
  }
  node {
    name: "saliency"
    calculator: "pipeline_graph.TestSaliencyCalculator"
    input_stream: "APPEARANCES:tracked_appearances"
    input_stream: "VIDEO_HEADER:cloned_video_header"
    input_stream: "PREVIOUS_CROP_WINDOW:previous_crop_window"
    input_stream_info { tag_index: "PREVIOUS_CROP_WINDOW" back_edge: true }
    output_stream: "salient_points"
    input_stream_handler { input_stream_handler: "BarrierInputStreamHandler" }
  }
  node {
    name: "framer"
    calculator: "pipeline_graph.TestPassCalculator"
    input_stream: "salient_points"
    output_stream: "framing"
  }
  node {
    name: "retargeter"
    calculator: "pipeline_graph.TestRetargeterCalculator"
    input_stream: "FRAMING:framing"
    input_stream: "TICK:tick_signal"
    input_stream: "OVERRIDE:override_rect"
    output_stream: "retargeter_output"
    input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
  }
  node {
    name: "previous_crop"
    calculator: "pipeline_graph.TestPreviousCropCalculator"
    input_stream: "retargeter_output"
    output_stream: "primed_retargeter_output"
  }
  node {
    calculator: "PacketClonerCalculator"
    input_stream: "primed_retargeter_output"
    input_stream: "detector_input"
    output_stream: "previous_crop_window"
    input_stream_handler { input_stream_handler: "ImmediateInputStreamHandler" }
  }
)pb";

// Parses the fixed text on each call, stopping through CHECK on a parse error, then applies the
// caller's queue limit.
ostrel::CalculatorGraphConfig PipelineGraphConfig(int max_queue_size) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(kPipelineConfig, &config));
  config.set_max_queue_size(max_queue_size);
  return config;
}

}  // namespace pipeline_graph
