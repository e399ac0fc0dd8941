/*
 * Runs an interpreter and, when a delegate fails, retries with the same inputs on the CPU.
 */
#include "tensorflow/lite/delegates/interpreter_utils.h"

#include <cstring>
#include <string>
#include <vector>

namespace tflite {
namespace delegates {

TfLiteStatus InterpreterUtils::InvokeWithCPUFallback(Interpreter* interpreter) {
  TfLiteStatus status = interpreter->Invoke();
  // Only a delegate failure triggers the fallback; success and other errors return at once.
  if (status != kTfLiteDelegateError) return status;

  // Inputs are saved before delegates are removed, since reallocation may replace their buffers;
  // null data is saved as empty.
  std::vector<std::string> inputs;
  for (size_t i = 0; i < interpreter->inputs().size(); ++i) {
    const TfLiteTensor* t = interpreter->input_tensor(i);
    inputs.emplace_back(t->data.raw != nullptr ? t->data.raw : "",
                        t->data.raw != nullptr ? t->bytes : 0);
  }
  TF_LITE_ENSURE_STATUS(interpreter->RemoveAllDelegates());
  TF_LITE_ENSURE_STATUS(interpreter->AllocateTensors());
  for (size_t i = 0; i < inputs.size(); ++i) {
    TfLiteTensor* t = interpreter->input_tensor(i);
    // Only inputs whose byte size is unchanged are restored.
    if (t->bytes == inputs[i].size()) {
      std::memcpy(t->data.raw, inputs[i].data(), inputs[i].size());
    }
  }
  status = interpreter->Invoke();
  // A CPU success becomes kTfLiteDelegateError so the caller learns a fallback happened.
  return status == kTfLiteOk ? kTfLiteDelegateError : status;
}

}  // namespace delegates
}  // namespace tflite
