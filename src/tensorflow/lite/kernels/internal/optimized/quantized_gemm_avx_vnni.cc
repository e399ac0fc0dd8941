// QuantizedGemm's kernel for AVX2 with AVX-VNNI: byte dot products on
// 256-bit vectors.
#include <immintrin.h>

#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm.h"

#define TFLITE_TARGET_256 __attribute__((target("avx2,avxvnni")))
#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm_256.h"

namespace tflite {
namespace optimized_ops {

void QuantizedGemm::RunRowsAvxVnni(const uint8_t* a, size_t a_stride, int begin,
                                   int end, uint8_t* out) const {
  RunRows256<true>(params_, k_, n_, k4_, packed_.data(), columns_.data(), a,
                   a_stride, begin, end, out);
}

}  // namespace optimized_ops
}  // namespace tflite
