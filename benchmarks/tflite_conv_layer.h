// One uint8 convolution layer with random data, and XNNPACK's run of it as
// the peer, for the benchmarks that time our kernels layer by layer.
#ifndef BENCHMARKS_TFLITE_CONV_LAYER_H_
#define BENCHMARKS_TFLITE_CONV_LAYER_H_

#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"
#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {

struct ConvLayer {
  ConvParams params;
  bool depthwise = false;
  std::vector<uint8_t> input, filter, output;
  std::vector<int32_t> bias;
  float input_scale = 0.02f, filter_scale = 0.01f, output_scale = 0.1f;
};

// Fills the quantisation of `geometry` (shapes, strides and padding) and
// random input, filter and bias of fixed seed; the input has 64 bytes of
// slack.
ConvLayer MakeConvLayer(const ConvParams& geometry, bool depthwise);

// Multiply-accumulates of one run of `layer`.
double ConvLayerMacs(const ConvLayer& layer);

// Sets the GMAC/s counter of `state` from `layer`'s multiply-accumulates.
void SetMacRate(benchmark::State& state, const ConvLayer& layer);

// Times XNNPACK's convolution on `layer`, single-threaded.
void RunXnnpackPeer(benchmark::State& state, ConvLayer& layer);

}  // namespace tflite

#endif  // BENCHMARKS_TFLITE_CONV_LAYER_H_
