// Runs a uint8 model through the project's TensorFlow Lite runtime on one
// thread: writes all outputs, concatenated, to <out.bin> and prints the mean
// Invoke time over <iterations> runs. Build: see README.md.
//
//   tflite_runner <model.tflite> <input.bin> <out.bin> [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

// Returns the whole file as raw bytes; there is no open or read check, so a missing file simply
// yields an empty string that later steps must reject.
static std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s model.tflite input.bin out.bin [iterations]\n", argv[0]);
    return 2;
  }
  // Without a fourth argument, or with a non-numeric one, this is 0 and the timing loop is
  // skipped.
  const int iterations = argc > 4 ? std::atoi(argv[4]) : 0;
  const std::string model_bytes = ReadFile(argv[1]);
  const std::string input = ReadFile(argv[2]);
  auto model = tflite::FlatBufferModel::BuildFromBuffer(model_bytes.data(), model_bytes.size());
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (model == nullptr || tflite::InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk) {
    std::fprintf(stderr, "cannot build the interpreter\n");
    return 1;
  }
  // Set before AllocateTensors so the interpreter is prepared for one thread.
  interpreter->SetNumThreads(1);
  if (interpreter->AllocateTensors() != kTfLiteOk) {
    std::fprintf(stderr, "cannot allocate tensors\n");
    return 1;
  }
  TfLiteTensor* in = interpreter->input_tensor(0);
  // The input file must match the first input tensor byte for byte, e.g. a 1x300x300x3 uint8
  // tensor needs exactly 270000 bytes.
  if (in->bytes != input.size()) {
    std::fprintf(stderr, "input has %zu bytes, model wants %zu\n", input.size(), in->bytes);
    return 1;
  }
  std::memcpy(in->data.raw, input.data(), input.size());
  if (interpreter->Invoke() != kTfLiteOk) {
    std::fprintf(stderr, "invoke failed\n");
    return 1;
  }
  // Outputs are written back to back in output-index order with no sizes or separators.
  std::ofstream out(argv[3], std::ios::binary);
  for (size_t i = 0; i < interpreter->outputs().size(); ++i) {
    const TfLiteTensor* t = interpreter->output_tensor(i);
    out.write(t->data.raw, t->bytes);
  }
  // Timing happens after the outputs are saved and repeats Invoke on the same input; per-run
  // statuses are ignored, and 500 ms over 100 runs prints 5.000.
  if (iterations > 0) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) interpreter->Invoke();
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    std::printf("mean_ms %.3f\n", ms.count() / iterations);
  }
  return 0;
}
