// An error reporter for tests that keeps every report, one line each, for
// matching against expected messages.
#ifndef TENSORFLOW_LITE_TESTING_COLLECTING_REPORTER_H_
#define TENSORFLOW_LITE_TESTING_COLLECTING_REPORTER_H_

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tensorflow/lite/core/api/error_reporter.h"

namespace tflite {
namespace testing {

class CollectingReporter : public ErrorReporter {
 public:
  using ErrorReporter::Report;
  int Report(const char* format, va_list args) override {
    char buf[512];
    vsnprintf(buf, sizeof(buf), format, args);
    messages += buf;
    messages += "\n";
    return 0;
  }
  std::string messages;
};

}  // namespace testing
}  // namespace tflite

#endif  // TENSORFLOW_LITE_TESTING_COLLECTING_REPORTER_H_
