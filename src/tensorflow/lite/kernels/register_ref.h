// The resolver of the built-in operators on their reference kernels: the
// same operators and checks as BuiltinOpResolver, computed by plain loops.
#ifndef TENSORFLOW_LITE_KERNELS_REGISTER_REF_H_
#define TENSORFLOW_LITE_KERNELS_REGISTER_REF_H_

#include "tensorflow/lite/mutable_op_resolver.h"

namespace tflite {
namespace ops {
namespace builtin {

class BuiltinRefOpResolver : public MutableOpResolver {
 public:
  BuiltinRefOpResolver();
};

}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_REGISTER_REF_H_
