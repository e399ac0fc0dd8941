// Writes small one-operator models in memory for tests: CONV_2D,
// DEPTHWISE_CONV_2D or PAD over one input, with the given options, constant
// filter/bias/paddings and per-tensor quantisation.
#ifndef TENSORFLOW_LITE_TESTING_SINGLE_OP_MODEL_H_
#define TENSORFLOW_LITE_TESTING_SINGLE_OP_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tensorflow/lite/schema/schema_generated.h"

namespace tflite {
namespace testing {

struct QuantizedTensorSpec {
  std::vector<int> shape;
  float scale = 0;  // 0: no quantisation
  int64_t zero_point = 0;
};

struct SingleOpModelSpec {
  BuiltinOperator op = BuiltinOperator_CONV_2D;
  TensorType type = TensorType_UINT8;  // of input, filter and output
  QuantizedTensorSpec input;
  QuantizedTensorSpec filter;  // CONV_2D / DEPTHWISE_CONV_2D
  QuantizedTensorSpec output;
  // Raw little-endian bytes of the constant tensors; empty bias: no bias.
  std::string filter_data;
  std::string bias_data;
  float bias_scale = 0;
  std::vector<int32_t> paddings;  // PAD: [rank, 2]
  Padding padding = Padding_SAME;
  int stride_h = 1, stride_w = 1, dilation_h = 1, dilation_w = 1;
  int depth_multiplier = 1;
  ActivationFunctionType activation = ActivationFunctionType_NONE;
  int op_version = 1;
};

// The model's bytes ("TFL3", schema version 3; buffer 0 empty).
std::string BuildSingleOpModel(const SingleOpModelSpec& spec);

// Spec of a uint8 or float convolution with random constant data, for shapes
// given in NHWC: input [1, h, w, in_c], filter sized for `op`.
SingleOpModelSpec RandomConvSpec(BuiltinOperator op, TensorType type, int h,
                                 int w, int in_c, int out_c, int kh, int kw,
                                 uint32_t seed);

}  // namespace testing
}  // namespace tflite

#endif  // TENSORFLOW_LITE_TESTING_SINGLE_OP_MODEL_H_
