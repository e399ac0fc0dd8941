// Checks a model file before any other code reads it.
#ifndef TENSORFLOW_LITE_MODEL_CHECKS_H_
#define TENSORFLOW_LITE_MODEL_CHECKS_H_

#include <cstddef>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/core/api/error_reporter.h"

namespace tflite {

// Largest tensor the runtime accepts, in bytes.
inline constexpr size_t kMaxTensorBytes = size_t{1} << 30;

// kTfLiteOk when the `size` bytes at `data` are a well-formed model this
// runtime can read: the flatbuffers verifier passes with identifier "TFL3",
// the schema version is 3, there is at least one subgraph, and in every
// subgraph all tensor, buffer, opcode and metadata indices are in range,
// tensor shapes are non-negative with at most kMaxTensorBytes of data,
// tensor types have a fixed element size, constant data has exactly the size
// its shape and type need, quantisation lists agree in length, quantisation
// zero points are 8-byte aligned in memory, and no tensor is sparse or keeps
// its data outside the file. Reports the first failure.
TfLiteStatus CheckModel(const char* data, size_t size,
                        ErrorReporter* error_reporter);

}  // namespace tflite

#endif  // TENSORFLOW_LITE_MODEL_CHECKS_H_
