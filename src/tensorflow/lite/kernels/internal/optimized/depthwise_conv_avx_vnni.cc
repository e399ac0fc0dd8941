// DepthwiseConvAvx2's rows for AVX2 with AVX-VNNI: word dot products that
// add into the sums.
#include <immintrin.h>

#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx2.h"

// Defined before the include so the 256-bit row templates below are compiled for AVX2 together
// with AVX-VNNI.
#define TFLITE_TARGET_256 __attribute__((target("avx2,avxvnni")))
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_256.h"

namespace tflite {
namespace optimized_ops {

// A non-empty sliding_weights_ selects the sliding-window rows, which take their padding from
// zero_row_; otherwise each output sums its tap pairs at the prepared offsets_ within a bordered
// image of image_bytes per batch.
void DepthwiseConvAvx2::RunRowsAvxVnni(const ConvParams& p,
                                       const uint8_t* source,
                                       size_t image_bytes, int begin, int end,
                                       uint8_t* output) const {
  if (!sliding_weights_.empty()) {
    DepthwiseSlidingRows16<true>(p, source, zero_row_.data(),
                                 sliding_weights_.data(), bias_.data(), begin,
                                 end, output);
    return;
  }
  DepthwiseRows16<true>(p, source, image_bytes, bordered_width_, pairs_,
                        offsets_.data(), weights_.data(), bias_.data(), begin,
                        end, output);
}

}  // namespace optimized_ops
}  // namespace tflite
