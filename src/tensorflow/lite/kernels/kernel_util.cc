/*
 * Tensor lookups, output sizes and padding of windowed operators, and activation ranges for the
 * kernels. Lookups check the position in the node's list, then the tensor index against the
 * context's table, and return pointers into that table. ComputeOutSize gives the output length
 * that ComputePadding takes. The quantized activation range is derived from the float one.
 */
#include "tensorflow/lite/kernels/kernel_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tflite {

int64_t NumElements(const TfLiteTensor* t) {
  int64_t n = 1;
  // An empty dims list (a scalar) leaves the product at 1; any zero dimension gives 0.
  for (int i = 0; i < t->dims->size; ++i) n *= t->dims->data[i];
  return n;
}

const TfLiteTensor* GetOptionalInputTensor(const TfLiteContext* context,
                                           const TfLiteNode* node, int index) {
  // Both the position in the node's list and the tensor index it names are checked; an omitted
  // input stored as -1 fails the second check.
  if (index < 0 || index >= node->inputs->size) return nullptr;
  const int tensor_index = node->inputs->data[index];
  if (tensor_index < 0 ||
      static_cast<size_t>(tensor_index) >= context->tensors_size) {
    return nullptr;
  }
  return &context->tensors[tensor_index];
}

TfLiteStatus GetInputSafe(const TfLiteContext* context, const TfLiteNode* node,
                          int index, const TfLiteTensor** tensor) {
  *tensor = GetOptionalInputTensor(context, node, index);
  if (*tensor == nullptr) {
    // ReportError takes a non-const context, hence the casts.
    const_cast<TfLiteContext*>(context)->ReportError(
        const_cast<TfLiteContext*>(context), "Input %d is missing.", index);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus GetOutputSafe(const TfLiteContext* context, const TfLiteNode* node,
                           int index, TfLiteTensor** tensor) {
  *tensor = nullptr;
  // The same two checks as GetOptionalInputTensor; *tensor stays null when either fails.
  if (index >= 0 && index < node->outputs->size) {
    const int tensor_index = node->outputs->data[index];
    if (tensor_index >= 0 &&
        static_cast<size_t>(tensor_index) < context->tensors_size) {
      *tensor = &context->tensors[tensor_index];
    }
  }
  if (*tensor == nullptr) {
    const_cast<TfLiteContext*>(context)->ReportError(
        const_cast<TfLiteContext*>(context), "Output %d is missing.", index);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

int64_t ComputeOutSize(TfLitePadding padding, int64_t image_size,
                       int64_t filter_size, int64_t stride, int64_t dilation) {
  // The span of the dilated filter: filter 3 with dilation 2 covers 5 input elements.
  const int64_t effective = (filter_size - 1) * dilation + 1;
  if (stride <= 0) return 0;
  switch (padding) {
    case kTfLitePaddingSame:
      // SAME ignores the filter and rounds image/stride up: 7 with stride 2 gives 4.
      return (image_size + stride - 1) / stride;
    case kTfLitePaddingValid:
      // VALID counts window positions fully inside the image: image 7, span 5 and stride 1 give 3;
      // an image shorter than the span gives 0.
      return image_size < effective ? 0 : (image_size - effective) / stride + 1;
    default:
      return 0;
  }
}

int64_t ComputePadding(int64_t stride, int64_t dilation, int64_t in_size,
                       int64_t filter_size, int64_t out_size, int64_t* after) {
  const int64_t effective = (filter_size - 1) * dilation + 1;
  // The input length the outputs reach beyond the input, never negative; halving puts the odd
  // element after. Example: input 6, filter 3, stride 2 and output 3 need 2*2+3-6 = 1, so 0 before
  // and 1 after.
  const int64_t total =
      std::max<int64_t>((out_size - 1) * stride + effective - in_size, 0);
  *after = total - total / 2;
  return total / 2;
}

TfLiteStatus CalculateActivationRange(TfLiteContext* context,
                                      TfLiteFusedActivation activation,
                                      float* act_min, float* act_max) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  switch (activation) {
    case kTfLiteActNone:
      *act_min = -kInf;
      *act_max = kInf;
      return kTfLiteOk;
    case kTfLiteActRelu:
      *act_min = 0;
      *act_max = kInf;
      return kTfLiteOk;
    case kTfLiteActReluN1To1:
      *act_min = -1;
      *act_max = 1;
      return kTfLiteOk;
    case kTfLiteActRelu6:
      *act_min = 0;
      *act_max = 6;
      return kTfLiteOk;
    default:
      context->ReportError(context, "Fused activation %d is not supported.",
                           static_cast<int>(activation));
      return kTfLiteError;
  }
}

TfLiteStatus CalculateActivationRangeQuantized(TfLiteContext* context,
                                               TfLiteFusedActivation activation,
                                               const TfLiteTensor* output,
                                               int32_t* act_min,
                                               int32_t* act_max) {
  float fmin, fmax;
  // Returns the error at once for an activation that is not fused.
  TF_LITE_ENSURE_STATUS(
      CalculateActivationRange(context, activation, &fmin, &fmax));
  const float scale = output->params.scale;
  const float zero_point = static_cast<float>(output->params.zero_point);
  auto quantize = [&](float x) {
    // With a positive scale, infinite bounds stay infinite and clamp to 0 or 255. Example: Relu6
    // with scale 0.05 and zero point 10 maps 0 to 10 and 6 to 130.
    return static_cast<int32_t>(
        std::lrintf(std::min(std::max(x / scale + zero_point, 0.0f), 255.0f)));
  };
  *act_min = quantize(fmin);
  *act_max = quantize(fmax);
  return kTfLiteOk;
}

}  // namespace tflite
