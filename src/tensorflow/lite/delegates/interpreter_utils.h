// Invocation helpers for interpreters with delegates.
#ifndef TENSORFLOW_LITE_DELEGATES_INTERPRETER_UTILS_H_
#define TENSORFLOW_LITE_DELEGATES_INTERPRETER_UTILS_H_

#include "tensorflow/lite/interpreter.h"

namespace tflite {
namespace delegates {

class InterpreterUtils {
 public:
  // Invokes `interpreter`. When a delegate fails the invocation
  // (kTfLiteDelegateError), removes all delegates, allocates the tensors
  // again with the inputs kept, and invokes on the CPU; a CPU run that then
  // succeeds returns kTfLiteDelegateError to tell the caller a fallback
  // happened. Other results are returned unchanged.
  static TfLiteStatus InvokeWithCPUFallback(Interpreter* interpreter);
};

}  // namespace delegates
}  // namespace tflite

#endif  // TENSORFLOW_LITE_DELEGATES_INTERPRETER_UTILS_H_
