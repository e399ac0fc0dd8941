// Registrations of the built-in kernels. The plain ones run on XNNPACK; the
// _REF ones run the reference loops and exist to check the fast ones.
#ifndef TENSORFLOW_LITE_KERNELS_BUILTIN_OP_KERNELS_H_
#define TENSORFLOW_LITE_KERNELS_BUILTIN_OP_KERNELS_H_

#include "tensorflow/lite/c/common.h"

namespace tflite {
namespace ops {
namespace builtin {

TfLiteRegistration* Register_CONV_2D();
TfLiteRegistration* Register_CONV_2D_REF();
TfLiteRegistration* Register_DEPTHWISE_CONV_2D();
TfLiteRegistration* Register_DEPTHWISE_CONV_2D_REF();
TfLiteRegistration* Register_PAD();
TfLiteRegistration* Register_PAD_REF();

}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_BUILTIN_OP_KERNELS_H_
