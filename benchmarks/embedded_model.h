// The embedded person and face detector model, for the benchmarks that set
// the detector against the bare Invoke of its model: the model built once
// from the file compiled into the library, its input size, and interpreters
// of it that run on one thread, as the detector's does.
#ifndef BENCHMARKS_EMBEDDED_MODEL_H_
#define BENCHMARKS_EMBEDDED_MODEL_H_

#include <memory>

#include "opencv2/core.hpp"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model_builder.h"

namespace benchmarks {

// The model, or null if its file does not parse. Thread-safe.
const tflite::FlatBufferModel* EmbeddedModel();

// Width and height of the model's input tensor, [1, height, width, depth];
// empty without a model.
cv::Size EmbeddedModelInputSize();

// A new interpreter of the model with its tensors allocated, or null.
std::unique_ptr<tflite::Interpreter> NewEmbeddedModelInterpreter();

}  // namespace benchmarks

#endif  // BENCHMARKS_EMBEDDED_MODEL_H_
