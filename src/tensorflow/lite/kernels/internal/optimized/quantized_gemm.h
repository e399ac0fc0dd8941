// uint8 matrix product for 1x1 convolutions and gathered patches, on
// AVX-512 VNNI: out[m][n] = requantize(bias[n] + sum_k (a[m][k] - a_zp) *
// (w[n][k] - w_zp)), with the same integer sums and float requantisation as
// the reference kernel, so results are equal bit for bit.
//
// The dot products run as unsigned x signed bytes: with w - 128 in int8,
// sum a * (w - w_zp) = sum a * (w - 128) + (128 - w_zp) * sum a, and the
// terms that do not depend on a are folded into a per-column constant.
//
// Prepare once per shape (allocates); Run allocates nothing and may run
// concurrently with itself.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pthreadpool.h>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace optimized_ops {

class QuantizedGemm {
 public:
  // Whether this processor runs the kernel (AVX-512 F, BW, VL and VNNI, BMI2).
  static bool Available();

  // Packs `filter` ([n][k] uint8, rows `k` apart) and folds `bias` (may be
  // null). Uses the zero points, requantisation scale and activation range
  // of `params`.
  void Prepare(const ConvParams& params, int k, int n, const uint8_t* filter,
               const int32_t* bias);

  // out[i * n + j] for the `m` rows of `a`, `a_stride` bytes apart. Reads
  // k rounded up to a multiple of 4 bytes per row (the bytes past k may hold
  // anything). Row ranges run on `threadpool` when it has several threads.
  // Requires Available().
  void Run(const uint8_t* a, size_t a_stride, int m, uint8_t* out,
           pthreadpool_t threadpool = nullptr) const;

 private:
  // Rows [begin, end) of Run.
  void RunRows(const uint8_t* a, size_t a_stride, int begin, int end,
               uint8_t* out) const;

  int k_ = 0, n_ = 0;
  int k4_ = 0;  // k in groups of 4
  // Zero points, requantisation scale and activation range.
  ConvParams params_;
  // w - 128 as int8, in blocks of 16 columns: [n / 16][k4][16][4], zero
  // past n and k. Blocks go in pairs of 32 columns in the order of
  // pack_lanes.h; an odd last block holds its 16 columns in order.
  std::vector<int8_t> packed_;
  // bias - a_zp * sum_k w + k * a_zp * w_zp, in the blocks' column order.
  std::vector<int32_t> columns_;
};

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_QUANTIZED_GEMM_H_
