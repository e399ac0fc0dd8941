// uint8 matrix product for 1x1 convolutions and gathered patches, on
// AVX-512 VNNI, AVX2 with AVX-VNNI or plain AVX2 (the best the processor
// has when Prepare runs): out[m][n] = requantize(bias[n] + sum_k (a[m][k] -
// a_zp) * (w[n][k] - w_zp)), with the same integer sums and float
// requantisation as the reference kernel, so results are equal bit for bit.
//
// With VNNI the dot products run as unsigned x signed bytes: with w - 128 in
// int8, sum a * (w - w_zp) = sum a * (w - 128) + (128 - w_zp) * sum a. Plain
// AVX2 multiplies a by w - w_zp in 16 bits (byte products would saturate).
// The terms that do not depend on a are folded into a per-column constant.
//
// Prepare once per shape (allocates); Run allocates nothing and may run
// concurrently with itself.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_H_

#include <pthreadpool.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

class QuantizedGemm {
 public:
  // Whether this processor runs the kernel: AVX2 at least.
  static bool Available();

  // Packs `filter` ([n][k] uint8, rows `k` apart) and folds `bias` (may be
  // null) for the best kernel this processor has now. Uses the zero points,
  // requantisation scale and activation range of `params`.
  void Prepare(const ConvParams& params, int k, int n, const uint8_t* filter,
               const int32_t* bias);

  // out[i * n + j] for the `m` rows of `a`, `a_stride` bytes apart. Reads
  // k rounded up to a multiple of 4 bytes per row (the bytes past k may hold
  // anything). Row ranges run on `threadpool` when it has several threads.
  // Requires Available() when Prepare ran.
  void Run(const uint8_t* a, size_t a_stride, int m, uint8_t* out,
           pthreadpool_t threadpool = nullptr) const;

 private:
  enum class Kernel { kAvx512, kAvxVnni, kAvx2 };

  // Rows [begin, end) of Run, on each kernel (the 256-bit ones in
  // quantized_gemm_avx_vnni.cc and quantized_gemm_avx2.cc).
  void RunRowsAvx512(const uint8_t* a, size_t a_stride, int begin, int end,
                     uint8_t* out) const;
  void RunRowsAvxVnni(const uint8_t* a, size_t a_stride, int begin, int end,
                      uint8_t* out) const;
  void RunRowsAvx2(const uint8_t* a, size_t a_stride, int begin, int end,
                   uint8_t* out) const;

  Kernel kernel_ = Kernel::kAvx2;
  int k_ = 0, n_ = 0;
  int k4_ = 0;         // k in groups of 4
  ConvParams params_;  // zero points, requantisation scale and range
  // Columns per block: 16 for AVX-512, 8 for the 256-bit kernels.
  int lanes_ = 0;
  // With VNNI, w - 128 as int8 in blocks of `lanes_` columns:
  // [n / lanes][k4][lanes][4], zero past n and k. Blocks go in pairs in
  // the order of pack_lanes.h; an odd last block holds its columns in
  // order.
  std::vector<int8_t> packed_;
  // Plain AVX2: w - w_zp as int16 in the same blocks and column order, each
  // group of four split in two pairs: [n / 8][k4][2][8][2].
  std::vector<int16_t> packed16_;
  // bias - a_zp * sum_k w + k * a_zp * w_zp, in the blocks' column order.
  std::vector<int32_t> columns_;
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_H_
