/*
 * Builds the embedded detector model once from its compiled-in buffer and shares it. Both the
 * input-size query and each new interpreter read that one model, and give an empty size or null
 * when it failed to parse.
 */
#include "embedded_model.h"

#include "research/quillon/person/tensorflow/embedded_files.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"

namespace benchmarks {

const tflite::FlatBufferModel* EmbeddedModel() {
  // A function-local static runs its initializer exactly once, even with concurrent callers.
  // release() leaves the model owned by no one, so the pointer stays valid for the rest of the
  // process.
  static const tflite::FlatBufferModel* const model = [] {
    const mobile_ssd::EmbeddedFile* file =
        mobile_ssd::vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_embed_create();
    return tflite::FlatBufferModel::BuildFromBuffer(file->data, file->size).release();
  }();
  return model;
}

cv::Size EmbeddedModelInputSize() {
  if (EmbeddedModel() == nullptr) return cv::Size();
  const tflite::SubGraph* graph = EmbeddedModel()->GetModel()->subgraphs()->Get(0);
  const auto* shape = graph->tensors()->Get(graph->inputs()->Get(0))->shape();
  // The input shape is [1, height, width, depth], so index 2 is the width and index 1 the height.
  // For example, [1, 180, 320, 3] gives Size(320, 180).
  return cv::Size(shape->Get(2), shape->Get(1));
}

std::unique_ptr<tflite::Interpreter> NewEmbeddedModelInterpreter() {
  if (EmbeddedModel() == nullptr) return nullptr;
  // The interpreter keeps copies of the registrations it looks up.
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interpreter;
  // The trailing 1 limits the interpreter to one thread. Tensors must be allocated before any
  // Invoke.
  if (tflite::InterpreterBuilder(*EmbeddedModel(), resolver)(&interpreter, 1) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    return nullptr;
  }
  return interpreter;
}

}  // namespace benchmarks
