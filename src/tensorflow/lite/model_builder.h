// A TensorFlow Lite model read from a flatbuffer (file identifier "TFL3",
// schema version 3). Building checks the whole file before anything reads it:
// the flatbuffers verifier, then the model's own consistency (tensor, buffer
// and operator indices in range, constant data of the size its shape and type
// need, supported tensor types, no sparse or external data). A file that
// fails any check yields null and an error report, never a crash.
//
// The model is immutable once built and may be shared by several interpreters
// and threads; it must outlive every interpreter built from it.
#ifndef TENSORFLOW_LITE_MODEL_BUILDER_H_
#define TENSORFLOW_LITE_MODEL_BUILDER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/schema/schema_generated.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace tflite {

class FlatBufferModel {
 public:
  // Reads and checks the file at `filename`; the bytes are owned by the model.
  static std::unique_ptr<FlatBufferModel> BuildFromFile(
      const char* filename,
      ErrorReporter* error_reporter = DefaultErrorReporter());

  // Checks the `buffer_size` bytes at `caller_owned_buffer`, which must stay
  // valid and unchanged while the model lives. A buffer that is not 16-byte
  // aligned is copied (constant data is read in place otherwise).
  static std::unique_ptr<FlatBufferModel> BuildFromBuffer(
      const char* caller_owned_buffer, size_t buffer_size,
      ErrorReporter* error_reporter = DefaultErrorReporter());

  // Same as BuildFromBuffer: every build verifies.
  static std::unique_ptr<FlatBufferModel> VerifyAndBuildFromBuffer(
      const char* caller_owned_buffer, size_t buffer_size,
      ErrorReporter* error_reporter = DefaultErrorReporter());

  FlatBufferModel(const FlatBufferModel&) = delete;
  FlatBufferModel& operator=(const FlatBufferModel&) = delete;

  const tflite::Model* GetModel() const { return model_; }
  const tflite::Model* operator->() const { return model_; }
  ErrorReporter* error_reporter() const { return error_reporter_; }
  bool initialized() const { return model_ != nullptr; }
  // The model's bytes and their size.
  const char* allocation_data() const { return data_; }
  size_t allocation_size() const { return size_; }

 private:
  FlatBufferModel(std::string owned, const char* data, size_t size,
                  ErrorReporter* error_reporter);
  static std::unique_ptr<FlatBufferModel> Build(std::string owned,
                                                const char* data, size_t size,
                                                ErrorReporter* error_reporter);

  std::string owned_;  // the bytes when the model holds its own copy
  const char* data_;
  size_t size_;
  ErrorReporter* error_reporter_;
  const tflite::Model* model_ = nullptr;
};

}  // namespace tflite

#endif  // TENSORFLOW_LITE_MODEL_BUILDER_H_
