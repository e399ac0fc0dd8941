// QuantizedGemm's kernel for plain AVX2: word products on 256-bit vectors.
#include <immintrin.h>

#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm.h"

#define TFLITE_TARGET_256 __attribute__((target("avx2")))
#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm_256.h"

namespace tflite {
namespace optimized_ops {

void QuantizedGemm::RunRowsAvx2(const uint8_t* a, size_t a_stride, int begin,
                                int end, uint8_t* out) const {
  RunRows256<false>(params_, k_, n_, k4_, packed16_.data(), columns_.data(), a,
                    a_stride, begin, end, out);
}

}  // namespace optimized_ops
}  // namespace tflite
