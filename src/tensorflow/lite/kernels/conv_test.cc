// The XNNPACK-backed convolutions against the reference loops, and the
// reference loops against hand-computed values.
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/kernels/register_ref.h"
#include "tensorflow/lite/model.h"
#include "tensorflow/lite/testing/collecting_reporter.h"
#include "tensorflow/lite/testing/single_op_model.h"

namespace tflite {
namespace {

using ::testing::HasSubstr;
using testing::BuildSingleOpModel;
using testing::CollectingReporter;
using testing::RandomConvSpec;
using testing::SingleOpModelSpec;

// Runs `spec` on `resolver` with deterministic input bytes; returns the
// output bytes (empty on failure).
std::string RunModel(const SingleOpModelSpec& spec, const OpResolver& resolver,
                uint32_t seed, int threads = 1) {
  const std::string bytes = BuildSingleOpModel(spec);
  auto model = FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
  if (model == nullptr) return "";
  std::unique_ptr<Interpreter> interpreter;
  if (InterpreterBuilder(*model, resolver)(&interpreter, threads) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    return "";
  }
  TfLiteTensor* in = interpreter->input_tensor(0);
  std::mt19937 rng(seed);
  if (in->type == kTfLiteFloat32) {
    std::uniform_real_distribution<float> real(-2, 2);
    for (size_t i = 0; i < in->bytes / 4; ++i) in->data.f[i] = real(rng);
  } else {
    for (size_t i = 0; i < in->bytes; ++i) in->data.uint8[i] = rng() & 0xff;
  }
  if (interpreter->Invoke() != kTfLiteOk) return "";
  const TfLiteTensor* out = interpreter->output_tensor(0);
  return std::string(out->data.raw, out->bytes);
}

struct ConvCase {
  BuiltinOperator op;
  int h, w, in_c, out_c, kh, kw;
  int stride_h, stride_w, dilation_h, dilation_w;
  Padding padding;
  ActivationFunctionType activation;
};

std::string Describe(const ConvCase& c, TensorType type) {
  char buf[200];
  snprintf(buf, sizeof(buf),
           "%s %s in %dx%dx%d out_c %d k %dx%d s %d,%d d %d,%d %s act %d",
           EnumNameBuiltinOperator(c.op), EnumNameTensorType(type), c.h, c.w,
           c.in_c, c.out_c, c.kh, c.kw, c.stride_h, c.stride_w, c.dilation_h,
           c.dilation_w, EnumNamePadding(c.padding),
           static_cast<int>(c.activation));
  return buf;
}

SingleOpModelSpec Spec(const ConvCase& c, TensorType type, uint32_t seed) {
  SingleOpModelSpec s = RandomConvSpec(c.op, type, c.h, c.w, c.in_c, c.out_c,
                                       c.kh, c.kw, seed);
  s.stride_h = c.stride_h;
  s.stride_w = c.stride_w;
  s.dilation_h = c.dilation_h;
  s.dilation_w = c.dilation_w;
  s.padding = c.padding;
  s.activation = c.activation;
  s.output.shape = {1, 1, 1, c.out_c};  // recomputed by the kernel
  return s;
}

constexpr BuiltinOperator kConv = BuiltinOperator_CONV_2D;
constexpr BuiltinOperator kDw = BuiltinOperator_DEPTHWISE_CONV_2D;
constexpr Padding kSame = Padding_SAME;
constexpr Padding kValid = Padding_VALID;
constexpr ActivationFunctionType kNone = ActivationFunctionType_NONE;
constexpr ActivationFunctionType kRelu = ActivationFunctionType_RELU;
constexpr ActivationFunctionType kRelu6 = ActivationFunctionType_RELU6;
constexpr ActivationFunctionType kReluN1 = ActivationFunctionType_RELU_N1_TO_1;

const ConvCase kConvCases[] = {
    {kConv, 12, 17, 3, 8, 3, 3, 1, 1, 1, 1, kSame, kNone},
    {kConv, 12, 17, 3, 8, 3, 3, 2, 2, 1, 1, kSame, kRelu6},
    {kConv, 13, 16, 5, 7, 3, 3, 2, 1, 1, 1, kValid, kRelu},
    {kConv, 10, 10, 16, 24, 1, 1, 1, 1, 1, 1, kValid, kRelu6},
    {kConv, 15, 14, 4, 6, 3, 2, 1, 1, 2, 3, kSame, kReluN1},
    {kConv, 9, 9, 2, 3, 5, 5, 3, 3, 1, 1, kValid, kNone},
    {kConv, 1, 2, 256, 300, 1, 1, 1, 1, 1, 1, kSame, kNone},
    // Few input channels: gathered patches with short filter rows.
    {kConv, 15, 21, 1, 8, 3, 3, 2, 2, 1, 1, kSame, kRelu6},
    {kConv, 10, 11, 2, 4, 3, 3, 1, 1, 1, 1, kValid, kNone},
    {kConv, 9, 12, 1, 5, 2, 2, 1, 2, 1, 1, kSame, kRelu},
    {kConv, 9, 12, 1, 3, 5, 1, 2, 1, 1, 1, kSame, kNone},
    {kConv, 11, 12, 3, 4, 3, 3, 1, 1, 2, 2, kSame, kNone},
    {kDw, 12, 17, 8, 8, 3, 3, 1, 1, 1, 1, kSame, kRelu6},
    {kDw, 12, 17, 8, 8, 3, 3, 2, 2, 1, 1, kValid, kRelu6},
    {kDw, 11, 13, 4, 12, 3, 3, 1, 2, 1, 1, kSame, kNone},
    {kDw, 16, 16, 6, 6, 3, 3, 1, 1, 2, 2, kSame, kRelu},
    {kDw, 9, 10, 5, 5, 5, 5, 2, 2, 1, 1, kSame, kReluN1},
    {kDw, 10, 17, 6, 6, 3, 3, 1, 3, 1, 2, kSame, kRelu6},
    {kDw, 10, 21, 4, 4, 3, 3, 1, 5, 1, 1, kValid, kNone},
    // Row kernel: width stride 1, up to 32 channels, any height stride.
    {kDw, 9, 13, 32, 32, 3, 3, 2, 1, 1, 1, kSame, kRelu6},
    {kDw, 7, 15, 3, 3, 1, 7, 1, 1, 1, 2, kSame, kNone},
    {kDw, 9, 9, 2, 2, 4, 4, 1, 1, 2, 1, kValid, kRelu},
    {kDw, 8, 8, 33, 33, 3, 3, 1, 1, 1, 1, kValid, kRelu},
    // AVX2 depthwise kernel: 16-channel blocks, or pixel pairs of 8
    // channels (odd widths end on a single pixel); even and odd tap counts.
    {kDw, 7, 9, 16, 16, 3, 3, 2, 2, 1, 1, kSame, kRelu6},
    {kDw, 6, 11, 48, 48, 3, 3, 1, 1, 1, 1, kSame, kNone},
    {kDw, 9, 13, 8, 8, 3, 3, 2, 2, 1, 1, kSame, kRelu},
    {kDw, 8, 7, 8, 8, 2, 2, 1, 1, 1, 1, kValid, kNone},
    {kDw, 10, 12, 16, 16, 3, 3, 1, 2, 2, 2, kSame, kReluN1},
    {kDw, 5, 6, 32, 32, 1, 1, 1, 1, 1, 1, kValid, kRelu6},
    // Matrix-product kernel: 1x1 with row counts off the 8-row tile and
    // column counts off the 16- and 32-column blocks.
    {kConv, 3, 5, 8, 16, 1, 1, 1, 1, 1, 1, kValid, kRelu6},
    {kConv, 7, 3, 4, 40, 1, 1, 1, 1, 1, 1, kSame, kNone},
    {kConv, 2, 9, 132, 9, 1, 1, 1, 1, 1, 1, kValid, kRelu},
    {kConv, 5, 5, 64, 33, 1, 1, 1, 1, 1, 1, kValid, kReluN1},
    // Patches of many channels for the matrix product, as in a detector's
    // extra layers.
    {kConv, 5, 9, 64, 40, 3, 3, 2, 2, 1, 1, kSame, kRelu6},
};

// Runs each uint8 spec on the fast kernels (alone and on `threads` threads
// when more than one) and on the reference loops with the same data: the
// outputs must be equal.
void ExpectUint8MatchesReference(
    const std::vector<std::pair<SingleOpModelSpec, std::string>>& specs,
    uint32_t seed, int threads = 1) {
  ops::builtin::BuiltinOpResolver fast;
  ops::builtin::BuiltinRefOpResolver ref;
  for (const auto& [spec, description] : specs) {
    ++seed;
    const std::string want = RunModel(spec, ref, seed);
    ASSERT_FALSE(want.empty()) << description;
    EXPECT_EQ(RunModel(spec, fast, seed), want) << description;
    if (threads > 1) {
      EXPECT_EQ(RunModel(spec, fast, seed, threads), want) << description;
    }
  }
}

// Specs with random data for `cases`, seeded from `seed` on.
std::vector<std::pair<SingleOpModelSpec, std::string>> Uint8Specs(
    const std::vector<ConvCase>& cases, uint32_t seed) {
  std::vector<std::pair<SingleOpModelSpec, std::string>> specs;
  for (const ConvCase& c : cases) {
    specs.emplace_back(Spec(c, TensorType_UINT8, ++seed),
                       Describe(c, TensorType_UINT8));
  }
  return specs;
}

TEST(ConvTest, XnnpackMatchesReferenceBitExactForUint8) {
  ExpectUint8MatchesReference(
      Uint8Specs(std::vector<ConvCase>(std::begin(kConvCases),
                                       std::end(kConvCases)),
                 1),
      1, /*threads=*/3);
}

TEST(ConvTest, XnnpackMatchesReferenceForFloat) {
  ops::builtin::BuiltinOpResolver fast;
  ops::builtin::BuiltinRefOpResolver ref;
  uint32_t seed = 100;
  for (const ConvCase& c : kConvCases) {
    const SingleOpModelSpec spec = Spec(c, TensorType_FLOAT32, ++seed);
    const std::string want = RunModel(spec, ref, seed);
    const std::string got = RunModel(spec, fast, seed);
    ASSERT_FALSE(want.empty()) << Describe(c, TensorType_FLOAT32);
    ASSERT_EQ(got.size(), want.size()) << Describe(c, TensorType_FLOAT32);
    const auto* a = reinterpret_cast<const float*>(got.data());
    const auto* b = reinterpret_cast<const float*>(want.data());
    for (size_t i = 0; i < want.size() / 4; ++i) {
      ASSERT_NEAR(a[i], b[i], 1e-4f * (1 + std::fabs(b[i])))
          << Describe(c, TensorType_FLOAT32) << " at " << i;
    }
  }
}

// Dilations far beyond the input: every tap but the centre reads padding.
// The fast kernels must neither overflow their buffer sizes nor allocate
// scratch in proportion to the padding.
TEST(ConvTest, HugeDilationsMatchReference) {
  const std::vector<ConvCase> cases = {
      {kDw, 4, 9, 24, 24, 3, 3, 1, 1, 1, 89478481, kSame, kNone},
      {kDw, 4, 9, 8, 8, 3, 3, 1, 1, 50331648, 50331648, kSame, kRelu6},
      {kDw, 3, 5, 16, 16, 3, 3, 1, 1, 1, 50331648, kSame, kNone},
      {kDw, 5, 4, 2, 2, 3, 3, 1, 1, 50331648, 3, kSame, kNone},
      {kConv, 4, 6, 3, 4, 3, 3, 1, 1, 89478481, 89478481, kSame, kNone},
      {kConv, 4, 6, 8, 4, 3, 3, 1, 1, 1, 89478481, kSame, kRelu},
  };
  ExpectUint8MatchesReference(Uint8Specs(cases, 500), 500);
}

// A stride or dilation longer than the padded input and the filter's reach
// together is refused when tensors are allocated, by the fast and the
// reference kernels alike; steps up to that length still run.
TEST(ConvTest, StepsBeyondTheInputAndFilterAreRefused) {
  ops::builtin::BuiltinOpResolver fast;
  ops::builtin::BuiltinRefOpResolver ref;
  // The refusal of a `step` ("Stride" or "Dilation") of `length` along
  // `axis` over a padded input of `input` and a filter reach of `reach`.
  const auto TooLong = [](const char* step, int length, const char* axis,
                          int input, int reach) {
    return std::string(step) + " " + std::to_string(length) + " along the " +
           axis + " is longer than the padded input (" +
           std::to_string(input) + ") and the filter's reach (" +
           std::to_string(reach) + ") together.";
  };
  struct Case {
    ConvCase conv;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {{kConv, 13, 10, 3, 5, 3, 2, 1, 805306368, 1, 1, kValid, kNone},
       TooLong("Stride", 805306368, "width", 10, 2)},
      {{kConv, 9, 11, 3, 8, 3, 3, 67108864, 1, 1, 1, kSame, kNone},
       TooLong("Stride", 67108864, "height", 9, 3)},
      {{kConv, 1, 1, 4, 4, 1, 1, 3, 1, 1, 1, kSame, kNone},
       TooLong("Stride", 3, "height", 1, 1)},
      {{kDw, 6, 6, 4, 4, 1, 1, 1, 1, 1, 8, kSame, kNone},
       TooLong("Dilation", 8, "width", 6, 1)},
      // A stride-2 projection of a one-pixel map.
      {{kConv, 1, 1, 4, 4, 1, 1, 2, 2, 1, 1, kSame, kNone}, ""},
      {{kConv, 13, 10, 3, 5, 3, 2, 2, 1, 1, 1, kValid, kRelu}, ""},
      {{kConv, 12, 12, 2, 4, 3, 3, 1, 1, 2, 2, kSame, kReluN1}, ""},
      {{kDw, 5, 5, 8, 8, 3, 3, 5, 5, 1, 1, kSame, kNone}, ""},
      // Dilated taps may all but the centre fall in the padding.
      {{kDw, 4, 9, 8, 8, 3, 3, 1, 1, 1, 89478481, kSame, kNone}, ""},
  };
  for (const Case& c : cases) {
    const std::string description = Describe(c.conv, TensorType_UINT8);
    const std::string bytes =
        BuildSingleOpModel(Spec(c.conv, TensorType_UINT8, 3));
    for (const OpResolver* resolver :
         std::initializer_list<const OpResolver*>{&fast, &ref}) {
      CollectingReporter reporter;
      auto model =
          FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &reporter);
      ASSERT_NE(model, nullptr) << description << reporter.messages;
      std::unique_ptr<Interpreter> interpreter;
      ASSERT_EQ(InterpreterBuilder(*model, *resolver)(&interpreter), kTfLiteOk)
          << description << reporter.messages;
      if (c.refusal.empty()) {
        ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk)
            << description << reporter.messages;
        EXPECT_EQ(interpreter->Invoke(), kTfLiteOk) << description;
      } else {
        EXPECT_EQ(interpreter->AllocateTensors(), kTfLiteError) << description;
        EXPECT_THAT(reporter.messages, HasSubstr(c.refusal)) << description;
      }
    }
  }
}

// Requantisation scales outside what XNNPACK takes (tiny ones make it
// assert) run on the reference loops, with the reference's results.
TEST(ConvTest, ExtremeRequantisationScalesMatchReference) {
  std::vector<std::pair<SingleOpModelSpec, std::string>> specs;
  for (float output_scale : {1e12f, 1e-9f}) {
    for (auto& [spec, description] : Uint8Specs(
             {{kConv, 6, 7, 8, 4, 3, 3, 1, 1, 1, 1, kSame, kNone},
              {kDw, 6, 7, 4, 4, 3, 3, 1, 2, 1, 1, kSame, kNone}},
             600)) {
      spec.output.scale = output_scale;
      specs.emplace_back(spec, description + " output scale " +
                                   std::to_string(output_scale));
    }
  }
  ExpectUint8MatchesReference(specs, 600);
}

// out = (in - 128) * (f - 127) + bias, requantised with scale
// (1/64 * 1/128) / (1/512) = 1/16 around zero point 100.
TEST(ConvTest, ReferenceUint8ArithmeticByHand) {
  SingleOpModelSpec s;
  s.op = kConv;
  s.input = {{1, 1, 1, 1}, 1.0f / 64, 128};
  s.filter = {{1, 1, 1, 1}, 1.0f / 128, 127};
  s.output = {{1, 1, 1, 1}, 1.0f / 512, 100};
  s.bias_scale = 1.0f / 64 / 128;
  struct Case {
    uint8_t in, filter;
    int32_t bias;
    ActivationFunctionType act;
    uint8_t want;
  };
  const Case cases[] = {
      {136, 135, 0, kNone, 104},    // 64 / 16 = 4
      {136, 135, 8, kNone, 104},    // 72 / 16 = 4.5 rounds to even
      {136, 135, 24, kNone, 106},   // 88 / 16 = 5.5 -> 6
      {120, 135, 0, kNone, 96},     // -64 / 16 = -4
      {120, 135, 0, kRelu, 100},    // clamped at the zero point
      {255, 255, 0, kNone, 255},    // saturates
      {0, 255, 0, kNone, 0},        // saturates
      {255, 255, 0, kRelu6, 255},   // 6 / (1/512) + 100 is past 255
  };
  ops::builtin::BuiltinRefOpResolver ref;
  ops::builtin::BuiltinOpResolver fast;
  for (const Case& c : cases) {
    s.activation = c.act;
    s.filter_data = std::string(1, static_cast<char>(c.filter));
    s.bias_data = std::string(reinterpret_cast<const char*>(&c.bias), 4);
    for (const OpResolver* resolver :
         std::initializer_list<const OpResolver*>{&ref, &fast}) {
      const std::string bytes = BuildSingleOpModel(s);
      auto model = FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
      std::unique_ptr<Interpreter> interpreter;
      ASSERT_EQ(InterpreterBuilder(*model, *resolver)(&interpreter), kTfLiteOk);
      ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
      interpreter->typed_input_tensor<uint8_t>(0)[0] = c.in;
      ASSERT_EQ(interpreter->Invoke(), kTfLiteOk);
      EXPECT_EQ(interpreter->typed_output_tensor<uint8_t>(0)[0], c.want)
          << int(c.in) << " " << int(c.filter) << " " << c.bias;
    }
  }
}

}  // namespace
}  // namespace tflite
