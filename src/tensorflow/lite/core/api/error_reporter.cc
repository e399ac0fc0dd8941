/*
 * Variadic overloads that pack their arguments into a va_list and forward to the virtual Report,
 * returning its value.
 */
#include "tensorflow/lite/core/api/error_reporter.h"

namespace tflite {

int ErrorReporter::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int code = Report(format, args);
  va_end(args);
  return code;
}

// The leading pointer argument is ignored.
int ErrorReporter::ReportError(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int code = Report(format, args);
  va_end(args);
  return code;
}

}  // namespace tflite
