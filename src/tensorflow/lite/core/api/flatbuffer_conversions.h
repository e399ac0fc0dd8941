// Conversions from the model file's tables to the runtime's C types.
#ifndef TENSORFLOW_LITE_CORE_API_FLATBUFFER_CONVERSIONS_H_
#define TENSORFLOW_LITE_CORE_API_FLATBUFFER_CONVERSIONS_H_

#include <cstddef>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace tflite {

// The runtime type of a file tensor type; an error for types the runtime
// cannot hold (strings, resources, variants, 4-bit integers, unknown values).
TfLiteStatus ConvertTensorType(TensorType tensor_type, TfLiteType* type,
                               ErrorReporter* error_reporter);

// Bytes per element of `type`; an error for types without a fixed size.
TfLiteStatus GetSizeOfType(TfLiteType type, size_t* bytes);

// Parses the options of `op` (of kind `op_type`) into a newly malloc'ed
// TfLite*Params struct, or null for operators without options. The caller
// frees it with free(). A missing options table gives the defaults; options
// of the wrong kind or out-of-range values are an error.
TfLiteStatus ParseOpData(const Operator* op, BuiltinOperator op_type,
                         ErrorReporter* error_reporter, void** builtin_data);

}  // namespace tflite

#endif  // TENSORFLOW_LITE_CORE_API_FLATBUFFER_CONVERSIONS_H_
