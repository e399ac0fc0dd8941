// PAD for uint8, int8, int32 and float32 tensors of rank up to 6, with
// constant, non-negative paddings. Quantised tensors are padded with the
// output zero point (input and output share their quantisation), others with
// zero.
#include <xnnpack.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/builtin_op_kernels.h"
#include "tensorflow/lite/kernels/internal/reference/pad.h"
#include "tensorflow/lite/kernels/internal/xnnpack.h"
#include "tensorflow/lite/kernels/kernel_util.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace pad {

// Chosen at registration and used only by Prepare to decide whether to create an XNNPACK operator;
// Eval has no template parameter and takes the XNNPACK path only when an operator exists.
enum KernelType { kReference, kXnnpack };

// Bounds the fixed arrays in OpData; Prepare rejects inputs of higher rank before any of them is
// filled.
constexpr int kMaxRank = 6;

// Per-node state. Prepare fills it from the input type, shape and paddings, and Eval reads only
// this struct and the tensor buffers.
struct OpData {
  int rank = 0;
  // Only the first `rank` entries of these three arrays are meaningful; pre and post count the
  // elements added before and after each dimension.
  size_t input_shape[kMaxRank] = {};
  size_t pre[kMaxRank] = {};
  size_t post[kMaxRank] = {};
  // 1 for uint8 and int8, 4 for int32 and float32; it selects between the x8 and x32 XNNPACK
  // functions and is passed to the reference kernel.
  size_t element_size = 0;
  uint32_t padding_value = 0;  // element bits, little-endian
  // Created at most once per node by Prepare and deleted in Free; while it is null, Eval uses the
  // reference kernel.
  xnn_operator_t xnn_op = nullptr;
  // The same padding with unpadded inner dimensions folded into their outer
  // neighbour, so that XNNPACK copies long rows instead of single elements.
  int xnn_rank = 0;
  size_t xnn_shape[kMaxRank] = {};
  size_t xnn_pre[kMaxRank] = {};
  size_t xnn_post[kMaxRank] = {};
  // Set by Prepare: the operator must be set up again before it runs.
  bool needs_setup = true;
  // The buffers and thread pool of the last successful setup; Eval sets the operator up again
  // whenever the current call's values differ from these.
  const void* setup_input = nullptr;
  void* setup_output = nullptr;
  pthreadpool_t setup_threadpool = nullptr;
};

// Ignores the operator's options; the state lives until Free.
void* Init(TfLiteContext*, const char*, size_t) { return new OpData; }

void Free(TfLiteContext*, void* buffer) {
  auto* data = static_cast<OpData*>(buffer);
  if (data->xnn_op != nullptr) xnn_delete_operator(data->xnn_op);
  delete data;
}

// Reads the paddings tensor ([rank, 2], int32 or int64) into `data`.
TfLiteStatus ReadPaddings(TfLiteContext* context, const TfLiteTensor* paddings,
                          OpData* data) {
  // Paddings are read only here in Prepare, never in Eval, so they must be known before execution.
  TF_LITE_ENSURE_MSG(context, IsConstantTensor(paddings),
                     "The paddings must be constant");
  TF_LITE_ENSURE_MSG(context,
                     paddings->type == kTfLiteInt32 ||
                         paddings->type == kTfLiteInt64,
                     "The paddings must be int32 or int64");
  TF_LITE_ENSURE_EQ(context, NumDimensions(paddings), 2);
  // One row per input dimension, which is why the caller must set data->rank before calling.
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(paddings, 0), data->rank);
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(paddings, 1), 2);
  for (int d = 0; d < data->rank; ++d) {
    int64_t before, after;
    if (paddings->type == kTfLiteInt32) {
      // Row d holds [before, after] at elements 2*d and 2*d+1: for rank 4, {0,0,1,0,0,1,0,0} adds
      // one entry before dimension 1 and one after dimension 2.
      before = paddings->data.i32[2 * d];
      after = paddings->data.i32[2 * d + 1];
    } else {
      before = paddings->data.i64[2 * d];
      after = paddings->data.i64[2 * d + 1];
    }
    TF_LITE_ENSURE_MSG(context, before >= 0 && after >= 0,
                       "Paddings must not be negative");
    // Each output dimension is later stored as an int in the output shape, so the padded size must
    // fit in int32.
    TF_LITE_ENSURE_MSG(context,
                       before + after + static_cast<int64_t>(data->input_shape[d]) <=
                           INT32_MAX,
                       "Padded size is too large");
    // Both values were checked non-negative above, so these casts keep their values.
    data->pre[d] = static_cast<size_t>(before);
    data->post[d] = static_cast<size_t>(after);
  }
  return kTfLiteOk;
}

// Fills the xnn_* fields from the plain shape and paddings.
void FoldUnpaddedDimensions(OpData* data) {
  int rank = data->rank;
  size_t shape[kMaxRank], pre[kMaxRank], post[kMaxRank];
  std::copy(data->input_shape, data->input_shape + rank, shape);
  std::copy(data->pre, data->pre + rank, pre);
  std::copy(data->post, data->post + rank, post);
  // Folds the innermost dimension into its outer neighbour while it has no padding, stopping at
  // rank 1. Example: shape [1,5,7,3], pre [0,1,1,0], post [0,1,1,0] becomes shape [1,5,21], pre
  // [0,1,3], post [0,1,3]; the loop then stops because the new last dimension is padded. All-zero
  // paddings on [2,3] become shape [6] with no padding.
  while (rank > 1 && pre[rank - 1] == 0 && post[rank - 1] == 0) {
    const size_t inner = shape[rank - 1];
    --rank;
    // Scaling pre and post by the inner size keeps them counted in elements of the merged
    // dimension, which is exact only because the removed dimension has no padding.
    shape[rank - 1] *= inner;
    pre[rank - 1] *= inner;
    post[rank - 1] *= inner;
  }
  data->xnn_rank = rank;
  std::copy(shape, shape + rank, data->xnn_shape);
  std::copy(pre, pre + rank, data->xnn_pre);
  std::copy(post, post + rank, data->xnn_post);
}

// Runs whenever the interpreter prepares the node. It validates the node, fills OpData, resizes
// the output and marks the operator for a new setup. For the XNNPACK kernel it also creates the
// operator, which is not recreated on later calls.
template <KernelType kernel_type>
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  TF_LITE_ENSURE(context, data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor *input, *paddings;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &paddings));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  // The kernels read the input while writing the output, so both must not be the same tensor.
  TF_LITE_ENSURE_MSG(context, input != output, "Input and output must differ");
  switch (input->type) {
    case kTfLiteUInt8:
    case kTfLiteInt8:
      // With shared parameters, copied bytes keep their meaning and padding with the zero point
      // stands for the real value 0. For example, with scale 0.5 and zero point 7, byte 7 means
      // 0.0.
      TF_LITE_ENSURE_MSG(
          context,
          input->params.scale == output->params.scale &&
              input->params.zero_point == output->params.zero_point,
          "Input and output of a quantised PAD must share scale and zero "
          "point");
      // Checked before the narrowing cast below, which would otherwise wrap an out-of-range zero
      // point into a different byte.
      TF_LITE_ENSURE_MSG(context,
                         input->type == kTfLiteUInt8
                             ? output->params.zero_point >= 0 &&
                                   output->params.zero_point <= 255
                             : output->params.zero_point >= -128 &&
                                   output->params.zero_point <= 127,
                         "Zero point out of range");
      data->element_size = 1;
      // For int8 the cast keeps the two's-complement byte, so -1 becomes 0xFF, held in the low
      // byte of padding_value.
      data->padding_value =
          static_cast<uint8_t>(output->params.zero_point);
      break;
    case kTfLiteInt32:
    case kTfLiteFloat32:
      data->element_size = 4;
      // An all-zero bit pattern is both integer 0 and float +0.0.
      data->padding_value = 0;
      break;
    default:
      TF_LITE_KERNEL_LOG(context, "PAD does not support type %s.",
                         TfLiteTypeGetName(input->type));
      return kTfLiteError;
  }
  data->rank = NumDimensions(input);
  TF_LITE_ENSURE_MSG(context, data->rank <= kMaxRank,
                     "PAD supports tensors of rank up to 6");
  for (int d = 0; d < data->rank; ++d) {
    data->input_shape[d] = static_cast<size_t>(SizeOfDimension(input, d));
  }
  TF_LITE_ENSURE_STATUS(ReadPaddings(context, paddings, data));

  TfLiteIntArray* shape = TfLiteIntArrayCreate(data->rank);
  TF_LITE_ENSURE(context, shape != nullptr);
  for (int d = 0; d < data->rank; ++d) {
    // Output dimension d is pre + size + post: [1,2,2,1] with one entry before dimension 1 and one
    // after dimension 2 gives [1,3,3,1].
    shape->data[d] =
        static_cast<int>(data->pre[d] + data->input_shape[d] + data->post[d]);
  }
  TF_LITE_ENSURE_STATUS(context->ResizeTensor(context, output, shape));
  // Recomputed on every Prepare because the shape or paddings may have changed; needs_setup makes
  // Eval pass the new folded shape to XNNPACK.
  FoldUnpaddedDimensions(data);
  data->needs_setup = true;

  // Rank-0 inputs, an unavailable XNNPACK and the reference kernel type all leave xnn_op null,
  // which sends Eval to the reference loops.
  if (kernel_type == kXnnpack && data->xnn_op == nullptr &&
      data->rank > 0 && XnnpackAvailable()) {
    const xnn_status status =
        data->element_size == 1
            ? xnn_create_constant_pad_nd_x8(&data->padding_value, 0,
                                            &data->xnn_op)
            : xnn_create_constant_pad_nd_x32(&data->padding_value, 0,
                                             &data->xnn_op);
    // A failed creation keeps the node on the reference path instead of failing Prepare.
    if (status != xnn_status_success) data->xnn_op = nullptr;
  }
  return kTfLiteOk;
}

// Uses XNNPACK when Prepare created an operator and the input holds data; otherwise it uses the
// reference loops with the same OpData.
TfLiteStatus Eval(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<OpData*>(node->user_data);
  const TfLiteTensor* input = &context->tensors[node->inputs->data[0]];
  TfLiteTensor* output = &context->tensors[node->outputs->data[0]];
  // An input of zero bytes goes to the reference kernel rather than XNNPACK.
  if (data->xnn_op != nullptr && input->bytes != 0) {
    pthreadpool_t threadpool = internal::GetThreadpool(context);
    // Setup binds the folded shape, paddings, buffer pointers and thread pool into the operator.
    // It is repeated after Prepare or when any pointer differs from the last setup; otherwise the
    // operator runs as it was last set up.
    if (data->needs_setup || data->setup_input != input->data.raw ||
        data->setup_output != output->data.raw ||
        data->setup_threadpool != threadpool) {
      const xnn_status setup =
          data->element_size == 1
              ? xnn_setup_constant_pad_nd_x8(data->xnn_op, data->xnn_rank,
                                             data->xnn_shape, data->xnn_pre,
                                             data->xnn_post, input->data.raw,
                                             output->data.raw, threadpool)
              : xnn_setup_constant_pad_nd_x32(data->xnn_op, data->xnn_rank,
                                              data->xnn_shape, data->xnn_pre,
                                              data->xnn_post, input->data.raw,
                                              output->data.raw, threadpool);
      if (setup != xnn_status_success) {
        TF_LITE_KERNEL_LOG(context, "XNNPACK failed to set up PAD.");
        return kTfLiteError;
      }
      // The cached values are updated only after a successful setup, so a failed setup is
      // attempted again on the next Eval.
      data->needs_setup = false;
      data->setup_input = input->data.raw;
      data->setup_output = output->data.raw;
      data->setup_threadpool = threadpool;
    }
    if (xnn_run_operator(data->xnn_op, threadpool) != xnn_status_success) {
      TF_LITE_KERNEL_LOG(context, "XNNPACK failed to run PAD.");
      return kTfLiteError;
    }
    return kTfLiteOk;
  }
  // The padding value's bytes in element order (the value fits in the
  // element's low bytes on this little-endian target).
  reference_ops::Pad(data->rank, data->input_shape, data->pre, data->post,
                     data->element_size, &data->padding_value,
                     input->data.raw, output->data.raw);
  return kTfLiteOk;
}

// One static registration per kernel type; both types share Init, Free and Eval.
template <KernelType kernel_type>
TfLiteRegistration* Registration() {
  static TfLiteRegistration r = {
      Init, Free, Prepare<kernel_type>, Eval, nullptr, 0, nullptr, 0};
  return &r;
}

}  // namespace pad

// The default PAD may use XNNPACK; PAD_REF instantiates Prepare with kReference, which never
// creates an operator, so its Eval always runs the reference loops.
TfLiteRegistration* Register_PAD() {
  return pad::Registration<pad::kXnnpack>();
}
TfLiteRegistration* Register_PAD_REF() {
  return pad::Registration<pad::kReference>();
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
