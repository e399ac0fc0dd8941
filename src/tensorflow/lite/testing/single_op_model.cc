/*
 * Builds one-operator TFLite flatbuffer models and the random convolution specs that feed them.
 * BuildSingleOpModel always makes the input tensor 0, then a constant second input (filter or
 * paddings) as tensor 1, then an optional bias, and the output last. Buffer 0 is empty and shared
 * by the input and the output. RandomConvSpec fills in shapes, per-tensor quantisation and
 * constant data drawn from a seeded generator, so a given seed always yields the same model bytes.
 * The finished buffer is copied out into a std::string.
 */
#include "tensorflow/lite/testing/single_op_model.h"

#include <cstring>
#include <random>

#include "flatbuffers/flatbuffers.h"

namespace tflite {
namespace testing {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

Offset<Tensor> MakeTensor(FlatBufferBuilder& b, const QuantizedTensorSpec& t,
                          TensorType type, uint32_t buffer, const char* name) {
  // q stays a null offset when scale is 0, which means no quantisation parameters are written.
  Offset<QuantizationParameters> q = 0;
  if (t.scale != 0) {
    // Single-element scale and zero-point vectors, so quantisation is per tensor.
    q = CreateQuantizationParameters(b, 0, 0, b.CreateVector(&t.scale, 1),
                                     b.CreateVector(&t.zero_point, 1));
  }
  return CreateTensor(b, b.CreateVector(t.shape), type, buffer,
                      b.CreateString(name), q);
}

Offset<Buffer> MakeBuffer(FlatBufferBuilder& b, const std::string& data) {
  // Empty data gives a buffer with no data vector.
  if (data.empty()) return CreateBuffer(b);
  // Aligns the raw constant bytes to 16 within the model, so the data can be read in place at that
  // alignment.
  b.ForceVectorAlignment(data.size(), 1, 16);
  return CreateBuffer(
      b, b.CreateVector(reinterpret_cast<const uint8_t*>(data.data()),
                        data.size()));
}

template <typename T>
std::string Bytes(const std::vector<T>& v) {
  // Copies v's memory as it lies in host order; for example, 3 int32 values become 12 bytes.
  return std::string(reinterpret_cast<const char*>(v.data()),
                     v.size() * sizeof(T));
}

}  // namespace

std::string BuildSingleOpModel(const SingleOpModelSpec& spec) {
  FlatBufferBuilder b;
  // Every field is written, so tests can mutate any of them in place.
  b.ForceDefaults(true);
  const bool is_pad = spec.op == BuiltinOperator_PAD;
  // Buffer 0 has no data; the input and the output both point at it.
  std::vector<Offset<Buffer>> buffers = {CreateBuffer(b)};
  std::vector<Offset<Tensor>> tensors;
  tensors.push_back(MakeTensor(b, spec.input, spec.type, 0, "input"));
  std::vector<int32_t> op_inputs = {0};
  if (is_pad) {
    buffers.push_back(MakeBuffer(b, Bytes(spec.paddings)));
    QuantizedTensorSpec p;
    // PAD's paddings form [rank, 2]; for example, 8 values give shape [4, 2].
    p.shape = {static_cast<int>(spec.paddings.size() / 2), 2};
    tensors.push_back(MakeTensor(b, p, TensorType_INT32, 1, "paddings"));
    op_inputs.push_back(1);
  } else {
    buffers.push_back(MakeBuffer(b, spec.filter_data));
    tensors.push_back(MakeTensor(b, spec.filter, spec.type, 1, "filter"));
    op_inputs.push_back(1);
    if (!spec.bias_data.empty()) {
      buffers.push_back(MakeBuffer(b, spec.bias_data));
      QuantizedTensorSpec bias;
      // Bias length is the output channel count. For CONV_2D the filter is [out_c, kh, kw, in_c],
      // so it takes dim 0; for depthwise it is [1, kh, kw, out_c], so it takes the last dim. An
      // empty filter shape gives 0.
      bias.shape = {spec.filter.shape.empty()
                        ? 0
                        : (spec.op == BuiltinOperator_CONV_2D
                               ? spec.filter.shape[0]
                               : spec.filter.shape.back())};
      bias.scale = spec.bias_scale;
      // Float models get a float bias; every other type gets int32.
      const TensorType bias_type =
          spec.type == TensorType_FLOAT32 ? TensorType_FLOAT32 : TensorType_INT32;
      // The bias uses the buffer just pushed (index 2), and the bias tensor becomes index 2.
      tensors.push_back(MakeTensor(b, bias, bias_type,
                                   static_cast<uint32_t>(buffers.size() - 1),
                                   "bias"));
      op_inputs.push_back(static_cast<int32_t>(tensors.size() - 1));
    } else {
      // -1 fills the bias slot when there is no bias data.
      op_inputs.push_back(-1);
    }
  }
  // The output is tensor 3 when there is a bias and tensor 2 otherwise, in both the conv and the
  // pad layouts.
  tensors.push_back(MakeTensor(b, spec.output, spec.type, 0, "output"));
  const int32_t output = static_cast<int32_t>(tensors.size() - 1);

  // Any op other than the two convolutions gets PadOptions.
  BuiltinOptions options_type = BuiltinOptions_PadOptions;
  Offset<void> options;
  if (spec.op == BuiltinOperator_CONV_2D) {
    options_type = BuiltinOptions_Conv2DOptions;
    options = CreateConv2DOptions(b, spec.padding, spec.stride_w, spec.stride_h,
                                  spec.activation, spec.dilation_w,
                                  spec.dilation_h)
                  .Union();
  } else if (spec.op == BuiltinOperator_DEPTHWISE_CONV_2D) {
    options_type = BuiltinOptions_DepthwiseConv2DOptions;
    options = CreateDepthwiseConv2DOptions(
                  b, spec.padding, spec.stride_w, spec.stride_h,
                  spec.depth_multiplier, spec.activation, spec.dilation_w,
                  spec.dilation_h)
                  .Union();
  } else {
    options = CreatePadOptions(b).Union();
  }
  const std::vector<int32_t> outputs = {output};
  auto op = CreateOperator(b, 0, b.CreateVector(op_inputs),
                           b.CreateVector(outputs), options_type, options);
  const std::vector<int32_t> inputs = {0};
  auto subgraph = CreateSubGraph(
      b, b.CreateVector(tensors), b.CreateVector(inputs),
      b.CreateVector(outputs), b.CreateVector(&op, 1), b.CreateString("main"));
  // The first code field is int8, so codes above 127 are written there as 127; the full code goes
  // in the last argument.
  auto code = CreateOperatorCode(
      b, static_cast<int8_t>(std::min<int>(spec.op, 127)), 0, spec.op_version,
      spec.op);
  // Schema version 3, one operator code (which the operator's opcode index 0 refers to), one
  // subgraph and every buffer.
  auto model = CreateModel(b, 3, b.CreateVector(&code, 1),
                           b.CreateVector(&subgraph, 1),
                           b.CreateString("test"), b.CreateVector(buffers));
  // Finishes the buffer with the "TFL3" file identifier.
  FinishModelBuffer(b, model);
  return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()),
                     b.GetSize());
}

SingleOpModelSpec RandomConvSpec(BuiltinOperator op, TensorType type, int h,
                                 int w, int in_c, int out_c, int kh, int kw,
                                 uint32_t seed) {
  std::mt19937 rng(seed);
  SingleOpModelSpec s;
  s.op = op;
  s.type = type;
  s.input.shape = {1, h, w, in_c};
  // CONV_2D filters are [out_c, kh, kw, in_c]; depthwise filters are [1, kh, kw, out_c].
  s.filter.shape = op == BuiltinOperator_CONV_2D
                       ? std::vector<int>{out_c, kh, kw, in_c}
                       : std::vector<int>{1, kh, kw, out_c};
  // Integer division; for example, in_c 2 and out_c 6 give a multiplier of 3.
  s.depth_multiplier = op == BuiltinOperator_CONV_2D ? 1 : out_c / in_c;
  // Product of the filter dims; for ValidModel's conv this is 3*3*3*2 = 54 values.
  const int filter_count = s.filter.shape[0] * kh * kw * s.filter.shape[3];
  if (type == TensorType_UINT8) {
    std::uniform_int_distribution<int> byte(0, 255);
    s.input.scale = 1.0f / 64;
    s.input.zero_point = byte(rng);
    s.filter.scale = 1.0f / 128;
    s.filter.zero_point = byte(rng);
    // One of eight output scales, from 0.05 to 0.12 in steps of 0.01.
    s.output.scale = 0.05f + 0.01f * (rng() % 8);
    s.output.zero_point = byte(rng);
    std::vector<uint8_t> f(filter_count);
    for (auto& v : f) v = static_cast<uint8_t>(byte(rng));
    s.filter_data = Bytes(f);
    std::uniform_int_distribution<int32_t> bias(-20000, 20000);
    std::vector<int32_t> bv(out_c);
    for (auto& v : bv) v = bias(rng);
    s.bias_data = Bytes(bv);
    // The int32 bias scale is input scale times filter scale: 1/64 * 1/128 = 1/8192.
    s.bias_scale = s.input.scale * s.filter.scale;
  } else {
    // Float specs keep every scale at 0, so they are written without quantisation.
    std::uniform_real_distribution<float> real(-1.0f, 1.0f);
    std::vector<float> f(filter_count);
    for (auto& v : f) v = real(rng);
    s.filter_data = Bytes(f);
    std::vector<float> bv(out_c);
    for (auto& v : bv) v = real(rng);
    s.bias_data = Bytes(bv);
  }
  return s;
}

}  // namespace testing
}  // namespace tflite
