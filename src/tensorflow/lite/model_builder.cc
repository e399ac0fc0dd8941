/*
 * Builds a FlatBufferModel from a file or a caller's buffer; every model returned has passed
 * CheckModel before its bytes are read as a model. File contents and buffers not aligned to 16
 * bytes are copied into owned_, and data_ then points into that copy. An aligned caller buffer is
 * used in place, so the caller must keep it alive. Every path ends in Build, which reports the
 * failure and returns null when the checks fail.
 */
#include "tensorflow/lite/model_builder.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <utility>

#include "flatbuffers/flatbuffers.h"
#include "tensorflow/lite/model_checks.h"

namespace tflite {

// data_ reads owned_ after the move because owned_ is declared first. An empty owned_ selects the
// caller's pointer, so an empty file gives null data, which CheckModel rejects.
FlatBufferModel::FlatBufferModel(std::string owned, const char* data,
                                 size_t size, ErrorReporter* error_reporter)
    : owned_(std::move(owned)),
      data_(owned_.empty() ? data : owned_.data()),
      size_(size),
      error_reporter_(error_reporter != nullptr ? error_reporter
                                                : DefaultErrorReporter()) {}

std::unique_ptr<FlatBufferModel> FlatBufferModel::Build(
    std::string owned, const char* data, size_t size,
    ErrorReporter* error_reporter) {
  std::unique_ptr<FlatBufferModel> model(
      new FlatBufferModel(std::move(owned), data, size, error_reporter));
  // model_ stays null until the checks pass, so GetModel never reads bytes that have not been
  // checked.
  if (CheckModel(model->data_, model->size_, model->error_reporter_) !=
      kTfLiteOk) {
    return nullptr;
  }
  model->model_ = ::tflite::GetModel(model->data_);
  return model;
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromFile(
    const char* filename, ErrorReporter* error_reporter) {
  if (error_reporter == nullptr) error_reporter = DefaultErrorReporter();
  std::ifstream in(filename, std::ios::binary);
  if (!in) {
    error_reporter->Report("Could not open '%s'.", filename);
    return nullptr;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  if (in.bad()) {
    error_reporter->Report("Could not read '%s'.", filename);
    return nullptr;
  }
  const size_t size = bytes.size();
  // std::string storage comes from operator new: aligned for any scalar.
  return Build(std::move(bytes), nullptr, size, error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromBuffer(
    const char* caller_owned_buffer, size_t buffer_size,
    ErrorReporter* error_reporter) {
  if (error_reporter == nullptr) error_reporter = DefaultErrorReporter();
  if (caller_owned_buffer == nullptr) {
    error_reporter->Report("The model buffer is null.");
    return nullptr;
  }
  // A buffer whose address is not a multiple of 16 is copied into owned_; otherwise the model
  // reads the caller's bytes without copying.
  if (reinterpret_cast<uintptr_t>(caller_owned_buffer) % 16 != 0) {
    return Build(std::string(caller_owned_buffer, buffer_size), nullptr,
                 buffer_size, error_reporter);
  }
  return Build(std::string(), caller_owned_buffer, buffer_size,
               error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::VerifyAndBuildFromBuffer(
    const char* caller_owned_buffer, size_t buffer_size,
    ErrorReporter* error_reporter) {
  // Identical to BuildFromBuffer because Build checks on every path.
  return BuildFromBuffer(caller_owned_buffer, buffer_size, error_reporter);
}

}  // namespace tflite
