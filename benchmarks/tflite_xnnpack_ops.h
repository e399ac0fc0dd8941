// CONV_2D and DEPTHWISE_CONV_2D run by XNNPACK's uint8 convolution operators
// alone, for the whole-model peer of the Invoke benchmark: the same model in
// the same interpreter, each convolution one XNNPACK operator, none of our
// kernels (a PAD left unfolded runs ours).
#ifndef BENCHMARKS_TFLITE_XNNPACK_OPS_H_
#define BENCHMARKS_TFLITE_XNNPACK_OPS_H_

#include "tensorflow/lite/mutable_op_resolver.h"

namespace tflite {

// A resolver of the two convolutions (uint8, constant filter and bias) on
// XNNPACK. Preparing a node fails when XNNPACK is missing or refuses it.
MutableOpResolver XnnpackConvResolver();

}  // namespace tflite

#endif  // BENCHMARKS_TFLITE_XNNPACK_OPS_H_
