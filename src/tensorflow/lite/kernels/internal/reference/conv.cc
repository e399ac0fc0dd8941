/*
 * Plain NHWC loops for regular and depthwise convolution on uint8 and float data, and the scalar
 * requantisation that the uint8 loops share. Each output element is computed on its own: the outer
 * loops walk batch, row, column and channel, ForEachTap yields the filter taps that fall inside
 * the input, and the body adds their products. The uint8 loops subtract zero points, sum in 64
 * bits and pass the wrapped 32-bit sum to Requantize. The float loops only clamp the sum to the
 * float activation range.
 */
#include "tensorflow/lite/kernels/internal/reference/conv.h"

#include <algorithm>
#include <cmath>

namespace tflite {
namespace reference_ops {
namespace {

// Index of (b, y, x, c) in an NHWC tensor.
inline int Offset(int height, int width, int depth, int b, int y, int x, int c) {
  // Row-major with c fastest: in a 2x3x4 image, (0, 1, 2, 3) is ((0*2+1)*3+2)*4+3 = 23.
  return ((b * height + y) * width + x) * depth + c;
}

// Calls body(ky, kx, iy, ix) for every filter tap of output (oy, ox) that
// lands inside the input; taps in the padding contribute nothing.
template <typename Body>
inline void ForEachTap(const ConvParams& p, int oy, int ox, Body body) {
  for (int ky = 0; ky < p.filter_height; ++ky) {
    // With stride 2, padding_top 1 and dilation 1, output row 0 tap 0 maps to row -1 and is
    // skipped, while tap 1 maps to row 0. In the uint8 loops, skipping a tap equals padding with
    // the input zero point, whose (zp - zp) term is zero.
    const int iy = oy * p.stride_height - p.padding_top + ky * p.dilation_height;
    if (iy < 0 || iy >= p.input_height) continue;
    for (int kx = 0; kx < p.filter_width; ++kx) {
      const int ix = ox * p.stride_width - p.padding_left + kx * p.dilation_width;
      if (ix < 0 || ix >= p.input_width) continue;
      body(ky, kx, iy, ix);
    }
  }
}

}  // namespace

uint8_t Requantize(int32_t acc, const ConvParams& p) {
  // Clamps in float against the activation range less the output zero point. The bounds are
  // integers and rounding is monotone, so clamping before rounding matches rounding then clamping.
  // Example: acc 1000, scale 0.01, zero point 128 and range [0, 255] give 10, inside [-128, 127].
  float scaled = static_cast<float>(acc) * p.requantization_scale;
  scaled = std::max(scaled, static_cast<float>(p.quantized_activation_min -
                                               p.output_zero_point));
  scaled = std::min(scaled, static_cast<float>(p.quantized_activation_max -
                                               p.output_zero_point));
  // lrintf rounds in the current mode, which is half-to-even by default; the zero point then turns
  // 10 into 138.
  return static_cast<uint8_t>(std::lrintf(scaled) + p.output_zero_point);
}

void Conv(const ConvParams& p, const uint8_t* input, const uint8_t* filter,
          const int32_t* bias, uint8_t* output) {
  for (int b = 0; b < p.batches; ++b) {
    for (int oy = 0; oy < p.output_height; ++oy) {
      for (int ox = 0; ox < p.output_width; ++ox) {
        for (int oc = 0; oc < p.output_channels; ++oc) {
          // 64-bit sum wrapped to 32 bits at the end, as int32 hardware
          // accumulators wrap.
          int64_t acc = bias != nullptr ? bias[oc] : 0;
          ForEachTap(p, oy, ox, [&](int ky, int kx, int iy, int ix) {
            // The input pixel (b, iy, ix) and the filter row (oc, ky, kx) each hold input_channels
            // contiguous values from channel 0, so the inner loop is a dot product of two spans.
            const uint8_t* in = input + Offset(p.input_height, p.input_width,
                                               p.input_channels, b, iy, ix, 0);
            const uint8_t* f = filter + Offset(p.filter_height, p.filter_width,
                                               p.input_channels, oc, ky, kx, 0);
            for (int ic = 0; ic < p.input_channels; ++ic) {
              acc += (in[ic] - p.input_zero_point) *
                     (f[ic] - p.filter_zero_point);
            }
          });
          output[Offset(p.output_height, p.output_width, p.output_channels, b,
                        oy, ox, oc)] = Requantize(static_cast<int32_t>(acc), p);
        }
      }
    }
  }
}

void Conv(const ConvParams& p, const float* input, const float* filter,
          const float* bias, float* output) {
  for (int b = 0; b < p.batches; ++b) {
    for (int oy = 0; oy < p.output_height; ++oy) {
      for (int ox = 0; ox < p.output_width; ++ox) {
        for (int oc = 0; oc < p.output_channels; ++oc) {
          float acc = bias != nullptr ? bias[oc] : 0.0f;
          ForEachTap(p, oy, ox, [&](int ky, int kx, int iy, int ix) {
            const float* in = input + Offset(p.input_height, p.input_width,
                                             p.input_channels, b, iy, ix, 0);
            const float* f = filter + Offset(p.filter_height, p.filter_width,
                                             p.input_channels, oc, ky, kx, 0);
            for (int ic = 0; ic < p.input_channels; ++ic) acc += in[ic] * f[ic];
          });
          // No zero points or requantisation here; the infinite bounds given for no activation
          // leave the sum unchanged.
          output[Offset(p.output_height, p.output_width, p.output_channels, b,
                        oy, ox, oc)] =
              std::min(std::max(acc, p.float_activation_min),
                       p.float_activation_max);
        }
      }
    }
  }
}

void DepthwiseConv(const ConvParams& p, const uint8_t* input,
                   const uint8_t* filter, const int32_t* bias,
                   uint8_t* output) {
  for (int b = 0; b < p.batches; ++b) {
    for (int oy = 0; oy < p.output_height; ++oy) {
      for (int ox = 0; ox < p.output_width; ++ox) {
        for (int oc = 0; oc < p.output_channels; ++oc) {
          // Each output channel reads one input channel: with depth_multiplier 2, channels 4 and 5
          // both read channel 2.
          const int ic = oc / p.depth_multiplier;
          int64_t acc = bias != nullptr ? bias[oc] : 0;
          ForEachTap(p, oy, ox, [&](int ky, int kx, int iy, int ix) {
            const int in = input[Offset(p.input_height, p.input_width,
                                        p.input_channels, b, iy, ix, ic)];
            // The filter has a single leading slice (b = 0) and a last dimension of
            // output_channels, indexed by oc rather than ic.
            const int f = filter[Offset(p.filter_height, p.filter_width,
                                        p.output_channels, 0, ky, kx, oc)];
            acc += (in - p.input_zero_point) * (f - p.filter_zero_point);
          });
          output[Offset(p.output_height, p.output_width, p.output_channels, b,
                        oy, ox, oc)] = Requantize(static_cast<int32_t>(acc), p);
        }
      }
    }
  }
}

void DepthwiseConv(const ConvParams& p, const float* input,
                   const float* filter, const float* bias, float* output) {
  for (int b = 0; b < p.batches; ++b) {
    for (int oy = 0; oy < p.output_height; ++oy) {
      for (int ox = 0; ox < p.output_width; ++ox) {
        for (int oc = 0; oc < p.output_channels; ++oc) {
          // Same channel mapping and filter layout as the uint8 depthwise loop, without zero
          // points.
          const int ic = oc / p.depth_multiplier;
          float acc = bias != nullptr ? bias[oc] : 0.0f;
          ForEachTap(p, oy, ox, [&](int ky, int kx, int iy, int ix) {
            acc += input[Offset(p.input_height, p.input_width,
                                p.input_channels, b, iy, ix, ic)] *
                   filter[Offset(p.filter_height, p.filter_width,
                                 p.output_channels, 0, ky, kx, oc)];
          });
          output[Offset(p.output_height, p.output_width, p.output_channels, b,
                        oy, ox, oc)] =
              std::min(std::max(acc, p.float_activation_min),
                       p.float_activation_max);
        }
      }
    }
  }
}

}  // namespace reference_ops
}  // namespace tflite
