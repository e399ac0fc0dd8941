// Fuzz target of the model loader: any bytes go through loading, interpreter
// building, tensor allocation and (for small graphs) invocation. Every stage
// must fail cleanly or succeed; crashes and sanitizer reports are bugs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace {

class SilentReporter : public tflite::ErrorReporter {
 public:
  using ErrorReporter::Report;
  int Report(const char*, va_list) override { return 0; }
};

// Graphs with more tensor memory than this are built but not run: they are
// valid, only slow.
constexpr size_t kMaxInvokeBytes = size_t{8} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SilentReporter reporter;
  static const tflite::ops::builtin::BuiltinOpResolver resolver;
  auto model = tflite::FlatBufferModel::BuildFromBuffer(
      reinterpret_cast<const char*>(data), size, &reporter);
  if (model == nullptr) return 0;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    return 0;
  }
  size_t bytes = 0;
  for (size_t i = 0; i < interpreter->tensors_size(); ++i) {
    bytes += interpreter->tensor(static_cast<int>(i))->bytes;
  }
  if (bytes > kMaxInvokeBytes) return 0;
  for (size_t i = 0; i < interpreter->inputs().size(); ++i) {
    TfLiteTensor* t = interpreter->input_tensor(i);
    if (t->data.raw != nullptr) std::memset(t->data.raw, 0x5a, t->bytes);
  }
  interpreter->Invoke();
  return 0;
}
