// Single-thread time of the 1x1 convolutions of the embedded detector
// (uint8, stride 1, no padding), as matrix products of pixels x input
// channels by input x output channels:
//
//   tflite/<layer>  our AVX-512 VNNI matrix product;
//   peer/<layer>    XNNPACK's 1x1 convolution on the same data.
//
// The ratios printed at the end are our CPU time over XNNPACK's.
#include <xnnpack.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "peer_ratio_reporter.h"
#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm.h"
#include "tensorflow/lite/kernels/internal/types.h"
#include "tensorflow/lite/kernels/internal/xnnpack.h"

namespace tflite {
namespace {

struct Layer {
  int h, w, in_c, out_c;
};

// The detector's 1x1 layers in order, then the two heads of its first
// feature map.
constexpr Layer kLayers[] = {
    {160, 285, 16, 32},  {80, 143, 32, 64},   {80, 143, 64, 64},
    {40, 72, 64, 128},   {40, 72, 128, 128},  {20, 36, 128, 256},
    {20, 36, 256, 256},  {10, 18, 256, 512},  {10, 18, 512, 512},
    {20, 36, 256, 150},  {20, 36, 256, 9},
};

struct Data {
  ConvParams params;
  std::vector<uint8_t> input, filter, output;
  std::vector<int32_t> bias;
  float input_scale = 0.02f, filter_scale = 0.01f, output_scale = 0.1f;
};

Data MakeData(const Layer& l) {
  Data d;
  ConvParams& p = d.params;
  p.batches = 1;
  p.input_height = p.output_height = l.h;
  p.input_width = p.output_width = l.w;
  p.input_channels = l.in_c;
  p.output_channels = l.out_c;
  p.filter_height = p.filter_width = 1;
  p.input_zero_point = 0;
  p.filter_zero_point = 127;
  p.output_zero_point = 0;
  p.requantization_scale = d.input_scale * d.filter_scale / d.output_scale;
  p.quantized_activation_min = 0;
  p.quantized_activation_max = 255;
  std::mt19937 rng(7);
  d.input.resize(static_cast<size_t>(l.h) * l.w * l.in_c + 64);
  for (auto& v : d.input) v = rng() & 0xff;
  d.filter.resize(static_cast<size_t>(l.in_c) * l.out_c);
  for (auto& v : d.filter) v = rng() & 0xff;
  d.bias.resize(l.out_c);
  for (auto& v : d.bias) v = static_cast<int32_t>(rng() % 2001) - 1000;
  d.output.resize(static_cast<size_t>(l.h) * l.w * l.out_c);
  return d;
}

void SetCounters(benchmark::State& state, const Layer& l) {
  const double macs = 1.0 * l.h * l.w * l.in_c * l.out_c;
  state.counters["GMAC/s"] = benchmark::Counter(
      macs * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
}

void BM_Own(benchmark::State& state, Layer layer) {
  if (!optimized_ops::QuantizedGemm::Available()) {
    state.SkipWithError("no AVX-512 VNNI");
    return;
  }
  Data d = MakeData(layer);
  optimized_ops::QuantizedGemm gemm;
  gemm.Prepare(d.params, layer.in_c, layer.out_c, d.filter.data(),
               d.bias.data());
  for (auto _ : state) {
    gemm.Run(d.input.data(), layer.in_c, layer.h * layer.w, d.output.data());
    benchmark::DoNotOptimize(d.output.data());
  }
  SetCounters(state, layer);
}

void BM_Xnnpack(benchmark::State& state, Layer layer) {
  if (!XnnpackAvailable()) {
    state.SkipWithError("XNNPACK unavailable");
    return;
  }
  Data d = MakeData(layer);
  const ConvParams& p = d.params;
  xnn_operator_t op = nullptr;
  if (xnn_create_convolution2d_nhwc_qu8(
          0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, layer.in_c, layer.out_c,
          layer.in_c, layer.out_c, p.input_zero_point, d.input_scale,
          p.filter_zero_point, d.filter_scale, d.filter.data(), d.bias.data(),
          p.output_zero_point, d.output_scale, 0, 255, 0,
          &op) != xnn_status_success ||
      xnn_setup_convolution2d_nhwc_qu8(op, 1, layer.h, layer.w,
                                       d.input.data(), d.output.data(),
                                       nullptr) != xnn_status_success) {
    state.SkipWithError("XNNPACK refused the layer");
    if (op != nullptr) xnn_delete_operator(op);
    return;
  }
  for (auto _ : state) {
    xnn_run_operator(op, nullptr);
    benchmark::DoNotOptimize(d.output.data());
  }
  xnn_delete_operator(op);
  SetCounters(state, layer);
}

int RegisterAll() {
  int index = 0;
  for (const Layer& l : kLayers) {
    const std::string name = std::to_string(index++) + ":" +
                             std::to_string(l.h) + "x" + std::to_string(l.w) +
                             "x" + std::to_string(l.in_c) + "->" +
                             std::to_string(l.out_c);
    benchmark::RegisterBenchmark(("tflite/" + name).c_str(), BM_Own, l);
    benchmark::RegisterBenchmark(("peer/" + name).c_str(), BM_Xnnpack, l);
  }
  return index;
}

const int registered = RegisterAll();

}  // namespace
}  // namespace tflite

int main(int argc, char** argv) {
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "tflite");
}
