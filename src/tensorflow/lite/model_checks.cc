/*
 * Validates a model flatbuffer in layers. It checks the identifier and runs the flatbuffers
 * verifier first so later accessors can follow offsets. It then checks the schema version, each
 * subgraph's tensors, inputs, outputs and operators, and finally the metadata buffer indices.
 * CheckTensor computes each tensor's byte size from its type and shape with an overflow guard and
 * compares constant data against it. CheckSubGraph bounds every tensor and opcode index. Each
 * function reports the first failure and stops.
 */
#include "tensorflow/lite/model_checks.h"

#include <cstdint>

#include "flatbuffers/flatbuffers.h"
#include "tensorflow/lite/core/api/flatbuffer_conversions.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace tflite {
namespace {

// Models of any other schema version are rejected.
constexpr uint32_t kSchemaVersion = 3;
constexpr int kMaxRank = 16;

// A null list counts as empty. With allow_optional, -1 marks an omitted optional input and is
// skipped; every other value must lie in [0, count).
bool IndicesInRange(const flatbuffers::Vector<int32_t>* indices, int count,
                    bool allow_optional) {
  if (indices == nullptr) return true;
  for (int32_t i : *indices) {
    if (i == -1 && allow_optional) continue;
    if (i < 0 || i >= count) return false;
  }
  return true;
}

TfLiteStatus CheckTensor(const Tensor* tensor, int index,
                         const flatbuffers::Vector<flatbuffers::Offset<Buffer>>*
                             buffers,
                         ErrorReporter* reporter) {
  const char* name = tensor->name() != nullptr ? tensor->name()->c_str() : "";
  TfLiteType type;
  if (ConvertTensorType(tensor->type(), &type, reporter) != kTfLiteOk) {
    reporter->Report("Tensor %d ('%s') has an unsupported type.", index, name);
    return kTfLiteError;
  }
  size_t bytes;
  // bytes starts as the element size and is multiplied by each dimension below; a tensor without a
  // shape keeps the size of one element.
  if (GetSizeOfType(type, &bytes) != kTfLiteOk) {
    reporter->Report("Tensor %d ('%s') has type %s without a fixed size.",
                     index, name, TfLiteTypeGetName(type));
    return kTfLiteError;
  }
  if (tensor->shape() != nullptr) {
    if (tensor->shape()->size() > kMaxRank) {
      reporter->Report("Tensor %d ('%s') has rank %u, more than %d.", index,
                       name, tensor->shape()->size(), kMaxRank);
      return kTfLiteError;
    }
    for (int32_t d : *tensor->shape()) {
      if (d < 0) {
        reporter->Report("Tensor %d ('%s') has a negative dimension %d.",
                         index, name, d);
        return kTfLiteError;
      }
      // Compares before multiplying, so the running size never passes kMaxTensorBytes and cannot
      // overflow. For float32 [1024, 1024, 256], 4*1024*1024 = 4194304 equals 2^30/256, so it
      // passes at exactly 2^30 bytes, but a further dimension of 2 fails. A zero dimension skips
      // the test and makes the size 0.
      if (d != 0 && bytes > kMaxTensorBytes / static_cast<size_t>(d)) {
        reporter->Report("Tensor %d ('%s') is larger than %zu bytes.", index,
                         name, kMaxTensorBytes);
        return kTfLiteError;
      }
      bytes *= static_cast<size_t>(d);
    }
  }
  if (tensor->sparsity() != nullptr) {
    reporter->Report("Tensor %d ('%s') is sparse, which is not supported.",
                     index, name);
    return kTfLiteError;
  }
  const uint32_t buffer_index = tensor->buffer();
  // Without a buffers vector only index 0 is accepted; otherwise the index must be below the
  // vector's size.
  if (buffers == nullptr ? buffer_index != 0
                         : buffer_index >= buffers->size()) {
    reporter->Report("Tensor %d ('%s') refers to missing buffer %u.", index,
                     name, buffer_index);
    return kTfLiteError;
  }
  if (buffers != nullptr) {
    const Buffer* buffer = buffers->Get(buffer_index);
    if (buffer != nullptr && buffer->offset() > 1) {
      reporter->Report(
          "Tensor %d ('%s') keeps its data outside the model, which is not "
          "supported.",
          index, name);
      return kTfLiteError;
    }
    // Empty data means the tensor has no constant contents and passes; non-empty data must match
    // exactly, so a float32 [2,3] tensor needs 24 bytes.
    if (buffer != nullptr && buffer->data() != nullptr &&
        buffer->data()->size() != 0 && buffer->data()->size() != bytes) {
      reporter->Report(
          "Tensor %d ('%s') has %u bytes of data, its shape and type need "
          "%zu.",
          index, name, buffer->data()->size(), bytes);
      return kTfLiteError;
    }
  }
  if (const QuantizationParameters* q = tensor->quantization()) {
    const unsigned scales = q->scale() != nullptr ? q->scale()->size() : 0;
    const unsigned zero_points =
        q->zero_point() != nullptr ? q->zero_point()->size() : 0;
    // Zero points may be absent; when present there must be one per scale.
    if (scales != zero_points && zero_points != 0) {
      reporter->Report(
          "Tensor %d ('%s') has %u quantisation scales and %u zero points.",
          index, name, scales, zero_points);
      return kTfLiteError;
    }
    // The verifier checks where a vector starts, not that its 8-byte
    // elements are aligned; they are read in place.
    if (q->zero_point() != nullptr &&
        reinterpret_cast<uintptr_t>(q->zero_point()->data()) %
                alignof(int64_t) !=
            0) {
      reporter->Report(
          "Tensor %d ('%s') has quantisation zero points that are not 8-byte "
          "aligned.",
          index, name);
      return kTfLiteError;
    }
  }
  return kTfLiteOk;
}

// Tensors are checked first, so the index checks that follow refer to tensors already known to be
// well formed.
TfLiteStatus CheckSubGraph(const Model* model, const SubGraph* subgraph,
                           int subgraph_index, ErrorReporter* reporter) {
  if (subgraph == nullptr) {
    reporter->Report("Subgraph %d is missing.", subgraph_index);
    return kTfLiteError;
  }
  // A subgraph without a tensor list has zero tensors, so any non-optional tensor index in it
  // fails.
  const int num_tensors =
      subgraph->tensors() != nullptr ? subgraph->tensors()->size() : 0;
  for (int i = 0; i < num_tensors; ++i) {
    const Tensor* tensor = subgraph->tensors()->Get(i);
    if (tensor == nullptr) {
      reporter->Report("Tensor %d is missing.", i);
      return kTfLiteError;
    }
    TF_LITE_ENSURE_STATUS(CheckTensor(tensor, i, model->buffers(), reporter));
  }
  // Subgraph inputs and outputs may not use -1.
  if (!IndicesInRange(subgraph->inputs(), num_tensors, false) ||
      !IndicesInRange(subgraph->outputs(), num_tensors, false)) {
    reporter->Report("Subgraph %d names an input or output tensor that does "
                     "not exist.",
                     subgraph_index);
    return kTfLiteError;
  }
  const int num_opcodes = model->operator_codes() != nullptr
                              ? model->operator_codes()->size()
                              : 0;
  if (subgraph->operators() != nullptr) {
    for (unsigned i = 0; i < subgraph->operators()->size(); ++i) {
      const Operator* op = subgraph->operators()->Get(i);
      if (op == nullptr) {
        reporter->Report("Operator %u is missing.", i);
        return kTfLiteError;
      }
      // The index is unsigned, so one comparison covers both bounds. When operator_codes is
      // absent, num_opcodes is 0 and the Get call is never reached on a null vector.
      if (op->opcode_index() >= static_cast<uint32_t>(num_opcodes) ||
          model->operator_codes()->Get(op->opcode_index()) == nullptr) {
        reporter->Report("Operator %u has missing opcode %u.", i,
                         op->opcode_index());
        return kTfLiteError;
      }
      // Only operator inputs may be -1; outputs and intermediates must all name existing tensors.
      if (!IndicesInRange(op->inputs(), num_tensors, true) ||
          !IndicesInRange(op->outputs(), num_tensors, false) ||
          !IndicesInRange(op->intermediates(), num_tensors, false)) {
        reporter->Report("Operator %u names a tensor that does not exist.", i);
        return kTfLiteError;
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace

TfLiteStatus CheckModel(const char* data, size_t size,
                        ErrorReporter* reporter) {
  // Sizes below 8 are rejected before BufferHasIdentifier reads the four identifier bytes that
  // follow the 4-byte root offset.
  if (data == nullptr || size < 8 ||
      !flatbuffers::BufferHasIdentifier(data, ModelIdentifier())) {
    reporter->Report(
        "The model is not a TensorFlow Lite flatbuffer (identifier '%s' "
        "missing).",
        ModelIdentifier());
    return kTfLiteError;
  }
  // The GetModel call and the table accessors below follow offsets only after the verifier has
  // passed.
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(data), size);
  if (!VerifyModelBuffer(verifier)) {
    reporter->Report("The model is not a valid flatbuffer.");
    return kTfLiteError;
  }
  const Model* model = GetModel(data);
  if (model->version() != kSchemaVersion) {
    reporter->Report(
        "Model provided is schema version %u not equal to supported version "
        "%u.",
        model->version(), kSchemaVersion);
    return kTfLiteError;
  }
  if (model->subgraphs() == nullptr || model->subgraphs()->size() == 0) {
    reporter->Report("The model has no subgraph.");
    return kTfLiteError;
  }
  for (unsigned i = 0; i < model->subgraphs()->size(); ++i) {
    TF_LITE_ENSURE_STATUS(
        CheckSubGraph(model, model->subgraphs()->Get(i), i, reporter));
  }
  // Each metadata entry must name an existing buffer; with no buffers vector num_buffers is 0, so
  // any metadata entry fails.
  if (model->metadata() != nullptr) {
    const unsigned num_buffers =
        model->buffers() != nullptr ? model->buffers()->size() : 0;
    for (const Metadata* m : *model->metadata()) {
      if (m == nullptr || m->buffer() >= num_buffers) {
        reporter->Report("Model metadata refers to a missing buffer.");
        return kTfLiteError;
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace tflite
