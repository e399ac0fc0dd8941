// Single-thread time of each depthwise layer of the embedded detector
// (3x3, padding 1, uint8), and of its first layer (a 3x3 stride-2
// convolution of the gray input to 16 channels):
//
//   tflite/<layer>  our kernel for the layer: AVX-512 VNNI where the
//                   processor has it (every layer here), else AVX2, else
//                   the row kernel (the label names it);
//   peer/<layer>    XNNPACK's depthwise convolution on the same data;
//   tflite/first    our one-channel kernel (AVX-512 VNNI) for the first
//                   layer, peer/first XNNPACK's convolution.
//
// The ratios printed at the end are our CPU time over XNNPACK's.
#include <xnnpack.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "peer_ratio_reporter.h"
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx512.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx512.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_rows.h"
#include "tensorflow/lite/kernels/internal/types.h"
#include "tensorflow/lite/kernels/internal/xnnpack.h"

namespace tflite {
namespace {

struct Layer {
  int h, w, c, stride;
  int out_c = 0;  // the first layer's output channels (c is 1); 0: depthwise
};

// The detector's depthwise layers, in order.
constexpr Layer kLayers[] = {
    {160, 285, 16, 1}, {160, 285, 32, 2}, {80, 143, 64, 1}, {80, 143, 64, 2},
    {40, 72, 128, 1},  {40, 72, 128, 2},  {20, 36, 256, 1}, {20, 36, 256, 2},
    {10, 18, 512, 1},
};

struct Data {
  ConvParams params;
  std::vector<uint8_t> input, filter, output;
  std::vector<int32_t> bias;
  float input_scale = 0.02f, filter_scale = 0.01f, output_scale = 0.1f;
};

// The first layer: 320x569 gray to 16 channels.
constexpr Layer kFirst = {320, 569, 1, 2, 16};

Data MakeData(const Layer& l) {
  Data d;
  ConvParams& p = d.params;
  p.batches = 1;
  p.input_height = l.h;
  p.input_width = l.w;
  p.input_channels = l.c;
  p.output_channels = l.out_c > 0 ? l.out_c : l.c;
  p.filter_height = p.filter_width = 3;
  p.stride_height = p.stride_width = l.stride;
  p.padding_top = p.padding_left = p.padding_bottom = p.padding_right = 1;
  p.output_height = (l.h - 1) / l.stride + 1;
  p.output_width = (l.w - 1) / l.stride + 1;
  p.input_zero_point = 0;
  p.filter_zero_point = 127;
  p.output_zero_point = 0;
  p.requantization_scale = d.input_scale * d.filter_scale / d.output_scale;
  p.quantized_activation_min = 0;
  p.quantized_activation_max = 255;
  std::mt19937 rng(7);
  d.input.resize(static_cast<size_t>(l.h) * l.w * l.c + 64);
  for (auto& v : d.input) v = rng() & 0xff;
  d.filter.resize(9 * p.output_channels);
  for (auto& v : d.filter) v = rng() & 0xff;
  d.bias.resize(p.output_channels);
  for (auto& v : d.bias) v = static_cast<int32_t>(rng() % 2001) - 1000;
  d.output.resize(static_cast<size_t>(p.output_height) * p.output_width *
                  p.output_channels);
  return d;
}

std::string Name(const Layer& l) {
  return std::to_string(l.h) + "x" + std::to_string(l.w) + "x" +
         std::to_string(l.c) + "/s" + std::to_string(l.stride);
}

void SetCounters(benchmark::State& state, const Data& d) {
  const ConvParams& p = d.params;
  // Depthwise layers and the one-channel first layer alike: nine taps of
  // one input channel per output.
  const double macs =
      9.0 * p.output_height * p.output_width * p.output_channels;
  state.counters["GMAC/s"] = benchmark::Counter(
      macs * state.iterations() * 1e-9, benchmark::Counter::kIsRate);
}

template <typename Kernel>
void RunOwn(benchmark::State& state, Data& d, const char* label) {
  Kernel kernel;
  kernel.Prepare(d.params, d.filter.data(), d.bias.data());
  for (auto _ : state) {
    kernel.Run(d.params, d.input.data(), d.output.data());
    benchmark::DoNotOptimize(d.output.data());
  }
  state.SetLabel(label);
  SetCounters(state, d);
}

void BM_Own(benchmark::State& state, Layer layer) {
  Data d = MakeData(layer);
  if (layer.out_c > 0) {
    if (optimized_ops::ConvOneChannelAvx512::Available()) {
      RunOwn<optimized_ops::ConvOneChannelAvx512>(state, d, "avx512");
    } else {
      state.SkipWithError("no AVX-512 VBMI and VNNI");
    }
  } else if (optimized_ops::DepthwiseConvAvx512::Available() &&
      optimized_ops::DepthwiseConvAvx512::Supports(d.params)) {
    RunOwn<optimized_ops::DepthwiseConvAvx512>(state, d, "avx512");
  } else if (optimized_ops::DepthwiseConvAvx2::Available() &&
             optimized_ops::DepthwiseConvAvx2::Supports(d.params)) {
    RunOwn<optimized_ops::DepthwiseConvAvx2>(state, d, "avx2");
  } else if (optimized_ops::DepthwiseConvRows::Supports(d.params)) {
    optimized_ops::DepthwiseConvRows kernel;
    kernel.Prepare(d.params, d.filter.data(), d.bias.data());
    for (auto _ : state) {
      kernel.Run(d.params, d.input.data(), d.output.data());
      benchmark::DoNotOptimize(d.output.data());
    }
    state.SetLabel("rows");
    SetCounters(state, d);
  } else {
    state.SkipWithError("no kernel for this layer");
  }
}

void BM_Xnnpack(benchmark::State& state, Layer layer) {
  if (!XnnpackAvailable()) {
    state.SkipWithError("XNNPACK unavailable");
    return;
  }
  Data d = MakeData(layer);
  const ConvParams& p = d.params;
  const bool depthwise = layer.out_c == 0;
  xnn_operator_t op = nullptr;
  if (xnn_create_convolution2d_nhwc_qu8(
          1, 1, 1, 1, 3, 3, p.stride_height, p.stride_width, 1, 1,
          depthwise ? p.input_channels : 1, depthwise ? 1 : p.input_channels,
          depthwise ? 1 : p.output_channels, p.input_channels,
          p.output_channels, p.input_zero_point, d.input_scale,
          p.filter_zero_point, d.filter_scale, d.filter.data(), d.bias.data(),
          p.output_zero_point, d.output_scale, 0, 255,
          depthwise ? XNN_FLAG_DEPTHWISE_CONVOLUTION : 0,
          &op) != xnn_status_success ||
      xnn_setup_convolution2d_nhwc_qu8(op, 1, p.input_height, p.input_width,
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
  SetCounters(state, d);
}

int RegisterAll() {
  benchmark::RegisterBenchmark("tflite/first", BM_Own, kFirst);
  benchmark::RegisterBenchmark("peer/first", BM_Xnnpack, kFirst);
  int index = 0;
  for (const Layer& layer : kLayers) {
    const std::string name = std::to_string(index++) + ":" + Name(layer);
    benchmark::RegisterBenchmark(("tflite/" + name).c_str(), BM_Own, layer);
    benchmark::RegisterBenchmark(("peer/" + name).c_str(), BM_Xnnpack, layer);
  }
  return index;
}

const int registered = RegisterAll();

}  // namespace
}  // namespace tflite

int main(int argc, char** argv) {
  return benchmarks::RunBenchmarksWithPeerRatios(argc, argv, "tflite");
}
