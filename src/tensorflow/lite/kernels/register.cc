/*
 * Builds the default resolver by registering each built-in operator with its kernel and the range
 * of operator versions it accepts; PAD gets the kernel that may use XNNPACK.
 */
#include "tensorflow/lite/kernels/register.h"

#include "tensorflow/lite/kernels/builtin_op_kernels.h"

namespace tflite {
namespace ops {
namespace builtin {

BuiltinOpResolver::BuiltinOpResolver() {
  AddBuiltin(BuiltinOperator_CONV_2D, Register_CONV_2D(), 1, 8);
  AddBuiltin(BuiltinOperator_DEPTHWISE_CONV_2D, Register_DEPTHWISE_CONV_2D(),
             1, 7);
  AddBuiltin(BuiltinOperator_PAD, Register_PAD(), 1, 4);
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
