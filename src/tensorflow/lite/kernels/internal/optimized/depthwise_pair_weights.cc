/*
 * Builds int16 weights and a folded bias for kernels that multiply-add two filter taps at once, in
 * the lane order given by LowLane and HighLane. ArrangeDepthwisePairWeights walks blocks of
 * channels and tap pairs, writing the two weights of each pair side by side per lane. It folds the
 * input zero point into the bias so that kernels can use raw inputs. ArrangeSlidingPairWeights
 * reorders a 3x3 filter into twelve one-row taps and keeps only the weights from
 * ArrangeDepthwisePairWeights.
 */
#include "tensorflow/lite/kernels/internal/optimized/depthwise_pair_weights.h"

#include <algorithm>
#include <cstring>

namespace tflite {
namespace optimized_ops {

DepthwisePairWeights ArrangeDepthwisePairWeights(const ConvParams& p,
                                                 const uint8_t* filter,
                                                 const int32_t* bias,
                                                 int lanes) {
  const int c = p.input_channels;
  const int taps = p.filter_height * p.filter_width;
  // When there are fewer channels than lanes, one block repeats them: with c = 8 and 32 lanes,
  // lane 13 is channel 5.
  const int blocks = std::max(c / lanes, 1);
  const int half = lanes / 2;
  DepthwisePairWeights out;
  // Nine taps give five pairs; the second tap of pair 4 is t = 9, which weight() returns as 0.
  out.pairs = (taps + 1) / 2;
  auto weight = [&](int t, int channel) -> int16_t {
    if (t >= taps) return 0;
    return static_cast<int16_t>(filter[t * c + channel] - p.filter_zero_point);
  };
  out.weights.assign(static_cast<size_t>(blocks) * out.pairs * 2 * lanes, 0);
  out.bias.assign(static_cast<size_t>(blocks) * lanes, 0);
  for (int block = 0; block < blocks; ++block) {
    auto channel = [&](int lane) { return (block * lanes + lane) % c; };
    for (int i = 0; i < out.pairs; ++i) {
      // The first vector holds the lanes of the low accumulator and the second those of the high
      // one, each with tap 2i at w[2e] and tap 2i + 1 at w[2e + 1].
      int16_t* w = out.weights.data() +
                   (static_cast<size_t>(block) * out.pairs + i) * 2 * lanes;
      for (int e = 0; e < half; ++e) {
        for (int tap = 0; tap < 2; ++tap) {
          w[2 * e + tap] = weight(2 * i + tap, channel(LowLane(e)));
          w[lanes + 2 * e + tap] = weight(2 * i + tap, channel(HighLane(e)));
        }
      }
    }
    for (int e = 0; e < lanes; ++e) {
      const int ch = channel(e < half ? LowLane(e) : HighLane(e - half));
      uint32_t sum = 0;
      for (int t = 0; t < taps; ++t)
        sum += static_cast<uint32_t>(weight(t, ch));
      // The kernel sums w * x rather than w * (x - zp), so zp * sum(w) is subtracted here. With zp
      // 131, weights summing to 10 and a bias of 100, the result is -1210. The uint32 arithmetic
      // wraps as int32 would.
      out.bias[static_cast<size_t>(block) * lanes + e] = static_cast<int32_t>(
          static_cast<uint32_t>(bias != nullptr ? bias[ch] : 0) -
          static_cast<uint32_t>(p.input_zero_point) * sum);
    }
  }
  return out;
}

std::vector<int16_t> ArrangeSlidingPairWeights(const ConvParams& p,
                                               const uint8_t* filter,
                                               int lanes) {
  const int c = p.input_channels;
  // The filter's taps as twelve taps of one row: (0, kx) and (1, kx) for
  // each column kx, then (2, kx) and a tap of weight zero (the filter zero
  // point).
  std::vector<uint8_t> reordered(static_cast<size_t>(12) * c,
                                 static_cast<uint8_t>(p.filter_zero_point));
  for (int kx = 0; kx < 3; ++kx) {
    for (int ky = 0; ky < 3; ++ky) {
      // For kx = 1, taps (0,1) and (1,1) go to slots 2 and 3 and tap (2,1) goes to slot 8. Slots
      // 7, 9 and 11 keep the zero-point fill.
      const int t = ky < 2 ? 2 * kx + ky : 6 + 2 * kx;
      std::memcpy(reordered.data() + static_cast<size_t>(t) * c,
                  filter + static_cast<size_t>(ky * 3 + kx) * c, c);
    }
  }
  // As a 1x12 filter this gives twelve taps in six pairs. The bias passed is null, and the bias
  // produced is discarded.
  ConvParams row = p;
  row.filter_height = 1;
  row.filter_width = 12;
  return ArrangeDepthwisePairWeights(row, reordered.data(), nullptr, lanes)
      .weights;
}

}  // namespace optimized_ops
}  // namespace tflite
