/*
 * Computes a uint8 depthwise convolution one output row at a time with plain loops that the
 * compiler vectorises. Prepare repeats each filter tap and the bias along a whole output row and
 * sizes the scratch buffers. For each output row, Run widens the input rows it needs (minus the
 * input zero point) into rows_, between padding columns left at zero. It then adds every tap into
 * acc_ as elementwise int16 products and requantises acc_ plus bias_ into the output. Run relies
 * on the zeros and sizes that Prepare leaves, so Prepare must come first with the same params.
 */
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "absl/base/config.h"


namespace tflite {
namespace optimized_ops {
namespace {

// The inner loops below are written for the compiler's vectoriser; each
// instruction-set variant is compiled and the best one picked at load time.
// ThreadSanitizer builds keep the default variant: the load-time chooser
// would run instrumented before the sanitizer has started.
#if defined(ABSL_HAVE_THREAD_SANITIZER)
#define TFLITE_ROW_KERNEL
#else
#define TFLITE_ROW_KERNEL \
  __attribute__((target_clones("avx2", "default")))
#endif

TFLITE_ROW_KERNEL
void AccumulateTap(const int16_t* __restrict in, const int16_t* __restrict tap,
                   int32_t* __restrict acc, int n) {
  // Each output element j takes its own input and weight, so the loop has no dependence between
  // iterations and vectorises directly.
  for (int j = 0; j < n; ++j) acc[j] += int32_t{in[j]} * int32_t{tap[j]};
}

// Three taps of one filter row, `step` elements apart, in one pass.
TFLITE_ROW_KERNEL
void AccumulateThreeTaps(const int16_t* __restrict in, int step,
                         const int16_t* __restrict tap0,
                         const int16_t* __restrict tap1,
                         const int16_t* __restrict tap2,
                         int32_t* __restrict acc, int n) {
  // The same widened row shifted by one and two taps; with step = dilation_width * channels,
  // element j of each shifted pointer is the input that output element j needs for that tap.
  const int16_t* __restrict in1 = in + step;
  const int16_t* __restrict in2 = in + 2 * step;
  for (int j = 0; j < n; ++j) {
    acc[j] += int32_t{in[j]} * int32_t{tap0[j]} +
              int32_t{in1[j]} * int32_t{tap1[j]} +
              int32_t{in2[j]} * int32_t{tap2[j]};
  }
}

// out = clamp(round_half_even(float(acc + bias) * scale) + zero point). The
// rounding adds 1.5 * 2^23, which leaves the rounded value in the low
// mantissa bits for |x| < 2^22; the clamp keeps x within +-255.
TFLITE_ROW_KERNEL
void Requantize(const int32_t* __restrict acc, const int32_t* __restrict bias,
                uint8_t* __restrict out, int n, float scale, float low,
                float high, int32_t zero_point) {
  // kMagicBits is the bit pattern of kMagic. With x = 2.5, shifted is 12582914.5, which rounds to
  // the even 12582914 and gives 2; x = 3.5 gives 4.
  constexpr float kMagic = 12582912.0f;
  constexpr int32_t kMagicBits = 0x4B400000;
  for (int j = 0; j < n; ++j) {
    // 32-bit wrap-around, as hardware accumulators have it.
    const int32_t total = static_cast<int32_t>(static_cast<uint32_t>(acc[j]) +
                                               static_cast<uint32_t>(bias[j]));
    float x = static_cast<float>(total) * scale;
    // low and high are whole numbers, so clamping before the rounding gives the same value as
    // clamping after it.
    x = std::min(std::max(x, low), high);
    const float shifted = x + kMagic;
    int32_t bits;
    std::memcpy(&bits, &shifted, sizeof(bits));
    // Adding the zero point back places the result in [quantized_activation_min,
    // quantized_activation_max].
    out[j] = static_cast<uint8_t>(bits - kMagicBits + zero_point);
  }
}

TFLITE_ROW_KERNEL
void WidenRow(const uint8_t* __restrict in, int16_t* __restrict out, int n,
              int16_t zero_point) {
  // The subtraction is done in int, so an input of 0 with zero point 131 gives -131; every result
  // lies in -255..255 and fits int16.
  for (int j = 0; j < n; ++j) out[j] = static_cast<int16_t>(in[j] - zero_point);
}

}  // namespace

// Width stride 1 is required because Run maps output element j of a row directly onto widened
// input element j plus a tap offset. The tap product is taken in int64 so that it cannot overflow.
bool DepthwiseConvRows::Supports(const ConvParams& p) {
  return p.depth_multiplier == 1 && p.stride_width == 1 &&
         p.input_channels <= 32 &&
         int64_t{p.filter_height} * p.filter_width <= 49 &&
         ScratchBytes(p) <= kMaxKernelScratchBytes;
}

int64_t DepthwiseConvRows::ScratchBytes(const ConvParams& p) {
  const int64_t row = SaturatingProduct({p.output_width, p.input_channels});
  const int64_t padded_row = SaturatingProduct(
      {int64_t{p.padding_left} + p.input_width + p.padding_right,
       p.input_channels});
  const int64_t taps = SaturatingProduct({p.filter_height, p.filter_width});
  // The three buffers are taps_ (taps x row int16), bias_ and acc_ (row int32 each), and rows_.
  // For HugeDilation(4, 9, 24, 1, 1) they take 3888 + 1728 + 1584 = 7200 bytes.
  const int64_t parts[] = {
      SaturatingProduct({taps, row, sizeof(int16_t)}),           // taps_
      SaturatingProduct({row, 2 * sizeof(int32_t)}),             // bias_, acc_
      SaturatingProduct({p.filter_height, padded_row, sizeof(int16_t)})};
  int64_t total = 0;
  for (int64_t part : parts) {
    // On overflow the function returns INT64_MAX, so Supports rejects the shape.
    if (__builtin_add_overflow(total, part, &total)) {
      return std::numeric_limits<int64_t>::max();
    }
  }
  return total;
}

void DepthwiseConvRows::Prepare(const ConvParams& p, const uint8_t* filter,
                                const int32_t* bias) {
  const int c = p.input_channels;
  const int row = p.output_width * c;
  const int taps = p.filter_height * p.filter_width;
  taps_.resize(static_cast<size_t>(taps) * row);
  for (int t = 0; t < taps; ++t) {
    for (int j = 0; j < row; ++j) {
      // Element j holds channel j % c, so the weights line up with an output row in NHWC order:
      // with c = 8, j = 13 is pixel 1, channel 5.
      taps_[static_cast<size_t>(t) * row + j] =
          static_cast<int16_t>(filter[t * c + j % c] - p.filter_zero_point);
    }
  }
  bias_.resize(row);
  for (int j = 0; j < row; ++j) bias_[j] = bias != nullptr ? bias[j % c] : 0;
  row_stride_ = (p.padding_left + p.input_width + p.padding_right) * c;
  // Zero-filled, because Run writes only the interior columns of each row; the padding columns
  // therefore keep the value of the zero point minus itself.
  rows_.assign(static_cast<size_t>(p.filter_height) * row_stride_, 0);
  acc_.resize(row);
}

void DepthwiseConvRows::Run(const ConvParams& p, const uint8_t* input,
                            uint8_t* output) {
  const int c = p.input_channels;
  const int row = p.output_width * c;
  const int in_row = p.input_width * c;
  const int16_t in_zero = static_cast<int16_t>(p.input_zero_point);
  // The bounds are taken relative to the output zero point, because Requantize clamps before it
  // adds that zero point back.
  const float low =
      static_cast<float>(p.quantized_activation_min - p.output_zero_point);
  const float high =
      static_cast<float>(p.quantized_activation_max - p.output_zero_point);
  for (int b = 0; b < p.batches; ++b) {
    const uint8_t* image =
        input + static_cast<size_t>(b) * p.input_height * in_row;
    for (int oy = 0; oy < p.output_height; ++oy) {
      std::fill(acc_.begin(), acc_.end(), 0);
      for (int ky = 0; ky < p.filter_height; ++ky) {
        // With padding_top 1, output row 0 and ky 0 give iy = -1, so that filter row is skipped.
        const int iy =
            oy * p.stride_height - p.padding_top + ky * p.dilation_height;
        // Rows in the padding hold the zero point: they add nothing.
        if (iy < 0 || iy >= p.input_height) continue;
        // The padded columns stay 0 (= zero point - zero point) from Prepare.
        int16_t* widened = rows_.data() + static_cast<size_t>(ky) * row_stride_;
        WidenRow(image + static_cast<size_t>(iy) * in_row,
                 widened + p.padding_left * c, in_row, in_zero);
        const int16_t* taps =
            taps_.data() + static_cast<size_t>(ky) * p.filter_width * row;
        // Padded column x + kx * dilation_width is the input that output pixel x needs. The last
        // tap's read ends exactly at the padded row's end, because output_width = padded width -
        // (kw - 1) * dilation_width.
        const int step = p.dilation_width * c;
        int kx = 0;
        // Taps go in threes, then one at a time; a 5-wide filter runs taps 0 to 2 together, then 3
        // and 4 singly.
        for (; kx + 3 <= p.filter_width; kx += 3) {
          AccumulateThreeTaps(widened + kx * step, step,
                              taps + static_cast<size_t>(kx) * row,
                              taps + static_cast<size_t>(kx + 1) * row,
                              taps + static_cast<size_t>(kx + 2) * row,
                              acc_.data(), row);
        }
        for (; kx < p.filter_width; ++kx) {
          AccumulateTap(widened + kx * step,
                        taps + static_cast<size_t>(kx) * row, acc_.data(),
                        row);
        }
      }
      // This output row starts at (b * output_height + oy) * row, since outputs are dense NHWC.
      Requantize(acc_.data(), bias_.data(),
                 output + (static_cast<size_t>(b) * p.output_height + oy) * row,
                 row, p.requantization_scale, low, high, p.output_zero_point);
    }
  }
}

}  // namespace optimized_ops
}  // namespace tflite
