// Per-packet cost of the saliency generator, the framer and the nonlinear
// retargeter, each run by hand outside a graph (its streams fed packet by
// packet, its outputs dropped unless a case holds them), so that the figures
// are the calculators' own. The counter "allocs" is the number of heap
// allocations per packet; sanitizer builds keep their runtime's operator new
// and report no such counter.
//
// Goals: under 5 us per packet each; on a tick, the retargeter allocates
// only its output packets; the saliency generator makes no new record while
// its last output is dropped before the next packet.

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/sanitizers.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_contract.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_state.h"
#include "korvel/framework/formats/video_header.h"
#include "korvel/framework/tag_map.h"
#include "research/quillon/auto_framing/calculators/testing/test_records.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"

namespace {

std::atomic<int64_t> allocations{0};

// Sets "allocs" to `count` allocations over `packets` packets.
void SetAllocationsPerPacket(benchmark::State& state, int64_t count,
                             int64_t packets) {
#if !defined(KORVEL_SANITIZER)
  state.counters["allocs"] = static_cast<double>(count) / packets;
#endif
}

}  // namespace

#if !defined(KORVEL_SANITIZER)
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace quillon {
namespace {

using ::korvel::MakePacket;
using ::korvel::Packet;
using ::korvel::Timestamp;

// Runs one calculator by hand: a context with the node's streams, fed
// packet by packet; the outputs are dropped after each invocation.
class CalculatorHarness {
 public:
  explicit CalculatorHarness(const std::string& node_text) {
    CHECK(google::protobuf::TextFormat::ParseFromString(node_text, &node_));
    CHECK_OK(contract_.Initialize(node_));
    factory_ = korvel::CalculatorBaseRegistry::CreateByNameInNamespace(
                   "", node_.calculator())
                   .value();
    CHECK_OK(factory_->GetContract(&contract_));
    state_ = std::make_unique<korvel::CalculatorState>(
        "node", 0, node_.calculator(), node_, nullptr);
    context_ = std::make_unique<korvel::CalculatorContext>(
        state_.get(), korvel::tool::TagMap::Create(node_.input_stream()).value(),
        korvel::tool::TagMap::Create(node_.output_stream()).value());
    specs_.resize(node_.output_stream_size());
    int index = 0;
    for (auto id = context_->Outputs().BeginId();
         id < context_->Outputs().EndId(); ++id, ++index) {
      specs_[index].name = node_.output_stream(index);
      specs_[index].packet_type = &contract_.Outputs().Get(id);
      specs_[index].error_callback = [](absl::Status status) {
        LOG(FATAL) << status;
      };
      context_->Outputs().Get(id).SetSpec(&specs_[index]);
      context_->Outputs().Get(id).Reset(Timestamp::PreStream(), false);
    }
    calculator_ = factory_->CreateCalculator(context_.get());
    CHECK_OK(calculator_->Open(context_.get()));
  }

  // One invocation at `t` holding `packets` on the inputs of the given tags.
  // The outputs are dropped, or moved to the end of `kept` when given.
  void Process(Timestamp t,
               std::initializer_list<std::pair<const char*, Packet>> packets,
               std::vector<Packet>* kept = nullptr) {
    context_->PushInputTimestamp(t);
    for (const auto& [tag, packet] : packets) {
      context_->Inputs().Get(tag, 0).AddPacket(Packet(packet).At(t), false);
    }
    CHECK_OK(calculator_->Process(context_.get()));
    for (auto id = context_->Inputs().BeginId(); id < context_->Inputs().EndId();
         ++id) {
      context_->Inputs().Get(id).ClearCurrentPacket();
    }
    for (auto id = context_->Outputs().BeginId();
         id < context_->Outputs().EndId(); ++id) {
      std::list<Packet>* queue = context_->Outputs().Get(id).OutputQueue();
      if (kept != nullptr) {
        kept->insert(kept->end(), std::make_move_iterator(queue->begin()),
                     std::make_move_iterator(queue->end()));
      }
      queue->clear();
    }
    context_->PopInputTimestamp();
  }

 private:
  ostrel::CalculatorGraphConfig::Node node_;
  korvel::CalculatorContract contract_;
  std::unique_ptr<korvel::internal::CalculatorBaseFactory> factory_;
  std::unique_ptr<korvel::CalculatorState> state_;
  std::unique_ptr<korvel::CalculatorContext> context_;
  std::vector<korvel::OutputStreamSpec> specs_;
  std::unique_ptr<korvel::CalculatorBase> calculator_;
};

using testing::R;

Packet Header() { return testing::VideoHeaderPacket(1920, 1080, 30); }

const std::string& RetargeterOptions() {
  static const std::string* const options = new std::string(absl::StrCat(
      "options { [quillon.NonlinearRetargeterCalculatorOptions.ext] { ",
      testing::kShippedRetargeterOptions, " } }"));
  return *options;
}

// Ticks of a retargeter that moves between two targets, a new framing
// output every `range(0)` ticks (a transition lasts 31). range(1) is 1 for
// the pipeline's wiring (context in and out, normalised output), 0 for the
// crop window output alone.
void BM_RetargeterTick(benchmark::State& state) {
  const bool full_wiring = state.range(1) == 1;
  std::string node = R"pb(
    calculator: "quillon.NonlinearRetargeterCalculator"
    input_stream: "VIDEO_HEADER:video_header"
    input_stream: "FRAMING_INFO:framing_output"
    input_stream: "TICK_SIGNAL:tick_signal"
    output_stream: "OUTPUT_RECT:retargeter_output"
  )pb";
  if (full_wiring) {
    node += R"pb(
      input_stream: "SMART_FRAMING_CONTEXT:framer_output_context"
      output_stream: "OUTPUT_NORMALIZED_RECT:normalized_retargeter_frame"
      output_stream: "SMART_FRAMING_CONTEXT:retargeter_output_context"
    )pb";
  }
  CalculatorHarness harness(node + RetargeterOptions());
  harness.Process(Timestamp::PreStream(), {{"VIDEO_HEADER", Header()}});
  FramingOutput targets[2];
  *targets[0].mutable_output_crop_box() = R(100, 739, 100, 459);
  *targets[1].mutable_output_crop_box() = R(1100, 1739, 500, 859);
  const Packet framing[2] = {MakePacket<FramingOutput>(targets[0]),
                             MakePacket<FramingOutput>(targets[1])};
  SmartFramingContext context;
  context.set_image_width(1920);
  context.set_image_height(1080);
  context.add_appearances()->set_associated_track_id(1);
  const Packet context_packet = MakePacket<SmartFramingContext>(context);
  const Packet tick = MakePacket<int>(0);
  const int64_t period = state.range(0);
  int64_t t = 0;
  int64_t ticks = 0;
  int64_t allocations_in_ticks = 0;
  for (auto _ : state) {
    ++t;
    if (t % period == 1) {
      state.PauseTiming();
      if (full_wiring) {
        harness.Process(Timestamp(t), {{"FRAMING_INFO", framing[t / period % 2]},
                                       {"SMART_FRAMING_CONTEXT", context_packet}});
      } else {
        harness.Process(Timestamp(t), {{"FRAMING_INFO", framing[t / period % 2]}});
      }
      ++t;
      state.ResumeTiming();
    }
    const int64_t before = allocations.load(std::memory_order_relaxed);
    harness.Process(Timestamp(t), {{"TICK_SIGNAL", tick}});
    allocations_in_ticks += allocations.load(std::memory_order_relaxed) - before;
    ++ticks;
  }
  SetAllocationsPerPacket(state, allocations_in_ticks, ticks);
}
BENCHMARK(BM_RetargeterTick)
    ->ArgNames({"period", "full_wiring"})
    ->Args({1000000000, 0})
    ->Args({31, 0})
    ->Args({31, 1});

// The cost of a new framing output that starts a transition (the path
// computation), without ticks.
void BM_RetargeterNewTarget(benchmark::State& state) {
  CalculatorHarness harness(std::string(R"pb(
    calculator: "quillon.NonlinearRetargeterCalculator"
    input_stream: "VIDEO_HEADER:video_header"
    input_stream: "FRAMING_INFO:framing_output"
    input_stream: "TICK_SIGNAL:tick_signal"
    output_stream: "OUTPUT_RECT:retargeter_output"
  )pb") + RetargeterOptions());
  harness.Process(Timestamp::PreStream(), {{"VIDEO_HEADER", Header()}});
  harness.Process(Timestamp(1), {{"TICK_SIGNAL", MakePacket<int>(0)}});
  FramingOutput targets[2];
  *targets[0].mutable_output_crop_box() = R(100, 739, 100, 459);
  *targets[1].mutable_output_crop_box() = R(1100, 1739, 500, 859);
  const Packet framing[2] = {MakePacket<FramingOutput>(targets[0]),
                             MakePacket<FramingOutput>(targets[1])};
  int64_t t = 1;
  for (auto _ : state) {
    ++t;
    harness.Process(Timestamp(t), {{"FRAMING_INFO", framing[t % 2]}});
  }
}
BENCHMARK(BM_RetargeterNewTarget);

// One salient-points packet through the framer with the pipeline's options:
// `range(0)` faces, moving a little from packet to packet.
void BM_FramerPacket(benchmark::State& state) {
  CalculatorHarness harness(absl::StrCat(R"pb(
    calculator: "quillon.FramerCalculator"
    input_stream: "VIDEO_HEADER:video_header"
    input_stream: "SALIENCY:salient_points"
    input_stream: "SMART_FRAMING_CONTEXT:saliency_output_context"
    output_stream: "FRAMING_OUTPUT:framing_output"
    output_stream: "SMART_FRAMING_CONTEXT:framer_output_context"
    options { [quillon.FramerCalculatorOptions.ext] { )pb",
                                         testing::kShippedFramerOptions,
                                         " } }"));
  harness.Process(Timestamp::PreStream(), {{"VIDEO_HEADER", Header()}});
  std::vector<Packet> inputs;
  for (int shift = 0; shift < 8; ++shift) {
    SalientPoints points;
    for (int face = 0; face < state.range(0); ++face) {
      const int x = 400 + 300 * face + 4 * shift;
      const int y = 400 + 2 * shift;
      SaliencyGroup* group = points.add_stabilized_saliency_groups();
      group->set_group_id(face + 1);
      group->set_group_weight(60);
      for (const auto& [px, py] : {std::pair{x, y}, std::pair{x, y + 70},
                                   std::pair{x + 60, y + 70},
                                   std::pair{x + 60, y}}) {
        for (auto* frame : {points.mutable_stabilized_salient_points(),
                            group->mutable_salient_points()}) {
          auto* point = frame->add_point();
          point->set_norm_point_x(px / 1920.0f);
          point->set_norm_point_y(py / 1080.0f);
          point->set_weight(1.0f);
        }
      }
    }
    inputs.push_back(MakePacket<SalientPoints>(points));
  }
  SmartFramingContext context;
  context.set_image_width(1920);
  context.set_image_height(1080);
  const Packet context_packet = MakePacket<SmartFramingContext>(context);
  int64_t t = 0;
  const int64_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    ++t;
    harness.Process(Timestamp(t), {{"SALIENCY", inputs[t % inputs.size()]},
                                   {"SMART_FRAMING_CONTEXT", context_packet}});
  }
  SetAllocationsPerPacket(
      state, allocations.load(std::memory_order_relaxed) - before, t);
}
BENCHMARK(BM_FramerPacket)->ArgName("faces")->Arg(1)->Arg(3);

// A tracked person as the tracker hands it on: a face and a person with a
// full pose, or with `face` false a person whose face is made from its pose.
Appearance TrackedPerson(int id, int x, int y, bool face) {
  Appearance appearance;
  appearance.set_associated_track_id(id);
  if (face) {
    FaceDetection* detection =
        appearance.add_detections()->mutable_face_detection();
    *detection->mutable_bounding_box() = R(x - 30, x + 30, y - 35, y + 35);
    detection->set_detection_confidence(0.9f);
  }
  PersonDetection* person =
      appearance.add_detections()->mutable_person_detection();
  *person->mutable_bounding_box() = R(x - 120, x + 120, y - 60, y + 500);
  person->set_detection_confidence(0.9f);
  for (int type = 0; type < 17; ++type) {
    auto* landmark = person->add_landmarks();
    landmark->set_type(
        static_cast<PersonDetection::PersonLandmark::LandmarkType>(type));
    // Nose, eyes and ears around the head; the rest below it.
    const int dx = type == 0 ? 0 : (type % 2 == 1 ? 1 : -1) * (8 + 10 * type);
    landmark->mutable_center()->set_x(type < 5 ? x + dx : x + dx / 2);
    landmark->mutable_center()->set_y(type < 5 ? y - (type > 2 ? 6 : 0)
                                               : y + 40 * type);
  }
  return appearance;
}

// One appearances packet through the saliency generator with the pipeline's
// options: `range(0)` people with faces and one posed person without,
// moving by a pixel from packet to packet, so that the generator stays
// stationary. With `range(1)` 1 the last output is still held when the next
// packet comes, as by a consumer one packet behind.
void BM_SaliencyGeneratorPacket(benchmark::State& state) {
  CalculatorHarness harness(absl::StrCat(R"pb(
    calculator: "quillon.SaliencyGeneratorCalculator"
    input_stream: "APPEARANCES:tracked_appearances"
    input_stream: "PREVIOUS_CROP_WINDOW:previous_crop_window"
    output_stream: "SALIENCY:salient_points"
    options { [quillon.SaliencyGeneratorCalculatorOptions.ext] {
      frame_width: 1920 frame_height: 1080 )pb",
                                         testing::kShippedSaliencyGeneratorOptions,
                                         " } }"));
  const bool held = state.range(1) == 1;
  std::vector<Packet> inputs;
  for (int shift = 0; shift < 2; ++shift) {
    std::vector<Appearance> people;
    for (int id = 1; id <= state.range(0); ++id) {
      people.push_back(TrackedPerson(id, 300 + 400 * id + shift, 500, true));
    }
    people.push_back(TrackedPerson(100, 1700 + shift, 500, false));
    inputs.push_back(MakePacket<std::vector<Appearance>>(std::move(people)));
  }
  const Packet window = MakePacket<Rect>(R(160, 1759, 90, 989));
  std::vector<Packet> last_outputs;
  int64_t t = 0;
  const auto process = [&] {
    t += 33333;
    std::vector<Packet> outputs;
    harness.Process(Timestamp(t),
                    {{"APPEARANCES", inputs[t / 33333 % 2]},
                     {"PREVIOUS_CROP_WINDOW", window}},
                    held ? &outputs : nullptr);
    last_outputs = std::move(outputs);
  };
  // Past the first framing, into stillness.
  for (int i = 0; i < 30; ++i) process();
  const int64_t before = allocations.load(std::memory_order_relaxed);
  int64_t packets = 0;
  for (auto _ : state) {
    process();
    ++packets;
  }
  SetAllocationsPerPacket(
      state, allocations.load(std::memory_order_relaxed) - before, packets);
}
BENCHMARK(BM_SaliencyGeneratorPacket)
    ->ArgNames({"faces", "held"})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Args({3, 1});

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
