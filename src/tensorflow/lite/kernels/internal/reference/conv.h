// Plain convolution loops: the definition the fast kernels are tested
// against. `bias` may be null.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_REFERENCE_CONV_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_REFERENCE_CONV_H_

#include <cstdint>

#include "tensorflow/lite/kernels/internal/types.h"

namespace tflite {
namespace reference_ops {

void Conv(const ConvParams& params, const uint8_t* input, const uint8_t* filter,
          const int32_t* bias, uint8_t* output);
void Conv(const ConvParams& params, const float* input, const float* filter,
          const float* bias, float* output);

void DepthwiseConv(const ConvParams& params, const uint8_t* input,
                   const uint8_t* filter, const int32_t* bias, uint8_t* output);
void DepthwiseConv(const ConvParams& params, const float* input,
                   const float* filter, const float* bias, float* output);

// The uint8 output value of accumulator `acc`.
uint8_t Requantize(int32_t acc, const ConvParams& params);

}  // namespace reference_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_REFERENCE_CONV_H_
