// Where the runtime reports errors: printf-style messages, one per call.
// Implementations decide where they go; the runtime never aborts on them.
#ifndef TENSORFLOW_LITE_CORE_API_ERROR_REPORTER_H_
#define TENSORFLOW_LITE_CORE_API_ERROR_REPORTER_H_

#include <cstdarg>

namespace tflite {

class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // Reports one message; returns what the implementation chooses (the
  // number of characters written by convention).
  virtual int Report(const char* format, va_list args) = 0;
  int Report(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int ReportError(void*, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
};

}  // namespace tflite

#define TF_LITE_REPORT_ERROR(reporter, ...)                             \
  do {                                                                  \
    static_cast<::tflite::ErrorReporter*>(reporter)->Report(__VA_ARGS__); \
  } while (false)

#endif  // TENSORFLOW_LITE_CORE_API_ERROR_REPORTER_H_
