/*
 * Tests the PAD kernel end to end. Each test builds a one-operator model, fills the input with 1,
 * 2, 3, ..., runs it through an interpreter and reads the output back as floats. RunPad returns an
 * empty result when building, allocation or invocation fails. The first test checks exact values
 * and the padding element for uint8, float32 and int32 on both resolvers. The second compares the
 * XNNPACK kernel with the reference one on shapes that exercise folding, all-zero paddings, rank 1
 * and rank 6.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/kernels/register_ref.h"
#include "tensorflow/lite/model.h"
#include "tensorflow/lite/testing/single_op_model.h"

namespace tflite {
namespace {

using ::testing::ElementsAreArray;
using testing::BuildSingleOpModel;
using testing::SingleOpModelSpec;

// An empty shape and empty values mean that the model failed to build, allocate or run.
struct PadResult {
  std::vector<int> shape;
  std::vector<float> values;  // output elements as float
};

// Pads an input whose elements are 1, 2, 3, ... in `type`.
PadResult RunPad(const OpResolver& resolver, TensorType type,
                 std::vector<int> shape, std::vector<int32_t> paddings,
                 int zero_point) {
  SingleOpModelSpec s;
  s.op = BuiltinOperator_PAD;
  s.type = type;
  s.input.shape = shape;
  s.output.shape = shape;
  if (type == TensorType_UINT8) {
    // Input and output share scale and zero point, which the kernel's Prepare requires for
    // quantised types.
    s.input.scale = s.output.scale = 0.5f;
    s.input.zero_point = s.output.zero_point = zero_point;
  }
  s.paddings = paddings;
  const std::string bytes = BuildSingleOpModel(s);
  auto model = FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
  std::unique_ptr<Interpreter> interpreter;
  PadResult r;
  if (model == nullptr ||
      InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    return r;
  }
  TfLiteTensor* in = interpreter->input_tensor(0);
  // Element count is one byte per uint8 element and four per int32 or float32 element. uint8
  // values from i + 1 would wrap past 255 elements; the largest case here has 2*3*4*5 = 120.
  const size_t n = type == TensorType_UINT8 ? in->bytes : in->bytes / 4;
  for (size_t i = 0; i < n; ++i) {
    if (type == TensorType_UINT8) in->data.uint8[i] = static_cast<uint8_t>(i + 1);
    else if (type == TensorType_INT32) in->data.i32[i] = static_cast<int32_t>(i + 1);
    else in->data.f[i] = static_cast<float>(i + 1);
  }
  if (interpreter->Invoke() != kTfLiteOk) return r;
  const TfLiteTensor* out = interpreter->output_tensor(0);
  r.shape.assign(out->dims->data, out->dims->data + out->dims->size);
  const size_t m = type == TensorType_UINT8 ? out->bytes : out->bytes / 4;
  for (size_t i = 0; i < m; ++i) {
    // Values are widened to float so one vector type serves all three types; uint8 results are raw
    // bytes, not dequantised.
    if (type == TensorType_UINT8) r.values.push_back(out->data.uint8[i]);
    else if (type == TensorType_INT32) r.values.push_back(out->data.i32[i]);
    else r.values.push_back(out->data.f[i]);
  }
  return r;
}

// The padding element is the zero point 7 for uint8 and 0 for float32 and int32.
TEST(PadTest, PadsWithZeroPointOrZero) {
  ops::builtin::BuiltinOpResolver fast;
  ops::builtin::BuiltinRefOpResolver ref;
  struct Case {
    TensorType type;
    int zero_point;
    float pad;
  };
  for (const Case& c : {Case{TensorType_UINT8, 7, 7}, Case{TensorType_FLOAT32, 0, 0},
                        Case{TensorType_INT32, 0, 0}}) {
    for (const OpResolver* resolver :
         std::initializer_list<const OpResolver*>{&fast, &ref}) {
      // [1, 2, 2, 1] padded by one row above and one column on the right.
      const PadResult r = RunPad(*resolver, c.type, {1, 2, 2, 1},
                                 {0, 0, 1, 0, 0, 1, 0, 0}, c.zero_point);
      const float p = c.pad;
      // Paddings {0,0},{1,0},{0,1},{0,0} turn [1,2,2,1] into [1,3,3,1]; in row-major order the
      // first row is all padding, followed by 1, 2, pad and 3, 4, pad.
      EXPECT_EQ(r.shape, (std::vector<int>{1, 3, 3, 1}));
      EXPECT_THAT(r.values, ElementsAreArray({p, p, p, 1.f, 2.f, p, 3.f, 4.f, p}))
          << EnumNameTensorType(c.type);
    }
  }
}

// Each case runs on the reference resolver and then on the XNNPACK one with zero point 3, and
// expects the same shape and values. [1,5,7,3] with an unpadded last dimension folds to [1,5,21],
// the all-zero case folds to [6], and the last case is rank 6.
TEST(PadTest, XnnpackMatchesReference) {
  ops::builtin::BuiltinOpResolver fast;
  ops::builtin::BuiltinRefOpResolver ref;
  struct Case {
    std::vector<int> shape;
    std::vector<int32_t> paddings;
  };
  const Case cases[] = {
      {{1, 5, 7, 3}, {0, 0, 1, 1, 1, 1, 0, 0}},
      {{1, 5, 7, 3}, {0, 0, 0, 1, 0, 1, 0, 0}},
      {{2, 3, 4, 5}, {1, 0, 2, 3, 0, 1, 2, 2}},
      {{6}, {3, 0}},
      {{2, 3}, {0, 0, 0, 0}},
      {{1, 2, 1, 2, 1, 2}, {1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    for (TensorType type : {TensorType_UINT8, TensorType_FLOAT32}) {
      const PadResult want = RunPad(ref, type, c.shape, c.paddings, 3);
      // An empty reference result means the model did not run, so comparing against it would prove
      // nothing.
      ASSERT_FALSE(want.values.empty());
      const PadResult got = RunPad(fast, type, c.shape, c.paddings, 3);
      EXPECT_EQ(got.shape, want.shape);
      EXPECT_EQ(got.values, want.values);
    }
  }
}

}  // namespace
}  // namespace tflite
