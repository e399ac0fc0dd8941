// Filter and bias layout shared by the depthwise kernels that multiply pairs
// of filter taps at once: inputs of two taps are widened to 16 bits and
// interleaved (unpack low and high within 128-bit lanes), so one
// multiply-add instruction sums both taps into 32-bit accumulators.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_PAIR_WEIGHTS_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_PAIR_WEIGHTS_H_

#include <cstdint>
#include <vector>

#include "tensorflow/lite/kernels/internal/optimized/pack_lanes.h"
#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

struct DepthwisePairWeights {
  // Tap pairs; an odd tap count repeats the last tap with weight 0.
  int pairs = 0;
  // Per block of `lanes` channels and tap pair, two vectors of `lanes` int16
  // weights (filter - zero point) in the interleaved order:
  // [block][pair][2][lanes].
  std::vector<int16_t> weights;
  // bias - input zero point * sum of weights, per block in the lanes of the
  // low then the high accumulator (element i holds channel LowLane(i), then
  // HighLane(i), of the block): [block][lanes]. Padding must then read the
  // input zero point and the input is used as is.
  std::vector<int32_t> bias;
};

// Arranges `filter` ([1, kh, kw, channels]) and `bias` (may be null) in
// blocks of `lanes` channels (16 or 32); lane l of block b is channel
// (b * lanes + l) % channels, so fewer channels than lanes repeat. Sums wrap
// as int32 arithmetic does.
DepthwisePairWeights ArrangeDepthwisePairWeights(const ConvParams& params,
                                                 const uint8_t* filter,
                                                 const int32_t* bias,
                                                 int lanes);

// The weights of a 3x3 filter ([1, 3, 3, channels]) for sliding rows, in
// the sliding order: filter rows 0 and 1 of each column paired, then row 2
// of each column paired with zero, laid out as ArrangeDepthwisePairWeights
// lays out twelve taps of one row: [block][6][2][lanes]. The bias stays that
// of ArrangeDepthwisePairWeights.
std::vector<int16_t> ArrangeSlidingPairWeights(const ConvParams& params,
                                               const uint8_t* filter,
                                               int lanes);

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_DEPTHWISE_PAIR_WEIGHTS_H_
