// ConvOneChannelAvx2's rows for AVX2 with AVX-VNNI: byte dot products.
#include <immintrin.h>

#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx2.h"

// Defined before the include so that the shared row code in conv_one_channel_256.h compiles for
// AVX2 with AVX-VNNI in this file.
#define TFLITE_TARGET_256 __attribute__((target("avx2,avxvnni")))
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_256.h"

namespace tflite {
namespace optimized_ops {

void ConvOneChannelAvx2::RunRowsAvxVnni(const ConvParams& p,
                                        const uint8_t* input, int begin,
                                        int end, uint8_t* output) const {
  // folds_ holds one or two 32-byte int8 vectors, so its size over 32 gives the count of
  // zero-point terms; true selects the byte dot-product path.
  OneChannelRows<true>(p, input, weights8_.data(), weights16_.data(),
                       folds_.data(), static_cast<int>(folds_.size() / 32),
                       bias_.data(), zero_row_.data(), begin, end, output);
}

}  // namespace optimized_ops
}  // namespace tflite
