// CONV_2D and DEPTHWISE_CONV_2D for uint8 (per-tensor asymmetric
// quantisation, int32 bias) and float32, with fused NONE/RELU/RELU_N1_TO_1/
// RELU6, SAME or VALID padding, strides and dilation. Filters and biases must
// be constant: the fast kernels (own ones where the processor has the
// instructions, XNNPACK otherwise) pack them once in Prepare.
#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "tensorflow/lite/c/builtin_op_data.h"
#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/builtin_op_kernels.h"
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/conv_one_channel_avx512.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx2.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_avx512.h"
#include "tensorflow/lite/kernels/internal/optimized/depthwise_conv_rows.h"
#include "tensorflow/lite/kernels/internal/optimized/quantized_gemm.h"
#include "tensorflow/lite/kernels/internal/reference/conv.h"
#include "tensorflow/lite/kernels/internal/types.h"
#include "tensorflow/lite/kernels/internal/xnnpack.h"
#include "tensorflow/lite/kernels/kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace conv {

// Selects the build flavour. With kReference none of Prepare's fast-kernel blocks run, so every
// kernel pointer in OpData stays null, no XNNPACK operator is made, and Eval always falls through
// to the reference loops.
enum KernelType { kReference, kXnnpack };
// Selects which builtin options Prepare reads. It also selects the filter layout ComputeGeometry
// checks: [out_c, kh, kw, in_c] for kRegular and [1, kh, kw, out_c] for kDepthwise. Finally it
// sets how XNNPACK groups the channels.
enum ConvKind { kRegular, kDepthwise };

// Largest indirection buffer (a pointer per filter tap and output pixel)
// XNNPACK is asked to build; bigger convolutions run on the reference loops.
constexpr int64_t kMaxIndirectionBytes = int64_t{1} << 30;

// Per-node state created by Init, filled by Prepare and read by Eval. Prepare leaves at most one
// of the fast kernels (depthwise512, depthwise, rows, one_channel, one_channel_avx2, gemm) set. It
// deletes the XNNPACK operator whenever it picks one, and Eval tries them in that order before the
// operator and the reference loops.
struct OpData {
  // Geometry comes from ComputeGeometry. Zero points, requantisation scale and activation bounds
  // are set in Prepare. Every kernel receives this by reference.
  ConvParams params;
  // Null when the reference loops run (reference kernel, or XNNPACK refused
  // the parameters).
  xnn_operator_t xnn_op = nullptr;
  // Padding the operator was created with; it is made again when it changes.
  int xnn_padding[4] = {-1, -1, -1, -1};
  // uint8 convolutions over few input channels (any, with our matrix
  // product) run as one matrix product over gathered input patches: XNNPACK
  // pads every filter tap's channels to its 8-wide inner blocks, which
  // wastes most of the work when a tap has one to three channels. `patches` holds one row of kh * kw * in_c values
  // per output pixel; padded taps hold the input zero point.
  bool use_patches = false;
  std::vector<uint8_t> patches;
  // Bytes from one pixel's patch to the next: kh * kw * in_c, rounded up to
  // a multiple of 4 for `gemm` (which ignores the gap; gathering may leave
  // bytes there).
  size_t patch_stride = 0;
  // uint8 1x1 convolutions and patch products on processors with AVX2 (our
  // AVX-512, AVX-VNNI or plain AVX2 matrix product) skip XNNPACK.
  std::unique_ptr<optimized_ops::QuantizedGemm> gemm;
  // uint8 convolutions of a one-channel input on processors with AVX-512
  // VNNI, or with AVX2 (`one_channel_avx2`), skip XNNPACK and the patches.
  std::unique_ptr<optimized_ops::ConvOneChannelAvx512> one_channel;
  std::unique_ptr<optimized_ops::ConvOneChannelAvx2> one_channel_avx2;
  // uint8 depthwise convolutions the AVX-512, AVX2 or row kernel handles
  // skip XNNPACK.
  std::unique_ptr<optimized_ops::DepthwiseConvAvx512> depthwise512;
  std::unique_ptr<optimized_ops::DepthwiseConvAvx2> depthwise;
  std::unique_ptr<optimized_ops::DepthwiseConvRows> rows;
  // What the operator was last set up for; unchanged, no new setup is needed.
  const void* setup_input = nullptr;
  // setup_input, setup_output, setup_threadpool and setup_shape are compared by RunXnnOperator.
  // CreateXnnOperator clears setup_input so that a newly created operator is always set up before
  // its first run.
  void* setup_output = nullptr;
  pthreadpool_t setup_threadpool = nullptr;
  // Batches, height and width last given to the setup call. With patches, height and width are
  // those of the output, because each output pixel is one patch row.
  int setup_shape[3] = {};
};

// The options both operators share.
struct Options {
  TfLitePadding padding;
  int stride_width, stride_height;
  int dilation_width, dilation_height;
  int depth_multiplier;
  TfLiteFusedActivation activation;
  // Padding from a PAD folded into this node. ComputeGeometry adds it both to the input size the
  // filter sees and to the padding the kernels apply.
  TfLiteFusedPadding fused;
};

// Copies the two builtin parameter structs into one shape so ComputeGeometry can be shared.
// Prepare checks builtin_data for null before calling this.
template <ConvKind kind>
Options GetOptions(const TfLiteNode* node) {
  if constexpr (kind == kRegular) {
    const auto* p = static_cast<const TfLiteConvParams*>(node->builtin_data);
    // CONV_2D has no depth multiplier; 0 here means "not given", which ComputeGeometry also
    // accepts for depthwise nodes.
    return {p->padding, p->stride_width, p->stride_height,
            p->dilation_width_factor, p->dilation_height_factor, 0,
            p->activation, p->fused_padding};
  } else {
    const auto* p =
        static_cast<const TfLiteDepthwiseConvParams*>(node->builtin_data);
    return {p->padding, p->stride_width, p->stride_height,
            p->dilation_width_factor, p->dilation_height_factor,
            p->depth_multiplier, p->activation, p->fused_padding};
  }
}

// The OpData is owned by the node and released only in Free; every field starts empty, so the
// first Prepare builds all state.
void* Init(TfLiteContext*, const char*, size_t) { return new OpData; }

void Free(TfLiteContext*, void* buffer) {
  auto* data = static_cast<OpData*>(buffer);
  // Only the XNNPACK operator needs an explicit delete; the unique_ptr kernels and the patch
  // buffer go with the OpData.
  if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
  delete data;
}

// Rejects NaN, infinities, zero and negative scales; the comparison is false for NaN, so isfinite
// alone would not be needed for that case.
bool ValidScale(float scale) { return std::isfinite(scale) && scale > 0; }

TfLiteStatus CheckQuantization(TfLiteContext* context,
                               const TfLiteTensor* input,
                               const TfLiteTensor* filter,
                               const TfLiteTensor* bias,
                               const TfLiteTensor* output) {
  // Zero points must fit uint8 because they are later cast to uint8 for XNNPACK and used as byte
  // fill values for padding.
  for (const TfLiteTensor* t : {input, filter, output}) {
    if (!ValidScale(t->params.scale) || t->params.zero_point < 0 ||
        t->params.zero_point > 255) {
      TF_LITE_KERNEL_LOG(context,
                         "Tensor '%s' needs a positive scale and a zero point "
                         "in [0, 255] (scale %g, zero point %d).",
                         t->name, t->params.scale, t->params.zero_point);
      return kTfLiteError;
    }
  }
  if (bias != nullptr) {
    // Computed in double so the comparison itself adds no float rounding. Example: input scale 0.5
    // and filter scale 0.02 give 0.01, and a bias scale is accepted only within 1e-8 of it (1e-6
    // times the smaller of the two).
    const double product =
        static_cast<double>(input->params.scale) * filter->params.scale;
    const double bias_scale = bias->params.scale;
    if (bias->params.zero_point != 0 ||
        std::abs(product - bias_scale) > 1e-6 * std::min(product, bias_scale)) {
      TF_LITE_KERNEL_LOG(context,
                         "Bias '%s' needs zero point 0 and scale input scale * "
                         "filter scale (%g), has %g and %d.",
                         bias->name, product, bias_scale,
                         bias->params.zero_point);
      return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

// Refuses a stride or dilation along one axis that is longer than the padded
// input and the filter's reach together: such a step leaves everything the
// filter could read, and only crafted models have one. Without this bound
// the step alone, times the channels, can overflow the kernels' offsets.
TfLiteStatus CheckSteps(TfLiteContext* context, const char* axis, int stride,
                        int dilation, int64_t padded, int filter) {
  // How far one output's taps span. Example: filter 3, dilation 2 gives reach 5; with a padded
  // size of 12, any stride or dilation above 17 is refused.
  const int64_t reach = int64_t{filter - 1} * dilation + 1;
  for (const auto& [name, step] : {std::pair{"Stride", stride},
                                   std::pair{"Dilation", dilation}}) {
    if (step > padded + reach) {
      TF_LITE_KERNEL_LOG(context,
                         "%s %d along the %s is longer than the padded input "
                         "(%lld) and the filter's reach (%lld) together.",
                         name, step, axis, static_cast<long long>(padded),
                         static_cast<long long>(reach));
      return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

// Fills the shape and padding part of `p`; sizes the output.
template <ConvKind kind>
TfLiteStatus ComputeGeometry(TfLiteContext* context, const Options& o,
                             const TfLiteTensor* input,
                             const TfLiteTensor* filter,
                             const TfLiteTensor* bias, TfLiteTensor* output,
                             ConvParams* p) {
  // Both tensors are NHWC/OHWI 4-D; every size below is read by dimension index, so other ranks
  // would read the wrong values.
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, NumDimensions(filter), 4);
  TF_LITE_ENSURE_MSG(context,
                     o.stride_width >= 1 && o.stride_height >= 1 &&
                         o.dilation_width >= 1 && o.dilation_height >= 1,
                     "Strides and dilations must be at least 1");
  p->batches = SizeOfDimension(input, 0);
  p->input_height = SizeOfDimension(input, 1);
  p->input_width = SizeOfDimension(input, 2);
  p->input_channels = SizeOfDimension(input, 3);
  p->filter_height = SizeOfDimension(filter, 1);
  p->filter_width = SizeOfDimension(filter, 2);
  TF_LITE_ENSURE_MSG(context,
                     p->input_channels > 0 && p->filter_height > 0 &&
                         p->filter_width > 0,
                     "Channels and filter sizes must be positive");
  if constexpr (kind == kRegular) {
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(filter, 3), p->input_channels);
    p->output_channels = SizeOfDimension(filter, 0);
    p->depth_multiplier = 1;
  } else {
    TF_LITE_ENSURE_EQ(context, SizeOfDimension(filter, 0), 1);
    p->output_channels = SizeOfDimension(filter, 3);
    // Each input channel feeds depth_multiplier outputs. Example: 8 inputs and 24 outputs give 3,
    // while 20 outputs are refused.
    TF_LITE_ENSURE_EQ(context, p->output_channels % p->input_channels, 0);
    p->depth_multiplier = p->output_channels / p->input_channels;
    TF_LITE_ENSURE_MSG(context,
                       o.depth_multiplier == 0 ||
                           o.depth_multiplier == p->depth_multiplier,
                       "depth_multiplier disagrees with the filter shape");
  }
  TF_LITE_ENSURE(context, p->output_channels > 0);
  if (bias != nullptr) {
    // Bias must have exactly one element per output channel, since the kernels index it by output
    // channel.
    TF_LITE_ENSURE_EQ(context, NumElements(bias), p->output_channels);
  }
  TF_LITE_ENSURE_MSG(context,
                     o.fused.top >= 0 && o.fused.bottom >= 0 &&
                         o.fused.left >= 0 && o.fused.right >= 0,
                     "Fused padding must not be negative");
  // The input as the filter sees it, with any folded PAD around it.
  const int64_t padded_h =
      int64_t{p->input_height} + o.fused.top + o.fused.bottom;
  const int64_t padded_w =
      int64_t{p->input_width} + o.fused.left + o.fused.right;
  // Steps are checked against the padded sizes before ComputeOutSize uses them, so the later spans
  // and paddings start from bounded values.
  TF_LITE_ENSURE_STATUS(CheckSteps(context, "height", o.stride_height,
                                    o.dilation_height, padded_h,
                                    p->filter_height));
  TF_LITE_ENSURE_STATUS(CheckSteps(context, "width", o.stride_width,
                                    o.dilation_width, padded_w,
                                    p->filter_width));
  // Output size is computed on the input with the fused padding already added, so SAME/VALID act
  // on the input as the filter sees it.
  const int64_t out_h = ComputeOutSize(o.padding, padded_h, p->filter_height,
                                       o.stride_height, o.dilation_height);
  const int64_t out_w = ComputeOutSize(o.padding, padded_w, p->filter_width,
                                       o.stride_width, o.dilation_width);
  TF_LITE_ENSURE_MSG(context, out_h > 0 && out_w > 0,
                     "The filter does not fit the input");
  // Output sizes are stored in int fields and passed to ResizeTensor, hence the bound.
  TF_LITE_ENSURE_MSG(context, out_h <= INT32_MAX && out_w <= INT32_MAX,
                     "The output is too large");
  p->output_height = static_cast<int>(out_h);
  p->output_width = static_cast<int>(out_w);
  p->stride_height = o.stride_height;
  p->stride_width = o.stride_width;
  p->dilation_height = o.dilation_height;
  p->dilation_width = o.dilation_width;
  int64_t after_h, after_w;
  // Padding that SAME/VALID needs on the padded input, plus the fused padding. The kernels then
  // apply one padding that covers both.
  const int64_t before_h =
      ComputePadding(o.stride_height, o.dilation_height, padded_h,
                     p->filter_height, out_h, &after_h) +
      o.fused.top;
  const int64_t before_w =
      ComputePadding(o.stride_width, o.dilation_width, padded_w,
                     p->filter_width, out_w, &after_w) +
      o.fused.left;
  after_h += o.fused.bottom;
  after_w += o.fused.right;
  // Every input coordinate the kernels compute must fit an int.
  constexpr int64_t kMaxSpan = int64_t{1} << 30;
  // Input rows spanned from the first output's first tap to the last output's last tap. Example:
  // 12 outputs, stride 1, 3 taps and dilation 1 give 11 + 2 + 1 = 14.
  const int64_t span_h = (out_h - 1) * o.stride_height +
                         int64_t{p->filter_height - 1} * o.dilation_height + 1;
  const int64_t span_w = (out_w - 1) * o.stride_width +
                         int64_t{p->filter_width - 1} * o.dilation_width + 1;
  TF_LITE_ENSURE_MSG(context,
                     span_h < kMaxSpan && span_w < kMaxSpan &&
                         before_h < kMaxSpan && before_w < kMaxSpan &&
                         after_h < kMaxSpan && after_w < kMaxSpan,
                     "Strides, dilations or padding are too large");
  p->padding_top = static_cast<int>(before_h);
  p->padding_bottom = static_cast<int>(after_h);
  p->padding_left = static_cast<int>(before_w);
  p->padding_right = static_cast<int>(after_w);

  // The output shape is NHWC with the computed height and width and one channel per filter output.
  TfLiteIntArray* shape = TfLiteIntArrayCreate(4);
  TF_LITE_ENSURE(context, shape != nullptr);
  shape->data[0] = p->batches;
  shape->data[1] = p->output_height;
  shape->data[2] = p->output_width;
  shape->data[3] = p->output_channels;
  return context->ResizeTensor(context, output, shape);
}

template <ConvKind kind>
void CreateXnnOperator(const TfLiteTensor* input, const TfLiteTensor* filter,
                       const TfLiteTensor* bias, const TfLiteTensor* output,
                       OpData* data) {
  // The order matches the create calls' argument order: top, right, bottom, left.
  const ConvParams& p = data->params;
  const int padding[4] = {p.padding_top, p.padding_right, p.padding_bottom,
                          p.padding_left};
  // An operator made for the same padding is kept, so an unchanged Prepare does no repacking.
  // Prepare deletes the operator itself when the patch mode changes.
  if (data->xnn_op != nullptr &&
      std::equal(padding, padding + 4, data->xnn_padding)) {
    return;
  }
  if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
  data->xnn_op = nullptr;
  // A new or absent operator must be set up again before it runs.
  data->setup_input = nullptr;
  // Without XNNPACK, xnn_op stays null and Eval uses the reference loops.
  if (!XnnpackAvailable()) return;
  // XNNPACK asserts on uint8 requantisation scales below 2^-32 (and refuses
  // those of 256 or more). It computes the scale itself, so scales near that
  // limit run on the reference loops too.
  if (input->type == kTfLiteUInt8 &&
      !(p.requantization_scale >= 0x1.0p-31f &&
        p.requantization_scale < 256.0f)) {
    return;
  }
  // Depthwise maps to one group per input channel, with one input and depth_multiplier outputs
  // each. Example: 8 channels with multiplier 2 give 8 groups and 16 outputs.
  const uint32_t groups = kind == kRegular ? 1 : p.input_channels;
  const size_t group_input = kind == kRegular ? p.input_channels : 1;
  const size_t group_output =
      kind == kRegular ? p.output_channels : p.depth_multiplier;
  const uint32_t flags = kind == kRegular ? 0 : XNN_FLAG_DEPTHWISE_CONVOLUTION;
  xnn_status status;
  // Patch rows are k bytes apart here, because use_gemm is false whenever this operator is built
  // and patch_stride then equals k.
  if (data->use_patches) {
    // A 1x1 convolution over the patches; [out_c, kh, kw, in_c] filters are
    // already [out_c, 1, 1, kh * kw * in_c].
    const size_t k = static_cast<size_t>(p.filter_height) * p.filter_width *
                     p.input_channels;
    status = xnn_create_convolution2d_nhwc_qu8(
        0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, k, p.output_channels, k,
        p.output_channels, static_cast<uint8_t>(p.input_zero_point),
        input->params.scale, static_cast<uint8_t>(p.filter_zero_point),
        filter->params.scale, filter->data.uint8,
        bias != nullptr ? bias->data.i32 : nullptr,
        static_cast<uint8_t>(p.output_zero_point), output->params.scale,
        static_cast<uint8_t>(p.quantized_activation_min),
        static_cast<uint8_t>(p.quantized_activation_max), 0, &data->xnn_op);
  } else if (input->type == kTfLiteUInt8) {
    // Filter and bias are passed once at creation, which is why Prepare requires both to be
    // constant.
    status = xnn_create_convolution2d_nhwc_qu8(
        p.padding_top, p.padding_right, p.padding_bottom, p.padding_left,
        p.filter_height, p.filter_width, p.stride_height, p.stride_width,
        p.dilation_height, p.dilation_width, groups, group_input, group_output,
        p.input_channels, p.output_channels,
        static_cast<uint8_t>(p.input_zero_point), input->params.scale,
        static_cast<uint8_t>(p.filter_zero_point), filter->params.scale,
        filter->data.uint8, bias != nullptr ? bias->data.i32 : nullptr,
        static_cast<uint8_t>(p.output_zero_point), output->params.scale,
        static_cast<uint8_t>(p.quantized_activation_min),
        static_cast<uint8_t>(p.quantized_activation_max), flags,
        &data->xnn_op);
  } else {
    status = xnn_create_convolution2d_nhwc_f32(
        p.padding_top, p.padding_right, p.padding_bottom, p.padding_left,
        p.filter_height, p.filter_width, p.stride_height, p.stride_width,
        p.dilation_height, p.dilation_width, groups, group_input, group_output,
        p.input_channels, p.output_channels, filter->data.f,
        bias != nullptr ? bias->data.f : nullptr, p.float_activation_min,
        p.float_activation_max, flags, &data->xnn_op);
  }
  // xnn_op stays null, so Eval takes the reference loops instead of failing.
  if (status != xnn_status_success) {
    // Parameters XNNPACK does not take (e.g. a requantisation scale of 256 or
    // more) run on the reference loops.
    data->xnn_op = nullptr;
    return;
  }
  // Padding is recorded only after a successful create, so a failed one is retried on the next
  // Prepare.
  std::copy(padding, padding + 4, data->xnn_padding);
}

template <ConvKind kind, KernelType kernel_type>
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  // Init always allocates OpData; builtin_data is needed by GetOptions.
  TF_LITE_ENSURE(context, data != nullptr && node->builtin_data != nullptr);
  // The third input, the bias, is optional and read through GetOptionalInputTensor.
  TF_LITE_ENSURE(context, NumInputs(node) == 2 || NumInputs(node) == 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor *input, *filter;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &filter));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  const TfLiteTensor* bias = GetOptionalInputTensor(context, node, 2);

  TF_LITE_ENSURE_MSG(context,
                     input->type == kTfLiteUInt8 || input->type == kTfLiteFloat32,
                     "Only uint8 and float32 convolutions are supported");
  // Filter and output share the input type. For uint8 the bias is int32, while for float32 it is
  // float.
  TF_LITE_ENSURE_TYPES_EQ(context, filter->type, input->type);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  if (bias != nullptr) {
    TF_LITE_ENSURE_TYPES_EQ(context, bias->type, input->type == kTfLiteUInt8
                                                     ? kTfLiteInt32
                                                     : kTfLiteFloat32);
    TF_LITE_ENSURE_MSG(context, IsConstantTensor(bias),
                       "The bias must be constant");
  }
  TF_LITE_ENSURE_MSG(context, IsConstantTensor(filter),
                     "The filter must be constant");
  // The kernels read input pixels while writing output pixels, so one tensor cannot be both.
  TF_LITE_ENSURE_MSG(context, input != output, "Input and output must differ");

  const Options options = GetOptions<kind>(node);
  ConvParams& p = data->params;
  TF_LITE_ENSURE_STATUS(ComputeGeometry<kind>(context, options, input, filter,
                                              bias, output, &p));
  if (input->type == kTfLiteUInt8) {
    TF_LITE_ENSURE_STATUS(
        CheckQuantization(context, input, filter, bias, output));
    p.input_zero_point = input->params.zero_point;
    p.filter_zero_point = filter->params.zero_point;
    p.output_zero_point = output->params.zero_point;
    // Maps filter×input products to output units. Example: scales 0.5, 0.02 and 0.1 give 0.1.
    // CreateXnnOperator refuses values outside [2^-31, 256).
    p.requantization_scale =
        input->params.scale * filter->params.scale / output->params.scale;
    TF_LITE_ENSURE_STATUS(CalculateActivationRangeQuantized(
        context, options.activation, output, &p.quantized_activation_min,
        &p.quantized_activation_max));
  } else {
    TF_LITE_ENSURE_STATUS(CalculateActivationRange(context, options.activation,
                                                   &p.float_activation_min,
                                                   &p.float_activation_max));
  }
  // Depthwise uint8 tries the AVX-512 kernel, then AVX2, then the row kernel. Each choice deletes
  // the XNNPACK operator, resets the kernels below it, and lets the kernel pack filter and bias in
  // its own Prepare. The early return skips the XNNPACK block.
  if constexpr (kernel_type == kXnnpack && kind == kDepthwise) {
    if (input->type == kTfLiteUInt8 &&
        optimized_ops::DepthwiseConvAvx512::Supports(p) &&
        optimized_ops::DepthwiseConvAvx512::Available()) {
      if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
      data->xnn_op = nullptr;
      data->depthwise.reset();
      data->rows.reset();
      if (data->depthwise512 == nullptr) {
        data->depthwise512 =
            std::make_unique<optimized_ops::DepthwiseConvAvx512>();
      }
      data->depthwise512->Prepare(p, filter->data.uint8,
                                  bias != nullptr ? bias->data.i32 : nullptr);
      return kTfLiteOk;
    }
    // Reset when not chosen, so that after a reshape Eval cannot run a kernel prepared for the old
    // parameters.
    data->depthwise512.reset();
    if (input->type == kTfLiteUInt8 &&
        optimized_ops::DepthwiseConvAvx2::Supports(p) &&
        optimized_ops::DepthwiseConvAvx2::Available()) {
      if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
      data->xnn_op = nullptr;
      data->rows.reset();
      if (data->depthwise == nullptr) {
        data->depthwise = std::make_unique<optimized_ops::DepthwiseConvAvx2>();
      }
      data->depthwise->Prepare(p, filter->data.uint8,
                               bias != nullptr ? bias->data.i32 : nullptr);
      return kTfLiteOk;
    }
    data->depthwise.reset();
    if (input->type == kTfLiteUInt8 &&
        optimized_ops::DepthwiseConvRows::Supports(p)) {
      if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
      data->xnn_op = nullptr;
      if (data->rows == nullptr) {
        data->rows = std::make_unique<optimized_ops::DepthwiseConvRows>();
      }
      data->rows->Prepare(p, filter->data.uint8,
                          bias != nullptr ? bias->data.i32 : nullptr);
      return kTfLiteOk;
    }
    data->rows.reset();
  }
  // Regular uint8 convolutions over one input channel try AVX-512 and then AVX2. Either choice
  // drops the XNNPACK operator, the matrix product and the patch buffer, since Eval checks
  // one_channel before gemm.
  if constexpr (kernel_type == kXnnpack && kind == kRegular) {
    if (input->type == kTfLiteUInt8 &&
        optimized_ops::ConvOneChannelAvx512::Supports(p) &&
        optimized_ops::ConvOneChannelAvx512::Available()) {
      if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
      data->xnn_op = nullptr;
      data->gemm.reset();
      data->use_patches = false;
      // Assigning a new empty vector releases the buffer's storage, which clear() would keep.
      data->patches = std::vector<uint8_t>();
      if (data->one_channel == nullptr) {
        data->one_channel =
            std::make_unique<optimized_ops::ConvOneChannelAvx512>();
      }
      data->one_channel->Prepare(p, filter->data.uint8,
                                 bias != nullptr ? bias->data.i32 : nullptr);
      data->one_channel_avx2.reset();
      return kTfLiteOk;
    }
    data->one_channel.reset();
    if (input->type == kTfLiteUInt8 &&
        optimized_ops::ConvOneChannelAvx2::Supports(p) &&
        optimized_ops::ConvOneChannelAvx2::Available()) {
      if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
      data->xnn_op = nullptr;
      data->gemm.reset();
      data->use_patches = false;
      data->patches = std::vector<uint8_t>();
      if (data->one_channel_avx2 == nullptr) {
        data->one_channel_avx2 =
            std::make_unique<optimized_ops::ConvOneChannelAvx2>();
      }
      data->one_channel_avx2->Prepare(
          p, filter->data.uint8, bias != nullptr ? bias->data.i32 : nullptr);
      return kTfLiteOk;
    }
    data->one_channel_avx2.reset();
  }
  // Chooses between the matrix product (over patches or directly on a 1x1 input), an XNNPACK
  // operator and nothing. Nothing means the reference loops.
  if constexpr (kernel_type == kXnnpack) {
    // Bytes the patch buffer would need. The saturating product keeps a huge shape from wrapping
    // to a small size that would pass the bound.
    const int64_t patch_bytes =
        SaturatingProduct({p.batches, p.output_height, p.output_width,
                           p.filter_height, p.filter_width, p.input_channels});
    // Our matrix product outruns XNNPACK's convolution whatever the
    // channels, so with it every uint8 convolution runs on patches.
    const bool use_patches = kind == kRegular && input->type == kTfLiteUInt8 &&
                             (p.input_channels < 4 ||
                              optimized_ops::QuantizedGemm::Available()) &&
                             p.filter_height * p.filter_width > 1 &&
                             patch_bytes <= kMaxKernelScratchBytes;
    // A 1x1, stride-1, unpadded convolution is already a matrix product with rows of in_c bytes.
    // The multiple-of-4 rule matches the row stride gemm is given; in_c 16, for example, rounds to
    // itself.
    const bool pointwise = p.filter_height == 1 && p.filter_width == 1 &&
                           p.stride_height == 1 && p.stride_width == 1 &&
                           p.padding_top == 0 && p.padding_left == 0 &&
                           p.padding_bottom == 0 && p.padding_right == 0 &&
                           p.input_channels % 4 == 0;
    const bool use_gemm = kind == kRegular && input->type == kTfLiteUInt8 &&
                          (use_patches || pointwise) &&
                          optimized_ops::QuantizedGemm::Available();
    // A change of patch mode changes what the operator is built for. Since CreateXnnOperator only
    // compares padding, the operator is deleted here so it is made again. The gemm path needs no
    // operator.
    if (use_patches != data->use_patches || use_gemm) {
      if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
      data->xnn_op = nullptr;
      data->use_patches = use_patches;
    }
    const size_t patch = static_cast<size_t>(p.filter_height) *
                         p.filter_width * p.input_channels;
    // Example: 3x3 taps over 3 channels give patch 27, stride 28 with gemm and 27 without.
    data->patch_stride = use_gemm ? (patch + 3) / 4 * 4 : patch;
    if (use_patches) {
      const size_t pixels = static_cast<size_t>(p.batches) * p.output_height *
                            p.output_width;
      // Allocated in Prepare so Eval never allocates. XNN_EXTRA_BYTES of tail room cover reads
      // past the last row, and GatherPatches' wide moves stay inside it.
      data->patches.assign(pixels * data->patch_stride + XNN_EXTRA_BYTES, 0);
    } else {
      data->patches = std::vector<uint8_t>();
    }
    if (use_gemm) {
      if (data->gemm == nullptr) {
        data->gemm = std::make_unique<optimized_ops::QuantizedGemm>();
      }
      // The depth passed is the real patch length; the stride is supplied at Run.
      data->gemm->Prepare(p, static_cast<int>(patch), p.output_channels,
                          filter->data.uint8,
                          bias != nullptr ? bias->data.i32 : nullptr);
      return kTfLiteOk;
    }
    data->gemm.reset();
    // XNNPACK's indirection holds a pointer per output pixel and tap. Example: a 1024x1024 output
    // with 3x3 taps on 8-byte pointers needs about 75 MB, under the 1 GiB bound. With patches the
    // operator is 1x1, so the bound does not apply to it.
    const int64_t indirection_bytes = SaturatingProduct(
        {p.output_height, p.output_width, p.filter_height, p.filter_width,
         sizeof(void*)});
    if (use_patches || indirection_bytes <= kMaxIndirectionBytes) {
      CreateXnnOperator<kind>(input, filter, bias, output, data);
    } else if (data->xnn_op != nullptr) {
      xnn_delete_operator(data->xnn_op);
      data->xnn_op = nullptr;
    }
  }
  return kTfLiteOk;
}

// Writes, for every output pixel, the input values its filter taps read:
// one row of kh * kw * in_c values per pixel. Filter rows are filled one at
// a time across a whole output row, so the inner loop is a plain strided
// copy. Sizes are held in locals: stores through the byte pointer would
// otherwise make the compiler reload them on every iteration.
void GatherPatches(const ConvParams& p, const uint8_t* input, size_t stride,
                   uint8_t* patches) {
  // Values are copied out of `p` into locals; the existing comment above gives the reason.
  const int c = p.input_channels, in_h = p.input_height, in_w = p.input_width;
  const int out_h = p.output_height, out_w = p.output_width;
  const int kh = p.filter_height, kw = p.filter_width;
  const int sh = p.stride_height, sw = p.stride_width;
  const int dh = p.dilation_height, dw = p.dilation_width;
  const int pad_top = p.padding_top, pad_left = p.padding_left;
  const uint8_t zero = static_cast<uint8_t>(p.input_zero_point);
  const size_t row_bytes = static_cast<size_t>(in_w) * c;
  const int run = kw * c;          // bytes of one filter row
  const size_t patch = stride;  // bytes from pixel to pixel
  const size_t gap = stride - static_cast<size_t>(kh) * run;  // unused tail
  // Bytes from one output column's input to the next.
  const size_t step = static_cast<size_t>(sw) * c;
  // Output columns whose whole filter row lies inside the input.
  const int x_first = static_cast<int>(
      std::min<int64_t>(out_w, (int64_t{pad_left} + sw - 1) / sw));
  // Advances while the last tap column of output x still lies inside the input. Example: input
  // width 5, 3 taps, stride 1, left padding 1 gives x_first 1 and x_end 4, so columns 0 and 4 are
  // bounds-checked.
  int x_end = x_first;
  while (x_end < out_w &&
         int64_t{x_end} * sw - pad_left + int64_t{kw - 1} * dw < in_w) {
    ++x_end;
  }
  for (int b = 0; b < p.batches; ++b) {
    // Start of batch b's image, in_h rows of row_bytes each.
    const uint8_t* image = input + static_cast<size_t>(b) * in_h * row_bytes;
    for (int oy = 0; oy < out_h; ++oy) {
      // First patch of output row oy; the patches of one row's pixels follow each other
      // patch_stride bytes apart.
      uint8_t* pixels =
          patches + (static_cast<size_t>(b) * out_h + oy) * out_w * patch;
      for (int ky = 0; ky < kh; ++ky) {
        // Input row read by filter row ky for this output row.
        const int iy = oy * sh - pad_top + ky * dh;
        uint8_t* out = pixels + static_cast<size_t>(ky) * run;
        // The whole filter row falls in padding, so every pixel gets the zero point, which
        // dequantises to 0 and adds nothing to the sum.
        if (iy < 0 || iy >= in_h) {
          for (int ox = 0; ox < out_w; ++ox) {
            std::memset(out + ox * patch, zero, run);
          }
          continue;
        }
        const uint8_t* row = image + iy * row_bytes;
        // Bounds-checks each tap column, used for border columns and for dilated filters whose
        // taps are not contiguous.
        auto copy_checked = [&](int ox) {
          uint8_t* to = out + ox * patch;
          for (int kx = 0; kx < kw; ++kx) {
            const int ix = ox * sw - pad_left + kx * dw;
            const bool inside = ix >= 0 && ix < in_w;
            for (int i = 0; i < c; ++i) {
              *to++ = inside ? row[static_cast<size_t>(ix) * c + i] : zero;
            }
          }
        };
        // Copies `bytes` from each inside column's first input pixel.
        auto copy_inside = [&](auto bytes) {
          const uint8_t* from =
              row + (static_cast<size_t>(x_first) * sw - pad_left) * c;
          for (int ox = x_first; ox < x_end; ++ox, from += step) {
            std::memcpy(out + ox * patch, from, bytes);
          }
        };
        // Left border columns, where some taps fall in the left padding.
        for (int ox = 0; ox < x_first; ++ox) copy_checked(ox);
        // Bytes after this filter row that later rows overwrite or that
        // nothing reads.
        const size_t spare = static_cast<size_t>(kh - 1 - ky) * run + gap;
        if (dw == 1 && run <= 8 && 8 - run <= spare) {
          // One 8-byte move per pixel: the bytes past `run` land where the
          // pixel's later filter rows go, which are written after this one,
          // or in the unused tail. The input has slack past its end for the
          // over-read.
          copy_inside(std::integral_constant<size_t, 8>());
        } else if (dw == 1 && run <= 4 && 4 - run <= spare) {
          copy_inside(std::integral_constant<size_t, 4>());
        } else if (dw == 1) {
          copy_inside(static_cast<size_t>(run));
        } else {
          // Dilated taps are not contiguous in the input, so each one is copied separately.
          for (int ox = x_first; ox < x_end; ++ox) copy_checked(ox);
        }
        // Right border columns, where some taps fall past the input's right edge.
        for (int ox = x_end; ox < out_w; ++ox) copy_checked(ox);
      }
    }
  }
}

TfLiteStatus RunXnnOperator(TfLiteContext* context, OpData* data,
                            const TfLiteTensor* input, TfLiteTensor* output) {
  const ConvParams& p = data->params;
  pthreadpool_t threadpool = internal::GetThreadpool(context);
  // The patch buffer depends on the input values, so it is gathered again on every Eval.
  if (data->use_patches) {
    GatherPatches(p, input->data.uint8, data->patch_stride,
                  data->patches.data());
  }
  // For float32 use_patches is always false, so the f32 setup reads the input directly.
  const void* source =
      data->use_patches ? static_cast<const void*>(data->patches.data())
                        : input->data.raw;
  const int shape[3] = {p.batches,
                        data->use_patches ? p.output_height : p.input_height,
                        data->use_patches ? p.output_width : p.input_width};
  // Setup is repeated only when a buffer pointer, the thread pool or the shape changed since the
  // last successful setup.
  if (data->setup_input != source ||
      data->setup_output != output->data.raw ||
      data->setup_threadpool != threadpool ||
      !std::equal(shape, shape + 3, data->setup_shape)) {
    const xnn_status setup =
        input->type == kTfLiteUInt8
            ? xnn_setup_convolution2d_nhwc_qu8(
                  data->xnn_op, shape[0], shape[1], shape[2],
                  static_cast<const uint8_t*>(source), output->data.uint8,
                  threadpool)
            : xnn_setup_convolution2d_nhwc_f32(
                  data->xnn_op, shape[0], shape[1], shape[2], input->data.f,
                  output->data.f, threadpool);
    if (setup != xnn_status_success) {
      // Clearing the cache makes the next Eval retry the setup instead of running an operator left
      // half set up.
      data->setup_input = nullptr;
      TF_LITE_KERNEL_LOG(context, "XNNPACK failed to set up a convolution.");
      return kTfLiteError;
    }
    data->setup_input = source;
    data->setup_output = output->data.raw;
    data->setup_threadpool = threadpool;
    std::copy(shape, shape + 3, data->setup_shape);
  }
  if (xnn_run_operator(data->xnn_op, threadpool) != xnn_status_success) {
    TF_LITE_KERNEL_LOG(context, "XNNPACK failed to run a convolution.");
    return kTfLiteError;
  }
  return kTfLiteOk;
}

template <ConvKind kind>
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  // Tensors are read directly; Prepare already checked their count, types and shapes.
  const TfLiteTensor* input = &context->tensors[node->inputs->data[0]];
  const TfLiteTensor* filter = &context->tensors[node->inputs->data[1]];
  const TfLiteTensor* bias = GetOptionalInputTensor(context, node, 2);
  TfLiteTensor* output = &context->tensors[node->outputs->data[0]];
  // At most one fast kernel is set, so this order only decides which field is tested first. None
  // of them take the bias, since each packed it in Prepare.
  if (data->depthwise512 != nullptr) {
    data->depthwise512->Run(data->params, input->data.uint8,
                            output->data.uint8,
                            internal::GetThreadpool(context));
    return kTfLiteOk;
  }
  if (data->depthwise != nullptr) {
    data->depthwise->Run(data->params, input->data.uint8, output->data.uint8,
                         internal::GetThreadpool(context));
    return kTfLiteOk;
  }
  if (data->rows != nullptr) {
    // The row kernel takes no thread pool and runs on the calling thread.
    data->rows->Run(data->params, input->data.uint8, output->data.uint8);
    return kTfLiteOk;
  }
  if (data->one_channel != nullptr) {
    data->one_channel->Run(data->params, input->data.uint8, output->data.uint8,
                           internal::GetThreadpool(context));
    return kTfLiteOk;
  }
  if (data->one_channel_avx2 != nullptr) {
    data->one_channel_avx2->Run(data->params, input->data.uint8,
                                output->data.uint8,
                                internal::GetThreadpool(context));
    return kTfLiteOk;
  }
  if (data->gemm != nullptr) {
    const ConvParams& p = data->params;
    // One gemm row per output pixel across all batches.
    const int pixels = p.batches * p.output_height * p.output_width;
    if (data->use_patches) {
      GatherPatches(p, input->data.uint8, data->patch_stride,
                    data->patches.data());
      data->gemm->Run(data->patches.data(), data->patch_stride, pixels,
                      output->data.uint8, internal::GetThreadpool(context));
    } else {
      // The pointwise case reads the input itself as the matrix: rows of in_c bytes, one per
      // pixel, with in_c already a multiple of 4.
      data->gemm->Run(input->data.uint8, p.input_channels, pixels,
                      output->data.uint8, internal::GetThreadpool(context));
    }
    return kTfLiteOk;
  }
  if (data->xnn_op != nullptr) {
    return RunXnnOperator(context, data, input, output);
  }
  // Reached with kReference, or when no fast kernel and no XNNPACK operator was prepared.
  if (input->type == kTfLiteUInt8) {
    const int32_t* b = bias != nullptr ? bias->data.i32 : nullptr;
    if constexpr (kind == kRegular) {
      reference_ops::Conv(data->params, input->data.uint8, filter->data.uint8,
                          b, output->data.uint8);
    } else {
      reference_ops::DepthwiseConv(data->params, input->data.uint8,
                                   filter->data.uint8, b, output->data.uint8);
    }
  } else {
    const float* b = bias != nullptr ? bias->data.f : nullptr;
    if constexpr (kind == kRegular) {
      reference_ops::Conv(data->params, input->data.f, filter->data.f, b,
                          output->data.f);
    } else {
      reference_ops::DepthwiseConv(data->params, input->data.f, filter->data.f,
                                   b, output->data.f);
    }
  }
  return kTfLiteOk;
}

template <ConvKind kind, KernelType kernel_type>
TfLiteRegistration* Registration() {
  // One static registration per template instance, so every call returns the same pointer. Eval
  // fills the invoke slot and Prepare the prepare slot.
  static TfLiteRegistration r = {Init,
                                 Free,
                                 Prepare<kind, kernel_type>,
                                 Eval<kind>,
                                 nullptr,
                                 0,
                                 nullptr,
                                 0};
  return &r;
}

}  // namespace conv

// CONV_2D with the fast kernels and XNNPACK, falling back to the reference loops.
TfLiteRegistration* Register_CONV_2D() {
  return conv::Registration<conv::kRegular, conv::kXnnpack>();
}
// CONV_2D on the reference loops only, for checking the fast path.
TfLiteRegistration* Register_CONV_2D_REF() {
  return conv::Registration<conv::kRegular, conv::kReference>();
}
// DEPTHWISE_CONV_2D with the AVX-512, AVX2 and row kernels and XNNPACK, falling back to the
// reference loops.
TfLiteRegistration* Register_DEPTHWISE_CONV_2D() {
  return conv::Registration<conv::kDepthwise, conv::kXnnpack>();
}
// DEPTHWISE_CONV_2D on the reference loops only.
TfLiteRegistration* Register_DEPTHWISE_CONV_2D_REF() {
  return conv::Registration<conv::kDepthwise, conv::kReference>();
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
