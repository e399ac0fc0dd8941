// Single-thread time of the 1x1 convolutions of the embedded detector
// (uint8, stride 1, no padding), as matrix products of pixels x input
// channels by input x output channels:
//
//   tflite/<layer>  our matrix product (AVX-512 VNNI, AVX-VNNI or AVX2: the
//                   best the processor has);
//   peer/<layer>    XNNPACK's 1x1 convolution on the same data.
//
// The ratios printed at the end are our CPU time over XNNPACK's.
#include <string>

#include "benchmark/benchmark.h"
#include "peer_ratio_reporter.h"
#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm.h"
#include "tensorflow/lite/kernels/internal/types.h"
#include "tflite_conv_layer.h"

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

ConvLayer MakeLayer(const Layer& l) {
  ConvParams p;
  p.batches = 1;
  p.input_height = p.output_height = l.h;
  p.input_width = p.output_width = l.w;
  p.input_channels = l.in_c;
  p.output_channels = l.out_c;
  p.filter_height = p.filter_width = 1;
  return MakeConvLayer(p, /*depthwise=*/false);
}

void BM_Own(benchmark::State& state, Layer layer) {
  if (!optimized_ops::QuantizedGemm::Available()) {
    state.SkipWithError("no AVX2");
    return;
  }
  ConvLayer d = MakeLayer(layer);
  optimized_ops::QuantizedGemm gemm;
  gemm.Prepare(d.params, layer.in_c, layer.out_c, d.filter.data(),
               d.bias.data());
  for (auto _ : state) {
    gemm.Run(d.input.data(), layer.in_c, layer.h * layer.w, d.output.data());
    benchmark::DoNotOptimize(d.output.data());
  }
  SetMacRate(state, d);
}

void BM_Xnnpack(benchmark::State& state, Layer layer) {
  ConvLayer d = MakeLayer(layer);
  RunXnnpackPeer(state, d);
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
