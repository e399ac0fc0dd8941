// Graph runtime benchmarks.
//
// 1. Cost per packet per node through a chain of 10 pass-through nodes, side
//    by side with the same chain on Intel TBB's flow graph; the chain also
//    runs on a single worker thread, which shows the framework's own cost
//    without hand-offs between threads.
// 2. Packets per second through the pipeline-shaped graph with input
//    throttling active (queue limit 4), beside the same graph without it.
//
// The chain cases report the process's CPU time (every thread) as their CPU
// time. Prints the ratios of real time after the runs (of the medians with
// --benchmark_repetitions, which this noisy a measurement needs).

#include <map>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "benchmark/benchmark.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/testing/pipeline_graph.h"
#include "oneapi/tbb/flow_graph.h"

namespace korvel {
namespace {

constexpr int kChainLength = 10;
constexpr int kPacketsPerIteration = 1000;

ostrel::CalculatorGraphConfig ChainConfig(int num_threads) {
  std::string text = "input_stream: \"s0\"\noutput_stream: \"s10\"\n";
  for (int i = 0; i < kChainLength; ++i) {
    absl::StrAppend(&text, "node { calculator: \"pipeline_graph.TestPassCalculator\" ",
                    "input_stream: \"s", i, "\" output_stream: \"s", i + 1,
                    "\" }\n");
  }
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &config));
  config.set_max_queue_size(-1);
  config.set_num_threads(num_threads);
  return config;
}

void BM_KorvelChain(benchmark::State& state) {
  CalculatorGraph graph;
  CHECK_OK(graph.Initialize(ChainConfig(state.range(0))));
  int64_t received = 0;
  CHECK_OK(graph.ObserveOutputStream("s10", [&received](const Packet&) {
    ++received;
    return absl::OkStatus();
  }));
  CHECK_OK(graph.StartRun({}));
  const Packet payload = MakePacket<int>(7);
  int64_t timestamp = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPacketsPerIteration; ++i) {
      CHECK_OK(graph.AddPacketToInputStream("s0", payload.At(Timestamp(timestamp++))));
    }
    CHECK_OK(graph.WaitUntilIdle());
  }
  CHECK_EQ(received, timestamp);
  state.SetItemsProcessed(state.iterations() * kPacketsPerIteration * kChainLength);
}
// Argument: worker threads (0: the default pool).
BENCHMARK(BM_KorvelChain)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime();

void BM_TbbChain(benchmark::State& state) {
  namespace flow = oneapi::tbb::flow;
  flow::graph graph;
  std::vector<std::unique_ptr<flow::function_node<int, int>>> nodes;
  for (int i = 0; i < kChainLength; ++i) {
    nodes.push_back(std::make_unique<flow::function_node<int, int>>(
        graph, flow::serial, [](int value) { return value; }));
    if (i > 0) flow::make_edge(*nodes[i - 1], *nodes[i]);
  }
  int64_t received = 0;
  flow::function_node<int, flow::continue_msg> sink(
      graph, flow::serial, [&received](int) {
        ++received;
        return flow::continue_msg();
      });
  flow::make_edge(*nodes.back(), sink);
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPacketsPerIteration; ++i) {
      nodes.front()->try_put(7);
      ++sent;
    }
    graph.wait_for_all();
  }
  CHECK_EQ(received, sent);
  state.SetItemsProcessed(state.iterations() * kPacketsPerIteration * kChainLength);
}
BENCHMARK(BM_TbbChain)->MeasureProcessCPUTime()->UseRealTime();

// One second of a 30 fps host with a detection every fourth frame, as fast
// as the graph takes it.
void BM_Pipeline(benchmark::State& state) {
  const int max_queue_size = state.range(0);
  CalculatorGraph graph;
  CHECK_OK(graph.Initialize(pipeline_graph::PipelineGraphConfig(max_queue_size),
                            {{"reset", MakePacket<bool>(false)}}));
  for (const char* stream :
       {"tracked_appearances", "salient_points", "retargeter_output"}) {
    CHECK_OK(graph.ObserveOutputStream(
        stream, [](const Packet&) { return absl::OkStatus(); }));
  }
  CHECK_OK(graph.StartRun({}));
  CHECK_OK(graph.AddPacketToInputStream(
      "video_header", MakePacket<int>(720).At(Timestamp::PreStream())));
  int64_t frame = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i, ++frame) {
      const Timestamp t(1000 + frame * 33333);
      if (frame % 4 == 0) {
        CHECK_OK(graph.AddPacketToInputStream(
            "detector_input", MakePacket<int>(static_cast<int>(frame)).At(t)));
        ++packets;
      }
      CHECK_OK(graph.AddPacketToInputStream("tick_signal", MakePacket<int>(0).At(t)));
      ++packets;
    }
    CHECK_OK(graph.WaitUntilIdle());
  }
  state.SetItemsProcessed(packets);
}
BENCHMARK(BM_Pipeline)->Arg(4)->Arg(-1)->UseRealTime();

// Keeps each case's items per second so the ratios can be printed at the
// end; with --benchmark_repetitions the median stands for the case.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (items == run.counters.end() || items->second.value <= 0) continue;
      if (run.run_type == Run::RT_Iteration) {
        items_per_second_.emplace(run.run_name.str(), items->second.value);
      } else if (run.aggregate_name == "median") {
        items_per_second_[run.run_name.str()] = items->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    PrintRatio("per-hop cost, korvel chain / TBB flow graph chain",
               "BM_TbbChain/process_time/real_time",
               "BM_KorvelChain/0/process_time/real_time");
    PrintRatio(
        "per-hop cost, korvel chain on one worker / TBB flow graph chain",
        "BM_TbbChain/process_time/real_time",
        "BM_KorvelChain/1/process_time/real_time");
    PrintRatio("pipeline packets per second, throttled / unthrottled",
               "BM_Pipeline/4/real_time", "BM_Pipeline/-1/real_time");
  }

 private:
  // Prints rate(a) / rate(b), which is also time per item of b over a.
  void PrintRatio(const char* what, const std::string& a,
                  const std::string& b) const {
    const auto ia = items_per_second_.find(a);
    const auto ib = items_per_second_.find(b);
    if (ia == items_per_second_.end() || ib == items_per_second_.end()) return;
    absl::PrintF("%s: %.2f\n", what, ia->second / ib->second);
  }

  std::map<std::string, double> items_per_second_;
};

}  // namespace
}  // namespace korvel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  korvel::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
