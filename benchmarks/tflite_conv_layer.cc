/*
 * Builds a uint8 convolution layer with seeded random data, counts its multiply-accumulates and
 * times XNNPACK on it as the peer. MakeConvLayer comes first: it sizes the buffers that
 * RunXnnpackPeer hands to XNNPACK and fills the shapes that ConvLayerMacs reads. RunXnnpackPeer
 * creates and sets up one operator, runs it in the timed loop, deletes it, then records GMAC/s.
 */
#include "tflite_conv_layer.h"

#include <xnnpack.h>

#include <random>

#include "tensorflow/lite/kernels/internal/xnnpack.h"

namespace tflite {

ConvLayer MakeConvLayer(const ConvParams& geometry, bool depthwise) {
  ConvLayer l;
  l.depthwise = depthwise;
  ConvParams& p = l.params;
  p = geometry;
  p.input_zero_point = 0;
  p.filter_zero_point = 127;
  p.output_zero_point = 0;
  // With the default scales this is 0.02 * 0.01 / 0.1 = 0.002.
  p.requantization_scale = l.input_scale * l.filter_scale / l.output_scale;
  p.quantized_activation_min = 0;
  p.quantized_activation_max = 255;
  // A fixed seed gives every benchmark of a layer the same bytes.
  std::mt19937 rng(7);
  l.input.resize(static_cast<size_t>(p.batches) * p.input_height *
                     p.input_width * p.input_channels +
                 64);
  for (auto& v : l.input) v = rng() & 0xff;
  // A depthwise filter has one input channel per output channel: 3x3 with 16 channels is 144
  // bytes, not 2304.
  l.filter.resize(static_cast<size_t>(p.filter_height) * p.filter_width *
                  p.output_channels * (depthwise ? 1 : p.input_channels));
  for (auto& v : l.filter) v = rng() & 0xff;
  l.bias.resize(p.output_channels);
  // rng() % 2001 is 0..2000, so biases lie in [-1000, 1000].
  for (auto& v : l.bias) v = static_cast<int32_t>(rng() % 2001) - 1000;
  l.output.resize(static_cast<size_t>(p.batches) * p.output_height *
                  p.output_width * p.output_channels);
  return l;
}

double ConvLayerMacs(const ConvLayer& l) {
  const ConvParams& p = l.params;
  // For example, a 160x285 output with 16 channels and a depthwise 3x3 filter gives 160 * 285 * 16
  // * 9 = 6,566,400.
  return 1.0 * p.batches * p.output_height * p.output_width *
         p.output_channels * p.filter_height * p.filter_width *
         (l.depthwise ? 1 : p.input_channels);
}

void SetMacRate(benchmark::State& state, const ConvLayer& layer) {
  // kIsRate divides this total by the elapsed seconds, which yields GMAC/s.
  state.counters["GMAC/s"] =
      benchmark::Counter(ConvLayerMacs(layer) * state.iterations() * 1e-9,
                         benchmark::Counter::kIsRate);
}

void RunXnnpackPeer(benchmark::State& state, ConvLayer& l) {
  if (!XnnpackAvailable()) {
    state.SkipWithError("XNNPACK unavailable");
    return;
  }
  const ConvParams& p = l.params;
  xnn_operator_t op = nullptr;
  // A depthwise layer is input_channels groups of one channel in and one out; otherwise it is a
  // single group holding all the channels.
  if (xnn_create_convolution2d_nhwc_qu8(
          p.padding_top, p.padding_right, p.padding_bottom, p.padding_left,
          p.filter_height, p.filter_width, p.stride_height, p.stride_width,
          p.dilation_height, p.dilation_width,
          l.depthwise ? p.input_channels : 1,
          l.depthwise ? 1 : p.input_channels,
          l.depthwise ? 1 : p.output_channels, p.input_channels,
          p.output_channels, p.input_zero_point, l.input_scale,
          p.filter_zero_point, l.filter_scale, l.filter.data(), l.bias.data(),
          p.output_zero_point, l.output_scale, 0, 255,
          l.depthwise ? XNN_FLAG_DEPTHWISE_CONVOLUTION : 0,
          &op) != xnn_status_success ||
      xnn_setup_convolution2d_nhwc_qu8(op, p.batches, p.input_height,
                                       p.input_width, l.input.data(),
                                       l.output.data(),
                                       nullptr) != xnn_status_success) {
    state.SkipWithError("XNNPACK refused the layer");
    // Creation can succeed while setup fails, so the operator is deleted here as well.
    if (op != nullptr) xnn_delete_operator(op);
    return;
  }
  for (auto _ : state) {
    xnn_run_operator(op, nullptr);
    benchmark::DoNotOptimize(l.output.data());
  }
  xnn_delete_operator(op);
  // This runs after the loop because it needs the final iteration count.
  SetMacRate(state, l);
}

}  // namespace tflite
