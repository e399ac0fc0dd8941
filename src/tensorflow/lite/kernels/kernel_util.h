// Helpers shared by the kernels: tensor access, output sizes and padding of
// windowed operators, and activation ranges.
#ifndef TENSORFLOW_LITE_KERNELS_KERNEL_UTIL_H_
#define TENSORFLOW_LITE_KERNELS_KERNEL_UTIL_H_

#include <cstdint>

#include "tensorflow/lite/c/builtin_op_data.h"
#include "tensorflow/lite/c/common.h"

namespace tflite {

inline int NumInputs(const TfLiteNode* node) { return node->inputs->size; }
inline int NumOutputs(const TfLiteNode* node) { return node->outputs->size; }
inline int NumDimensions(const TfLiteTensor* t) { return t->dims->size; }
inline int SizeOfDimension(const TfLiteTensor* t, int dim) {
  return t->dims->data[dim];
}
inline bool IsConstantTensor(const TfLiteTensor* t) {
  return t->allocation_type == kTfLiteMmapRo;
}
// Elements of `t` (1 for a scalar).
int64_t NumElements(const TfLiteTensor* t);

// Input `index` of `node`, or null when it is omitted (-1) or out of range.
const TfLiteTensor* GetOptionalInputTensor(const TfLiteContext* context,
                                           const TfLiteNode* node, int index);
// Like GetOptionalInputTensor, but reports a missing tensor as an error.
TfLiteStatus GetInputSafe(const TfLiteContext* context, const TfLiteNode* node,
                          int index, const TfLiteTensor** tensor);
TfLiteStatus GetOutputSafe(const TfLiteContext* context, const TfLiteNode* node,
                           int index, TfLiteTensor** tensor);

// Output size of one spatial dimension of a windowed operator; 0 or less
// when the window does not fit.
int64_t ComputeOutSize(TfLitePadding padding, int64_t image_size,
                       int64_t filter_size, int64_t stride, int64_t dilation);

// Padding before (returned) and after (`*after`) one spatial dimension, with
// the odd element after, as TensorFlow's SAME padding places it.
int64_t ComputePadding(int64_t stride, int64_t dilation, int64_t in_size,
                       int64_t filter_size, int64_t out_size, int64_t* after);

// The float range a fused activation clamps to; an error for activations
// the kernels do not fuse (tanh, sign bit, sigmoid).
TfLiteStatus CalculateActivationRange(TfLiteContext* context,
                                      TfLiteFusedActivation activation,
                                      float* act_min, float* act_max);

// The same range in the uint8 values of `output`: each float bound is mapped
// to round_half_even(bound / scale + zero_point) in float, clamped to
// [0, 255].
TfLiteStatus CalculateActivationRangeQuantized(TfLiteContext* context,
                                               TfLiteFusedActivation activation,
                                               const TfLiteTensor* output,
                                               int32_t* act_min,
                                               int32_t* act_max);

}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_KERNEL_UTIL_H_
