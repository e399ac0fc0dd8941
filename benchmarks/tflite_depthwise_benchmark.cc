// Single-thread time of each depthwise layer of the embedded detector
// (3x3, padding 1, uint8), and of its first layer (a 3x3 stride-2
// convolution of the gray input to 16 channels):
//
//   tflite/<layer>  our kernel for the layer: AVX-512 VNNI where the
//                   processor has it (every layer here), else AVX2, else
//                   the row kernel (the label names it);
//   peer/<layer>    XNNPACK's depthwise convolution on the same data;
//   tflite/first    our one-channel kernel (AVX-512 VNNI, else AVX2) for
//                   the first layer, peer/first XNNPACK's convolution.
//
// The ratios printed at the end are our CPU time over XNNPACK's.
#include <string>

#include "benchmark/benchmark.h"
#include "peer_ratio_reporter.h"
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx512.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx512.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_rows.h"
#include "tensorflow/lite/kernels/internal/types.h"
#include "tflite_conv_layer.h"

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

// The first layer: 320x569 gray to 16 channels.
constexpr Layer kFirst = {320, 569, 1, 2, 16};

// 3x3, padding 1.
ConvLayer MakeLayer(const Layer& l) {
  ConvParams p;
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
  return MakeConvLayer(p, l.out_c == 0);
}

std::string Name(const Layer& l) {
  return std::to_string(l.h) + "x" + std::to_string(l.w) + "x" +
         std::to_string(l.c) + "/s" + std::to_string(l.stride);
}

template <typename Kernel>
void RunOwn(benchmark::State& state, ConvLayer& d, const char* label) {
  Kernel kernel;
  kernel.Prepare(d.params, d.filter.data(), d.bias.data());
  for (auto _ : state) {
    kernel.Run(d.params, d.input.data(), d.output.data());
    benchmark::DoNotOptimize(d.output.data());
  }
  state.SetLabel(label);
  SetMacRate(state, d);
}

void BM_Own(benchmark::State& state, Layer layer) {
  ConvLayer d = MakeLayer(layer);
  if (layer.out_c > 0) {
    if (optimized_ops::ConvOneChannelAvx512::Available()) {
      RunOwn<optimized_ops::ConvOneChannelAvx512>(state, d, "avx512");
    } else if (optimized_ops::ConvOneChannelAvx2::Available()) {
      RunOwn<optimized_ops::ConvOneChannelAvx2>(state, d, "avx2");
    } else {
      state.SkipWithError("no AVX2");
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
    SetMacRate(state, d);
  } else {
    state.SkipWithError("no kernel for this layer");
  }
}

void BM_Xnnpack(benchmark::State& state, Layer layer) {
  ConvLayer d = MakeLayer(layer);
  RunXnnpackPeer(state, d);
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
