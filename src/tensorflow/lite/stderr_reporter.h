// The default error reporter: writes each message as one line to standard
// error. Stateless and safe to use from any thread.
#ifndef TENSORFLOW_LITE_STDERR_REPORTER_H_
#define TENSORFLOW_LITE_STDERR_REPORTER_H_

#include "tensorflow/lite/core/api/error_reporter.h"

namespace tflite {

class StderrReporter : public ErrorReporter {
 public:
  using ErrorReporter::Report;
  int Report(const char* format, va_list args) override;
};

// A process-wide StderrReporter, never destroyed.
ErrorReporter* DefaultErrorReporter();

}  // namespace tflite

#endif  // TENSORFLOW_LITE_STDERR_REPORTER_H_
