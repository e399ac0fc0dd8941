/*
 * Builds an op resolver in which uint8 CONV_2D and DEPTHWISE_CONV_2D nodes each run as one XNNPACK
 * convolution operator, while PAD runs TFLite's builtin kernel. Each node's user_data is a heap
 * slot holding that operator. Init leaves the slot empty. Prepare reads shapes, quantization and
 * options, adds the node's fused padding to XNNPACK's padding, creates the operator and resizes
 * the output. Invoke binds the current input and output buffers and runs the operator on the
 * context's thread pool, and Free deletes both the operator and the slot. One template flag
 * chooses the filter layout and grouping; Init, Invoke and Free are shared.
 */
#include "tflite_xnnpack_ops.h"

#include <xnnpack.h>

#include <cstdint>

#include "tensorflow/lite/c/builtin_op_data.h"
#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/builtin_op_kernels.h"
#include "tensorflow/lite/kernels/internal/xnnpack.h"
#include "tensorflow/lite/kernels/kernel_util.h"

namespace tflite {
namespace {

// The options both convolutions share.
struct Options {
  TfLitePadding padding;
  int stride_w, stride_h, dilation_w, dilation_h;
  TfLiteFusedActivation activation;
  // Extra padding per side carried by the node; Prepare adds it both to the input size the output
  // is computed from and to the padding XNNPACK applies.
  TfLiteFusedPadding fused;
};

// The two parameter structs name these fields alike.
template <typename Params>
Options OptionsOf(const void* builtin_data) {
  // builtin_data must point to a Params; Prepare picks the type from kDepthwise, the same flag
  // that chose the registration.
  const auto* p = static_cast<const Params*>(builtin_data);
  return {p->padding,
          p->stride_width,
          p->stride_height,
          p->dilation_width_factor,
          p->dilation_height_factor,
          p->activation,
          p->fused_padding};
}

// Starts the slot empty, so Free can tell whether Prepare ever created an operator.
void* Init(TfLiteContext*, const char*, size_t) {
  return new xnn_operator_t(nullptr);
}

// Deletes the operator only if one was created, then the slot itself.
void Free(TfLiteContext*, void* buffer) {
  auto* op = static_cast<xnn_operator_t*>(buffer);
  if (*op != nullptr) xnn_delete_operator(*op);
  delete op;
}

// Runs again whenever the node is re-prepared, so it first deletes any earlier operator. Resetting
// the slot to null keeps Free from deleting that operator twice if a later check fails.
template <bool kDepthwise>
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* op = static_cast<xnn_operator_t*>(node->user_data);
  if (*op != nullptr) xnn_delete_operator(*op);
  *op = nullptr;
  const TfLiteTensor& input = context->tensors[node->inputs->data[0]];
  const TfLiteTensor& filter = context->tensors[node->inputs->data[1]];
  // The third input is optional: absent when the node has two inputs or its index is negative, and
  // XNNPACK then gets a null bias.
  const TfLiteTensor* bias =
      node->inputs->size > 2 && node->inputs->data[2] >= 0
          ? &context->tensors[node->inputs->data[2]]
          : nullptr;
  TfLiteTensor& output = context->tensors[node->outputs->data[0]];
  // A node that is not uint8 NHWC input with a 4-D filter fails to prepare; nothing falls back to
  // a builtin kernel.
  TF_LITE_ENSURE(context, XnnpackAvailable() && input.type == kTfLiteUInt8 &&
                              input.dims->size == 4 && filter.dims->size == 4);
  const Options o =
      kDepthwise ? OptionsOf<TfLiteDepthwiseConvParams>(node->builtin_data)
                 : OptionsOf<TfLiteConvParams>(node->builtin_data);
  const int in_h = input.dims->data[1], in_w = input.dims->data[2];
  const int in_c = input.dims->data[3];
  const int kh = filter.dims->data[1], kw = filter.dims->data[2];
  // A regular filter is laid out with output channels first, so out_c is dims[0]; a depthwise
  // filter keeps its channels last, in dims[3].
  const int out_c = kDepthwise ? filter.dims->data[3] : filter.dims->data[0];
  // int64 so the sum cannot overflow int; e.g. in_h 224 with fused top 1 and bottom 1 gives
  // padded_h 226, and the output size is computed from that.
  const int64_t padded_h = int64_t{in_h} + o.fused.top + o.fused.bottom;
  const int64_t padded_w = int64_t{in_w} + o.fused.left + o.fused.right;
  const int64_t out_h =
      ComputeOutSize(o.padding, padded_h, kh, o.stride_h, o.dilation_h);
  const int64_t out_w =
      ComputeOutSize(o.padding, padded_w, kw, o.stride_w, o.dilation_w);
  // Rejects any shape for which no output row or column results.
  TF_LITE_ENSURE(context, out_h > 0 && out_w > 0);
  int64_t after_h, after_w;
  const int64_t top =
      ComputePadding(o.stride_h, o.dilation_h, padded_h, kh, out_h, &after_h);
  const int64_t left =
      ComputePadding(o.stride_w, o.dilation_w, padded_w, kw, out_w, &after_w);
  int32_t act_min, act_max;
  // Turns the fused activation into a clamp range in the output's quantized values, passed below
  // as XNNPACK's output min and max.
  TF_LITE_ENSURE_OK(
      context, CalculateActivationRangeQuantized(context, o.activation, &output,
                                                 &act_min, &act_max));
  // XNNPACK takes padding as top, right, bottom, left, each the computed padding plus the node's
  // fused padding. A depthwise node becomes in_c groups of one input channel with out_c / in_c
  // outputs each (32 in and 64 out give 32 groups of 1 to 2); a regular node is one group of in_c
  // to out_c. Filter and bias are read here, not in Invoke, so they must hold their values when
  // the node is prepared.
  const xnn_status status = xnn_create_convolution2d_nhwc_qu8(
      static_cast<uint32_t>(top + o.fused.top),
      static_cast<uint32_t>(after_w + o.fused.right),
      static_cast<uint32_t>(after_h + o.fused.bottom),
      static_cast<uint32_t>(left + o.fused.left), kh, kw, o.stride_h,
      o.stride_w, o.dilation_h, o.dilation_w, kDepthwise ? in_c : 1,
      kDepthwise ? 1 : in_c, kDepthwise ? out_c / in_c : out_c, in_c, out_c,
      static_cast<uint8_t>(input.params.zero_point), input.params.scale,
      static_cast<uint8_t>(filter.params.zero_point), filter.params.scale,
      filter.data.uint8, bias != nullptr ? bias->data.i32 : nullptr,
      static_cast<uint8_t>(output.params.zero_point), output.params.scale,
      static_cast<uint8_t>(act_min), static_cast<uint8_t>(act_max),
      kDepthwise ? XNN_FLAG_DEPTHWISE_CONVOLUTION : 0, op);
  TF_LITE_ENSURE(context, status == xnn_status_success);
  // ResizeTensor takes ownership of shape: batch from the input, then out_h, out_w and out_c.
  TfLiteIntArray* shape = TfLiteIntArrayCreate(4);
  TF_LITE_ENSURE(context, shape != nullptr);
  shape->data[0] = input.dims->data[0];
  shape->data[1] = static_cast<int>(out_h);
  shape->data[2] = static_cast<int>(out_w);
  shape->data[3] = out_c;
  return context->ResizeTensor(context, &output, shape);
}

// Sets the operator up on every call, as a delegate does when the tensors
// may have moved: a few microseconds against milliseconds of work.
TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  // Batch, height and width are taken again from the input's dims, the same ones the output was
  // sized from in Prepare.
  const xnn_operator_t op = *static_cast<xnn_operator_t*>(node->user_data);
  const TfLiteTensor& input = context->tensors[node->inputs->data[0]];
  TfLiteTensor& output = context->tensors[node->outputs->data[0]];
  // XNNPACK spreads the work over the context's thread pool.
  pthreadpool_t threadpool = internal::GetThreadpool(context);
  // && skips the run when setup fails; either failure reports an error for the node.
  TF_LITE_ENSURE(context,
                 xnn_setup_convolution2d_nhwc_qu8(
                     op, input.dims->data[0], input.dims->data[1],
                     input.dims->data[2], input.data.uint8, output.data.uint8,
                     threadpool) == xnn_status_success &&
                     xnn_run_operator(op, threadpool) == xnn_status_success);
  return kTfLiteOk;
}

template <bool kDepthwise>
const TfLiteRegistration* Registration() {
  // Function-local static: one registration per kDepthwise value, built once, so the returned
  // pointer stays valid for the program.
  static const TfLiteRegistration r = {
      Init, Free, Prepare<kDepthwise>, Invoke, nullptr, 0, nullptr, 0};
  return &r;
}

}  // namespace

MutableOpResolver XnnpackConvResolver() {
  MutableOpResolver resolver;
  // A PAD the interpreter does not fold into its convolution runs ours.
  resolver.AddBuiltin(BuiltinOperator_PAD, ops::builtin::Register_PAD(), 1, 4);
  // Versions 1 through 8 of each convolution resolve here; nodes these kernels cannot handle fail
  // in Prepare.
  resolver.AddBuiltin(BuiltinOperator_CONV_2D, Registration<false>(), 1, 8);
  resolver.AddBuiltin(BuiltinOperator_DEPTHWISE_CONV_2D, Registration<true>(),
                      1, 8);
  return resolver;
}

}  // namespace tflite
