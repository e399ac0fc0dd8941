// One invocation's overhead per input policy: an upstream stream delivers one
// packet to each of the node's two inputs, the policy decides readiness and
// fills the context, the node copies input 0 to its output and the in-order
// output policy propagates it to a consumer, which drains it. No graph and
// no threads: this is the framework's own per-invocation cost.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "base/logging.h"
#include "korvel/framework/calculator_context_manager.h"
#include "korvel/framework/calculator_state.h"
#include "korvel/framework/input_stream_handler.h"
#include "korvel/framework/input_stream_manager.h"
#include "korvel/framework/output_stream_handler.h"
#include "korvel/framework/output_stream_manager.h"
#include "korvel/framework/output_stream_shard.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/tag_map.h"
#include "korvel/framework/timestamp.h"

namespace korvel {
namespace {

// Every invocation delivers the same packet to both inputs, so each policy sees a complete set at
// each timestamp.
constexpr int kNumInputs = 2;

// A node with two inputs under the named policy and one output that feeds a
// consumer with the default policy; both inputs are fed by upstream output
// stream managers.
class BenchNode {
 public:
  // The order of the steps matters: the streams, tag maps and context manager must exist before
  // the handlers that take them, and every PrepareForRun precedes the first Invoke.
  explicit BenchNode(const std::string& policy)
      : input_tag_map_(tool::CreateTagMap(kNumInputs).value()),
        output_tag_map_(tool::CreateTagMap(1).value()),
        state_("node", 0, "Bench", ostrel::CalculatorGraphConfig::Node(),
               nullptr),
        sink_state_("sink", 1, "Sink", ostrel::CalculatorGraphConfig::Node(),
                    nullptr) {
    // A single type that accepts any packet is shared by every stream here.
    any_.SetAny();
    // Any error reported by a stream aborts the benchmark.
    auto on_error = [](absl::Status status) { LOG(FATAL) << status; };

    // The node's inputs and their producers.
    for (int i = 0; i < kNumInputs; ++i) {
      CHECK_OK(inputs_[i].Initialize("in", &any_, false));
    }
    context_manager_.Initialize(&state_, input_tag_map_, output_tag_map_,
                                false);
    // The policy is picked by its registered name; an unknown name fails at .value().
    input_handler_ = InputStreamHandlerRegistry::CreateByName(
                         policy, input_tag_map_, &context_manager_,
                         ostrel::OstrelOptions(), false)
                         .value();
    CHECK_OK(input_handler_->InitializeInputStreamManagers(inputs_));
    for (int i = 0; i < kNumInputs; ++i) {
      CHECK_OK(producers_[i].Initialize("up", &any_));
      // Producer i feeds input i of the handler, so PropagateUpdatesToMirrors in Invoke reaches
      // it.
      producers_[i].AddMirror(input_handler_.get(), i);
      producers_[i].PrepareForRun(on_error);
      // Each shard collects one invocation's packets for its producer before they are propagated.
      producer_shards_[i].SetSpec(producers_[i].Spec());
    }

    // The node's output and its consumer.
    CHECK_OK(output_.Initialize("out", &any_));
    output_handler_ = OutputStreamHandlerRegistry::CreateByName(
                          "InOrderOutputStreamHandler", output_tag_map_,
                          &context_manager_, ostrel::OstrelOptions(), false)
                          .value();
    CHECK_OK(output_handler_->InitializeOutputStreamManagers(&output_));
    // Called for each context, this hands the context's input and output sets to the two handlers.
    CHECK_OK(context_manager_.PrepareForRun([this](CalculatorContext* cc) {
      CHECK_OK(input_handler_->SetupInputShards(&cc->Inputs()));
      return output_handler_->SetupOutputShards(&cc->Outputs());
    }));
    // The third callback records the context that the handler schedules; Invoke reads it back
    // right after ScheduleInvocations.
    input_handler_->PrepareForRun(
        [] {}, [] {}, [this](CalculatorContext* cc) { scheduled_ = cc; },
        on_error);
    output_handler_->PrepareForRun(on_error);

    CHECK_OK(sink_input_.Initialize("sink_in", &any_, false));
    sink_context_manager_.Initialize(&sink_state_, output_tag_map_,
                                     tool::CreateTagMap(0).value(), false);
    sink_handler_ = InputStreamHandlerRegistry::CreateByName(
                        "DefaultInputStreamHandler", output_tag_map_,
                        &sink_context_manager_, ostrel::OstrelOptions(), false)
                        .value();
    CHECK_OK(sink_handler_->InitializeInputStreamManagers(&sink_input_));
    sink_handler_->PrepareForRun([] {}, [] {}, [](CalculatorContext*) {},
                                 on_error);
    // The node's output feeds input 0 of the sink, which is drained by popping directly, so the
    // sink's schedule callback does nothing.
    output_.AddMirror(sink_handler_.get(), 0);

    CalculatorContext* cc = context_manager_.GetDefaultCalculatorContext();
    // Opens the output at Unstarted, before any invocation, as the in-order policy sees it.
    output_handler_->PrepareOutputs(Timestamp::Unstarted(), &cc->Outputs());
    output_handler_->Open(&cc->Outputs());
  }

  // One invocation at `t`.
  void Invoke(Timestamp t, const Packet& payload) {
    for (int i = 0; i < kNumInputs; ++i) {
      // The packet is restamped at t, and the bound NextAllowedInStream tells each input that
      // nothing earlier will come, so the policy can decide readiness at t.
      producer_shards_[i].AddPacket(payload.At(t));
      producers_[i].PropagateUpdatesToMirrors(t.NextAllowedInStream(),
                                              &producer_shards_[i]);
    }
    Timestamp bound;
    // Cleared so that the context read below is the one scheduled by this call.
    scheduled_ = nullptr;
    CHECK(input_handler_->ScheduleInvocations(1, &bound));
    CalculatorContext* cc = scheduled_;
    const Timestamp input_timestamp = cc->InputTimestamp();
    output_handler_->PrepareOutputs(input_timestamp, &cc->Outputs());
    // The node's whole work: copy the value of input 0 to output 0.
    cc->Outputs().Get(0).AddPacket(cc->Inputs().Get(0).Value());
    input_handler_->ClearCurrentInputs(cc);
    // After the inputs are cleared, PostProcess propagates the output at input_timestamp to the
    // sink.
    output_handler_->PostProcess(input_timestamp);

    // Written by the pop below and then unused.
    int dropped;
    bool done;
    // Popping drains the sink on each pass, so its queue does not grow across iterations.
    benchmark::DoNotOptimize(
        sink_input_.PopPacketAtTimestamp(input_timestamp, &dropped, &done));
  }

 private:
  PacketType any_;
  std::shared_ptr<tool::TagMap> input_tag_map_;
  std::shared_ptr<tool::TagMap> output_tag_map_;
  CalculatorState state_;
  CalculatorState sink_state_;
  InputStreamManager inputs_[kNumInputs];
  OutputStreamManager producers_[kNumInputs];
  OutputStreamShard producer_shards_[kNumInputs];
  OutputStreamManager output_;
  InputStreamManager sink_input_;
  CalculatorContextManager context_manager_;
  CalculatorContextManager sink_context_manager_;
  std::unique_ptr<InputStreamHandler> input_handler_;
  std::unique_ptr<OutputStreamHandler> output_handler_;
  std::unique_ptr<InputStreamHandler> sink_handler_;
  CalculatorContext* scheduled_ = nullptr;
};

// Timestamps 0, 1, 2, ... increase strictly, as the streams require.
void BM_Invocation(benchmark::State& state, const std::string& policy) {
  BenchNode node(policy);
  const Packet payload = MakePacket<int64_t>(42);
  int64_t t = 0;
  for (auto _ : state) node.Invoke(Timestamp(t++), payload);
  // One item per iteration makes the reported rate invocations per second.
  state.SetItemsProcessed(state.iterations());
}

// One benchmark per registered input policy; each uses the same in-order output policy and default
// sink.
BENCHMARK_CAPTURE(BM_Invocation, Default, "DefaultInputStreamHandler");
BENCHMARK_CAPTURE(BM_Invocation, Barrier, "BarrierInputStreamHandler");
BENCHMARK_CAPTURE(BM_Invocation, FixedSize, "FixedSizeInputStreamHandler");
BENCHMARK_CAPTURE(BM_Invocation, Immediate, "ImmediateInputStreamHandler");

}  // namespace
}  // namespace korvel

BENCHMARK_MAIN();
