/*
 * Turns model-file enums and operator option tables into the runtime's C values. ParseOpData
 * dispatches by operator code to a per-operator parser. The two convolution parsers share
 * ParseConvOptions, which checks the options kind, allocates a zero-filled params struct, sets
 * defaults and then copies fields through ConvertPadding and ConvertActivation. Each converter
 * reports a failure through the given ErrorReporter and returns kTfLiteError.
 */
#include "tensorflow/lite/core/api/flatbuffer_conversions.h"

#include <cstdlib>

#include "tensorflow/lite/c/builtin_op_data.h"

namespace tflite {
namespace {

// Only SAME and VALID are mapped; any other value, including one outside the enum read from a
// corrupt file, falls out of the switch, is reported and leaves *out unchanged.
TfLiteStatus ConvertPadding(Padding padding, TfLitePadding* out,
                            ErrorReporter* reporter) {
  switch (padding) {
    case Padding_SAME: *out = kTfLitePaddingSame; return kTfLiteOk;
    case Padding_VALID: *out = kTfLitePaddingValid; return kTfLiteOk;
  }
  reporter->Report("Unknown padding %d.", static_cast<int>(padding));
  return kTfLiteError;
}

// Six file activations are mapped; any other value is reported as an error and leaves *out
// unchanged.
TfLiteStatus ConvertActivation(ActivationFunctionType activation,
                               TfLiteFusedActivation* out,
                               ErrorReporter* reporter) {
  switch (activation) {
    case ActivationFunctionType_NONE: *out = kTfLiteActNone; return kTfLiteOk;
    case ActivationFunctionType_RELU: *out = kTfLiteActRelu; return kTfLiteOk;
    case ActivationFunctionType_RELU_N1_TO_1:
      *out = kTfLiteActReluN1To1;
      return kTfLiteOk;
    case ActivationFunctionType_RELU6: *out = kTfLiteActRelu6; return kTfLiteOk;
    case ActivationFunctionType_TANH: *out = kTfLiteActTanh; return kTfLiteOk;
    case ActivationFunctionType_SIGN_BIT:
      *out = kTfLiteActSignBit;
      return kTfLiteOk;
  }
  reporter->Report("Unknown fused activation %d.", static_cast<int>(activation));
  return kTfLiteError;
}

// calloc zero-fills the struct, so fields no parser sets (fused_padding, and activation and
// strides until options are read) start at zero, with activation equal to kTfLiteActNone; the
// result is null when allocation fails and is released with free().
template <typename T>
T* NewParams() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Options of kind `kind` or the defaults when the table is absent; an error
// when the operator carries options of another kind.
template <typename Options>
bool OptionsOfKind(const Operator* op, BuiltinOptions kind,
                   ErrorReporter* reporter, const Options** out) {
  *out = nullptr;
  // A missing options table is not an error: *out stays null and the caller falls back to
  // defaults.
  if (op->builtin_options_type() == BuiltinOptions_NONE) return true;
  if (op->builtin_options_type() != kind) {
    reporter->Report("Operator has options of kind %d, expected %d.",
                     static_cast<int>(op->builtin_options_type()),
                     static_cast<int>(kind));
    return false;
  }
  *out = static_cast<const Options*>(op->builtin_options());
  return true;
}

// The fields CONV_2D and DEPTHWISE_CONV_2D share; `*params` stays null on
// failure and gets the defaults when the operator has no options.
template <class Params, class Options>
TfLiteStatus ParseConvOptions(const Operator* op, BuiltinOptions kind,
                              ErrorReporter* reporter, void** builtin_data,
                              Params** params, const Options** options) {
  *params = nullptr;
  // The kind is checked before allocating, so a mismatched table allocates nothing and
  // *builtin_data stays null.
  if (!OptionsOfKind(op, kind, reporter, options)) return kTfLiteError;
  *params = NewParams<Params>();
  // *builtin_data is set right after allocation, so a later conversion failure leaves the partly
  // filled struct reachable through it.
  if (*params == nullptr) return kTfLiteError;
  *builtin_data = *params;
  (*params)->padding = kTfLitePaddingSame;
  (*params)->dilation_width_factor = 1;
  (*params)->dilation_height_factor = 1;
  const Options* o = *options;
  // Without options the result is padding SAME, dilation 1 in both directions and everything else
  // zero, for example stride 0 and no activation.
  if (o == nullptr) return kTfLiteOk;
  // Padding and activation are converted first; a failure returns before strides and dilations are
  // copied, so those keep their defaults.
  TF_LITE_ENSURE_STATUS(
      ConvertPadding(o->padding(), &(*params)->padding, reporter));
  TF_LITE_ENSURE_STATUS(ConvertActivation(o->fused_activation_function(),
                                          &(*params)->activation, reporter));
  (*params)->stride_width = o->stride_w();
  (*params)->stride_height = o->stride_h();
  (*params)->dilation_width_factor = o->dilation_w_factor();
  (*params)->dilation_height_factor = o->dilation_h_factor();
  return kTfLiteOk;
}

// params and options are only outputs of the shared parser here; CONV_2D needs no fields beyond
// the shared ones.
TfLiteStatus ParseConv2D(const Operator* op, ErrorReporter* reporter,
                         void** builtin_data) {
  TfLiteConvParams* params;
  const Conv2DOptions* options;
  return ParseConvOptions(op, BuiltinOptions_Conv2DOptions, reporter,
                          builtin_data, &params, &options);
}

TfLiteStatus ParseDepthwiseConv2D(const Operator* op, ErrorReporter* reporter,
                                  void** builtin_data) {
  TfLiteDepthwiseConvParams* params;
  const DepthwiseConv2DOptions* options;
  TF_LITE_ENSURE_STATUS(
      ParseConvOptions(op, BuiltinOptions_DepthwiseConv2DOptions, reporter,
                       builtin_data, &params, &options));
  // Runs only after the shared parse succeeded, so params is non-null; without an options table
  // depth_multiplier keeps calloc's zero.
  if (options != nullptr)
    params->depth_multiplier = options->depth_multiplier();
  return kTfLiteOk;
}

}  // namespace

TfLiteStatus ConvertTensorType(TensorType tensor_type, TfLiteType* type,
                               ErrorReporter* error_reporter) {
  switch (tensor_type) {
    case TensorType_FLOAT32: *type = kTfLiteFloat32; return kTfLiteOk;
    case TensorType_FLOAT16: *type = kTfLiteFloat16; return kTfLiteOk;
    case TensorType_INT32: *type = kTfLiteInt32; return kTfLiteOk;
    case TensorType_UINT8: *type = kTfLiteUInt8; return kTfLiteOk;
    case TensorType_INT64: *type = kTfLiteInt64; return kTfLiteOk;
    case TensorType_BOOL: *type = kTfLiteBool; return kTfLiteOk;
    case TensorType_INT16: *type = kTfLiteInt16; return kTfLiteOk;
    case TensorType_COMPLEX64: *type = kTfLiteComplex64; return kTfLiteOk;
    case TensorType_INT8: *type = kTfLiteInt8; return kTfLiteOk;
    case TensorType_FLOAT64: *type = kTfLiteFloat64; return kTfLiteOk;
    case TensorType_COMPLEX128: *type = kTfLiteComplex128; return kTfLiteOk;
    case TensorType_UINT64: *type = kTfLiteUInt64; return kTfLiteOk;
    case TensorType_UINT32: *type = kTfLiteUInt32; return kTfLiteOk;
    case TensorType_UINT16: *type = kTfLiteUInt16; return kTfLiteOk;
    // Unsupported types leave the switch and get kTfLiteNoType, so *type is defined on failure as
    // well as on success.
    default: break;
  }
  *type = kTfLiteNoType;
  error_reporter->Report("Unsupported data type %d in tensor",
                         static_cast<int>(tensor_type));
  return kTfLiteError;
}

// Sizes are per element: Complex64 counts its two float parts as 8 bytes and Complex128 its two
// doubles as 16, so a [2,3] kTfLiteInt16 tensor needs 6 * 2 = 12 bytes.
TfLiteStatus GetSizeOfType(TfLiteType type, size_t* bytes) {
  switch (type) {
    case kTfLiteUInt8:
    case kTfLiteInt8:
    case kTfLiteBool:
      *bytes = 1;
      return kTfLiteOk;
    case kTfLiteInt16:
    case kTfLiteUInt16:
    case kTfLiteFloat16:
      *bytes = 2;
      return kTfLiteOk;
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteUInt32:
      *bytes = 4;
      return kTfLiteOk;
    case kTfLiteInt64:
    case kTfLiteUInt64:
    case kTfLiteFloat64:
    case kTfLiteComplex64:
      *bytes = 8;
      return kTfLiteOk;
    case kTfLiteComplex128:
      *bytes = 16;
      return kTfLiteOk;
    // String, resource, variant, Int4 and NoType have no fixed element size here; *bytes is set to
    // 0 alongside the error so callers never read an unset size.
    default:
      *bytes = 0;
      return kTfLiteError;
  }
}

// *builtin_data is cleared first, so operators without a parser return kTfLiteOk with null
// options.
TfLiteStatus ParseOpData(const Operator* op, BuiltinOperator op_type,
                         ErrorReporter* error_reporter, void** builtin_data) {
  *builtin_data = nullptr;
  switch (op_type) {
    case BuiltinOperator_CONV_2D:
      return ParseConv2D(op, error_reporter, builtin_data);
    case BuiltinOperator_DEPTHWISE_CONV_2D:
      return ParseDepthwiseConv2D(op, error_reporter, builtin_data);
    // Every other operator, known or not, is accepted without options.
    default:
      return kTfLiteOk;
  }
}

}  // namespace tflite
