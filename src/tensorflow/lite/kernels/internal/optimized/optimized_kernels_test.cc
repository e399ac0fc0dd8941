// The hand-written kernels against the reference loops, called directly
// (the interpreter tests feed them only through whole models): results must
// be equal bit for bit. Skipped on processors without the instructions.
#include <pthreadpool.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx512.h"
#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx512.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_rows.h"
#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm.h"
#include "tensorflow/lite/kernels/internal/reference/conv.h"

namespace tflite {
namespace {

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = rng() & 0xff;
  return v;
}

std::vector<int32_t> RandomBias(int n, std::mt19937& rng) {
  std::vector<int32_t> v(n);
  for (auto& b : v) b = static_cast<int32_t>(rng() % 40001) - 20000;
  return v;
}

// The instruction sets a kernel may be prepared for, the processor's best
// first; HidingFor hides what each lacks while it lives.
enum class Path { kAvx512, kAvxVnni, kAvx2 };

const char* PathName(Path path) {
  return path == Path::kAvx512    ? "AVX-512"
         : path == Path::kAvxVnni ? "AVX2 with AVX-VNNI"
                                  : "plain AVX2";
}

// The paths this processor can run.
std::vector<Path> AvailablePaths() {
  std::vector<Path> paths;
  if (optimized_ops::HasAvx512Vnni()) paths.push_back(Path::kAvx512);
  if (optimized_ops::HasAvxVnni()) paths.push_back(Path::kAvxVnni);
  if (optimized_ops::HasAvx2()) paths.push_back(Path::kAvx2);
  return paths;
}

// The 256-bit paths this processor can run.
std::vector<Path> Paths256() {
  std::vector<Path> paths = AvailablePaths();
  paths.erase(std::remove(paths.begin(), paths.end(), Path::kAvx512),
              paths.end());
  return paths;
}

class HidingFor {
 public:
  explicit HidingFor(Path path) {
    optimized_ops::HideAvx512ForTesting(path != Path::kAvx512);
    optimized_ops::HideAvxVnniForTesting(path == Path::kAvx2);
  }
  ~HidingFor() {
    optimized_ops::HideAvx512ForTesting(false);
    optimized_ops::HideAvxVnniForTesting(false);
  }
};

// A pool of three threads, destroyed with the returned handle.
std::unique_ptr<pthreadpool, void (*)(pthreadpool_t)> ThreePool() {
  return {pthreadpool_create(3), pthreadpool_destroy};
}

struct GemmCase {
  int m, k, n;
  int a_stride;  // >= k; the bytes past k are random
  int a_zp, w_zp, out_zp;
  float scale;
  int act_min, act_max;
};

TEST(QuantizedGemmTest, MatchesReferencePointwiseConv) {
  if (!optimized_ops::QuantizedGemm::Available()) {
    GTEST_SKIP() << "no AVX2";
  }
  const GemmCase cases[] = {
      {1, 4, 1, 4, 0, 0, 0, 0.01f, 0, 255},
      {9, 8, 16, 8, 128, 127, 0, 0.004f, 0, 255},  // one block, folded
      {9, 8, 16, 8, 128, 0, 10, 0.004f, 10, 255},  // one block, w_zp 0
      {33, 9, 8, 12, 128, 140, 0, 0.01f, 0, 255},  // patches, k % 4 != 0
      {7, 18, 5, 20, 3, 250, 200, 0.02f, 0, 255},
      {17, 64, 40, 64, 255, 1, 128, 0.0005f, 100, 160},  // 2 + 1 blocks
      {10, 132, 33, 136, 17, 255, 5, 0.0001f, 0, 255},
      {16, 256, 300, 256, 128, 133, 142, 0.00003f, 0, 255},
      {203, 32, 24, 32, 128, 120, 0, 0.0008f, 0, 255},  // many row ranges
      {13, 10, 32, 12, 7, 200, 9, 0.01f, 0, 255},       // two blocks, folded
      {5, 12, 17, 16, 90, 128, 255, 3.5f, 0, 255},      // saturating
      {4, 256, 32, 256, 0, 0, 0, 1000.0f, 0, 255},      // products past int32
      {4, 256, 32, 256, 255, 0, 0, 1000.0f, 0, 255},    // ... below int32
      {11, 256, 9, 260, 128, 105, 0, 0.0002f, 0, 255},  // one long block
      {6, 72, 24, 72, 0, 255, 0, 0.00001f, 0, 255},     // 8-column blocks
      {9, 40, 4, 40, 255, 0, 255, 0.0003f, 0, 255},     // a part block
  };
  for (const Path path : AvailablePaths()) {
    SCOPED_TRACE(PathName(path));
    std::mt19937 rng(7);
    for (const GemmCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "m " << c.m << " k " << c.k << " n "
                                      << c.n << " w_zp " << c.w_zp);
      ConvParams p;
      p.batches = 1;
      p.input_height = 1;
      p.input_width = c.m;
      p.input_channels = c.k;
      p.output_height = 1;
      p.output_width = c.m;
      p.output_channels = c.n;
      p.filter_height = p.filter_width = 1;
      p.input_zero_point = c.a_zp;
      p.filter_zero_point = c.w_zp;
      p.output_zero_point = c.out_zp;
      p.requantization_scale = c.scale;
      p.quantized_activation_min = c.act_min;
      p.quantized_activation_max = c.act_max;
      const std::vector<uint8_t> strided =
          RandomBytes(static_cast<size_t>(c.m) * c.a_stride + 4, rng);
      std::vector<uint8_t> dense(static_cast<size_t>(c.m) * c.k);
      for (int i = 0; i < c.m; ++i) {
        std::copy_n(strided.begin() + i * c.a_stride, c.k,
                    dense.begin() + i * c.k);
      }
      const std::vector<uint8_t> filter =
          RandomBytes(static_cast<size_t>(c.n) * c.k, rng);
      const std::vector<int32_t> bias = RandomBias(c.n, rng);
      std::vector<uint8_t> want(static_cast<size_t>(c.m) * c.n);
      reference_ops::Conv(p, dense.data(), filter.data(), bias.data(),
                          want.data());
      optimized_ops::QuantizedGemm gemm;
      {
        const HidingFor hiding(path);
        gemm.Prepare(p, c.k, c.n, filter.data(), bias.data());
      }
      std::vector<uint8_t> got(want.size() + 16, 0xAB);
      gemm.Run(strided.data(), c.a_stride, c.m, got.data());
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + want.size()),
                want);
      // Nothing written past the output.
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + want.size(), got.end()),
                std::vector<uint8_t>(16, 0xAB));
      std::vector<uint8_t> threaded(want.size());
      gemm.Run(strided.data(), c.a_stride, c.m, threaded.data(),
               ThreePool().get());
      EXPECT_EQ(threaded, want) << "three threads";
    }
  }
}

struct DepthwiseCase {
  int h, w, c, kh, kw, stride_h, stride_w, dilation_h, dilation_w;
  int pad_top, pad_left, pad_bottom, pad_right;
};

// Two batches of the case's geometry, from `in_c` to `out_c` channels.
ConvParams TwoBatches(const DepthwiseCase& c, int in_c, int out_c) {
  ConvParams p;
  p.batches = 2;
  p.input_height = c.h;
  p.input_width = c.w;
  p.input_channels = in_c;
  p.output_channels = out_c;
  p.filter_height = c.kh;
  p.filter_width = c.kw;
  p.stride_height = c.stride_h;
  p.stride_width = c.stride_w;
  p.dilation_height = c.dilation_h;
  p.dilation_width = c.dilation_w;
  p.padding_top = c.pad_top;
  p.padding_left = c.pad_left;
  p.padding_bottom = c.pad_bottom;
  p.padding_right = c.pad_right;
  p.output_height =
      (c.h + c.pad_top + c.pad_bottom - (c.kh - 1) * c.dilation_h - 1) /
          c.stride_h +
      1;
  p.output_width =
      (c.w + c.pad_left + c.pad_right - (c.kw - 1) * c.dilation_w - 1) /
          c.stride_w +
      1;
  return p;
}

// Runs `Kernel` on every case (two batches, then again on the prepared
// buffers, alone and on three threads) against the reference loops,
// prepared on each of `paths`.
template <typename Kernel>
void ExpectDepthwiseMatchesReference(const std::vector<DepthwiseCase>& cases,
                                     const std::vector<Path>& paths) {
  for (const Path path : paths) {
  SCOPED_TRACE(PathName(path));
  std::mt19937 rng(11);
  for (const DepthwiseCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.h << "x" << c.w << "x" << c.c << " k " << c.kh << "x"
                 << c.kw << " s " << c.stride_h << "," << c.stride_w << " d "
                 << c.dilation_h << "," << c.dilation_w << " pad " << c.pad_top
                 << "," << c.pad_left << "," << c.pad_bottom << ","
                 << c.pad_right);
    ConvParams p = TwoBatches(c, c.c, c.c);
    p.input_zero_point = 131;
    p.filter_zero_point = 118;
    p.output_zero_point = 3;
    p.requantization_scale = 0.002f;
    p.quantized_activation_min = 3;
    p.quantized_activation_max = 230;
    ASSERT_TRUE(Kernel::Supports(p));
    const std::vector<uint8_t> input =
        RandomBytes(static_cast<size_t>(p.batches) * c.h * c.w * c.c + 16, rng);
    const std::vector<uint8_t> filter =
        RandomBytes(static_cast<size_t>(c.kh) * c.kw * c.c, rng);
    const std::vector<int32_t> bias = RandomBias(c.c, rng);
    std::vector<uint8_t> want(static_cast<size_t>(p.batches) * p.output_height *
                              p.output_width * c.c);
    reference_ops::DepthwiseConv(p, input.data(), filter.data(), bias.data(),
                                 want.data());
    Kernel kernel;
    {
      const HidingFor hiding(path);
      kernel.Prepare(p, filter.data(), bias.data());
    }
    std::vector<uint8_t> got(want.size());
    auto pool = ThreePool();
    for (pthreadpool_t threads : {pthreadpool_t{nullptr}, pool.get()}) {
      for (int run = 0; run < 2; ++run) {
        std::fill(got.begin(), got.end(), 0);
        kernel.Run(p, input.data(), got.data(), threads);
        EXPECT_EQ(got, want) << "run " << run << (threads ? " threaded" : "");
      }
    }
  }
  }
}

TEST(DepthwiseConvAvx2Test, MatchesReference) {
  if (!optimized_ops::DepthwiseConvAvx2::Available()) {
    GTEST_SKIP() << "no AVX2";
  }
  ExpectDepthwiseMatchesReference<optimized_ops::DepthwiseConvAvx2>({
      {7, 9, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
      {7, 9, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},   // odd output width
      {6, 6, 16, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1},  // padding after only
      {5, 11, 32, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0},
      {9, 8, 48, 3, 3, 1, 3, 2, 1, 2, 1, 2, 1},
      {4, 5, 16, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
      {8, 8, 8, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
      // Rows wide enough for four groups at a time, then the rest.
      {3, 37, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
      {3, 41, 8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1},
      {2, 19, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
      // 3x3 at width stride 1 or 2: a sliding window over the columns.
      {6, 12, 32, 3, 3, 2, 1, 3, 1, 3, 1, 3, 1},  // row stride and dilation
      {5, 4, 16, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0},   // unpadded
      {4, 7, 48, 3, 3, 1, 1, 1, 1, 0, 2, 2, 0},   // uneven padding
      {5, 13, 16, 3, 3, 1, 2, 1, 1, 0, 0, 0, 0},  // stride 2, unpadded
      {6, 10, 32, 3, 3, 2, 2, 1, 1, 1, 2, 1, 1},
  }, Paths256());
}

TEST(DepthwiseConvAvx512Test, MatchesReference) {
  if (!optimized_ops::DepthwiseConvAvx512::Available()) {
    GTEST_SKIP() << "no AVX-512 VNNI";
  }
  ExpectDepthwiseMatchesReference<optimized_ops::DepthwiseConvAvx512>({
      {7, 9, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
      {7, 9, 64, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},
      {6, 6, 32, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1},   // padding after only
      {5, 11, 96, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0},  // even taps, no padding
      {9, 8, 32, 3, 3, 1, 3, 2, 1, 2, 1, 2, 1},   // dilated, uneven padding
      {4, 5, 64, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},   // one tap
      {8, 8, 32, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
      {3, 2, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},  // no interior column
      {4, 3, 32, 3, 3, 1, 1, 2, 2, 3, 3, 3, 3},  // taps in padding only
      {2, 9, 32, 8, 8, 1, 1, 1, 1, 4, 4, 3, 3},  // all 64 taps
      // 3x3 at width stride 1 or 2: a sliding window over the columns.
      {6, 12, 64, 3, 3, 2, 1, 3, 1, 3, 1, 3, 1},  // row stride and dilation
      {5, 4, 32, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0},   // unpadded
      {4, 7, 96, 3, 3, 1, 1, 1, 1, 0, 2, 2, 0},   // uneven padding
      {5, 13, 32, 3, 3, 1, 2, 1, 1, 0, 0, 0, 0},  // stride 2, unpadded
      {6, 10, 64, 3, 3, 2, 2, 1, 1, 1, 2, 1, 1},
      // 8 or 16 channels: several pixels per vector, partial last groups.
      {7, 11, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
      {6, 10, 8, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1},
      {5, 7, 16, 3, 3, 1, 1, 1, 2, 1, 2, 1, 2},
      {4, 3, 8, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
      {3, 13, 16, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0},
      // ... at width stride 2: pixels picked out of a wider load.
      {7, 11, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1},  // odd width: a lone pixel
      {6, 12, 16, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1},
      {5, 17, 8, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1},  // groups of four pixels
      {5, 9, 8, 3, 3, 2, 2, 1, 2, 1, 2, 1, 2},
      {4, 10, 16, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0},  // even taps, unpadded
      // Rows wide enough for four groups at a time, then the rest.
      {3, 37, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},
      {3, 41, 16, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1},
      {3, 21, 32, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2},
  }, {Path::kAvx512});
}

struct OneChannelCase {
  DepthwiseCase shape;  // c: the output channels
  int filter_zero_point;
};

// Two batches of the case's geometry from one input channel.
ConvParams OneChannelParams(const OneChannelCase& one) {
  ConvParams p = TwoBatches(one.shape, 1, one.shape.c);
  p.input_zero_point = 128;
  p.filter_zero_point = one.filter_zero_point;
  p.output_zero_point = 7;
  p.requantization_scale = 0.003f;
  p.quantized_activation_min = 7;
  p.quantized_activation_max = 250;
  return p;
}

// Runs `Kernel` on the case (two batches, alone and on three threads)
// against the reference loops, prepared on each of `paths`.
template <typename Kernel>
void ExpectOneChannelMatchesReference(const OneChannelCase& one,
                                      const std::vector<Path>& paths) {
  const DepthwiseCase& c = one.shape;
  SCOPED_TRACE(testing::Message()
               << c.h << "x" << c.w << " -> " << c.c << " k " << c.kh << "x"
               << c.kw << " s " << c.stride_h << "," << c.stride_w << " d "
               << c.dilation_h << "," << c.dilation_w << " w_zp "
               << one.filter_zero_point);
  const ConvParams p = OneChannelParams(one);
  for (const Path path : paths) {
    SCOPED_TRACE(PathName(path));
    std::mt19937 rng(5);
    // Exactly the input: nothing past its end may be read.
    const std::vector<uint8_t> input =
        RandomBytes(static_cast<size_t>(p.batches) * c.h * c.w, rng);
    const std::vector<uint8_t> filter =
        RandomBytes(static_cast<size_t>(c.c) * c.kh * c.kw, rng);
    const std::vector<int32_t> bias = RandomBias(c.c, rng);
    std::vector<uint8_t> want(static_cast<size_t>(p.batches) * p.output_height *
                              p.output_width * c.c);
    reference_ops::Conv(p, input.data(), filter.data(), bias.data(),
                        want.data());
    Kernel kernel;
    {
      const HidingFor hiding(path);
      kernel.Prepare(p, filter.data(), bias.data());
    }
    std::vector<uint8_t> got(want.size() + 16, 0xAB);
    auto pool = ThreePool();
    for (pthreadpool_t threads : {pthreadpool_t{nullptr}, pool.get()}) {
      kernel.Run(p, input.data(), got.data(), threads);
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + want.size()),
                want)
          << (threads ? "threaded" : "");
    }
    // Nothing written past the output.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + want.size(), got.end()),
              std::vector<uint8_t>(16, 0xAB));
  }
}

// Every case runs on each one-channel kernel that supports its shape, and
// each kernel supports at least one of the two.
TEST(ConvOneChannelTest, MatchesReference) {
  const OneChannelCase cases[] = {
      {{9, 13, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 118},   // a gray first layer
      {{9, 13, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 118},
      {{10, 14, 8, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1}, 140},  // padding after only
      {{10, 14, 16, 3, 3, 2, 2, 1, 1, 0, 0, 1, 1}, 140},
      {{7, 21, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 1},     // eight pixels a pair
      {{7, 21, 32, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 1},    // two blocks of 16
      {{6, 40, 1, 2, 2, 1, 2, 1, 1, 0, 0, 0, 0}, 200},   // 32 pixels a pair
      {{6, 40, 16, 2, 2, 1, 2, 1, 1, 0, 0, 0, 0}, 200},
      {{5, 30, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 120},
      {{5, 9, 2, 4, 4, 1, 1, 1, 1, 2, 2, 1, 1}, 255},    // four taps a row
      {{5, 9, 16, 4, 4, 1, 1, 1, 1, 2, 2, 1, 1}, 255},
      {{8, 11, 16, 3, 3, 2, 2, 2, 1, 2, 1, 2, 1}, 128},  // dilated rows
      {{6, 8, 64, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 90},    // two blocks of 32
      {{5, 12, 8, 3, 2, 1, 1, 1, 3, 1, 3, 1, 3}, 0},     // zero point 0
      {{5, 12, 48, 3, 1, 1, 1, 1, 1, 1, 0, 1, 0}, 0},
      {{3, 2, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 64},  // no interior vector
      {{3, 2, 16, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 64},
      {{4, 6, 8, 5, 1, 1, 1, 1, 1, 2, 0, 2, 0}, 100},  // one column
      {{4, 6, 16, 5, 1, 1, 3, 1, 1, 2, 0, 2, 0}, 100},
      // Rows wide enough for four pairs or pixels at a time, then the rest.
      {{3, 140, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0}, 200},
      {{3, 40, 16, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0}, 200},
      {{4, 75, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 128},
      {{4, 75, 16, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}, 0},
  };
  const bool avx512 = optimized_ops::ConvOneChannelAvx512::Available();
  const bool avx2 = optimized_ops::ConvOneChannelAvx2::Available();
  if (!avx512 && !avx2) GTEST_SKIP() << "no AVX2";
  for (const OneChannelCase& c : cases) {
    const ConvParams p = OneChannelParams(c);
    const bool on512 = optimized_ops::ConvOneChannelAvx512::Supports(p);
    const bool on256 = optimized_ops::ConvOneChannelAvx2::Supports(p);
    EXPECT_TRUE(on512 || on256) << c.shape.c << " channels";
    if (on512 && avx512) {
      ExpectOneChannelMatchesReference<optimized_ops::ConvOneChannelAvx512>(
          c, {Path::kAvx512});
    }
    if (on256 && avx2) {
      ExpectOneChannelMatchesReference<optimized_ops::ConvOneChannelAvx2>(
          c, Paths256());
    }
  }
}

TEST(ConvOneChannelAvx512Test, SupportsOnlyOneChannelAndShortRows) {
  ConvParams p;
  p.input_channels = 1;
  p.output_channels = 8;
  p.filter_height = p.filter_width = 3;
  p.stride_width = 2;
  EXPECT_TRUE(optimized_ops::ConvOneChannelAvx512::Supports(p));
  struct Case {
    int in_c, out_c, kw, stride_w;
  };
  for (const Case& c : {Case{2, 8, 3, 2}, Case{1, 12, 3, 2}, Case{1, 48, 3, 2},
                        Case{1, 8, 5, 1}, Case{1, 1, 3, 3}}) {
    ConvParams q = p;
    q.input_channels = c.in_c;
    q.output_channels = c.out_c;
    q.filter_width = c.kw;
    q.stride_width = c.stride_w;
    EXPECT_FALSE(optimized_ops::ConvOneChannelAvx512::Supports(q))
        << c.in_c << " " << c.out_c << " " << c.kw << " " << c.stride_w;
  }
}

// Depthwise 3x3 SAME over `h` x `w` x `c` with the given dilations and the
// padding they need.
ConvParams HugeDilation(int h, int w, int c, int dilation_h, int dilation_w) {
  ConvParams p;
  p.batches = 1;
  p.input_height = p.output_height = h;
  p.input_width = p.output_width = w;
  p.input_channels = p.output_channels = c;
  p.filter_height = p.filter_width = 3;
  p.dilation_height = dilation_h;
  p.dilation_width = dilation_w;
  p.padding_top = p.padding_bottom = dilation_h;
  p.padding_left = p.padding_right = dilation_w;
  return p;
}

TEST(DepthwiseKernelsTest, RefuseShapesWhoseScratchIsTooLarge) {
  struct Case {
    ConvParams params;
    bool rows, avx2;
  };
  const Case cases[] = {
      {HugeDilation(4, 9, 24, 1, 1), true, false},
      {HugeDilation(4, 9, 16, 1, 1), true, true},
      {HugeDilation(4, 9, 24, 1, 89478481), false, false},
      {HugeDilation(4, 9, 8, 50331648, 50331648), false, false},
      {HugeDilation(4, 9, 16, 50331648, 1), true, false},
      {HugeDilation(4, 9, 32, 1, 1 << 29), false, false},
  };
  for (const Case& c : cases) {
    const ConvParams& p = c.params;
    SCOPED_TRACE(testing::Message()
                 << p.input_channels << " channels, dilation "
                 << p.dilation_height << "," << p.dilation_width);
    EXPECT_EQ(optimized_ops::DepthwiseConvRows::Supports(p), c.rows);
    EXPECT_EQ(optimized_ops::DepthwiseConvAvx2::Supports(p), c.avx2);
    const int64_t padded_row =
        (int64_t{p.padding_left} + p.input_width + p.padding_right) *
        p.input_channels;
    EXPECT_GE(optimized_ops::DepthwiseConvRows::ScratchBytes(p),
              3 * padded_row * 2);
  }
}

}  // namespace
}  // namespace tflite
