/*
 * Formats each report into a 1024-byte line, cutting longer text, and prints it to stderr after
 * "ERROR: ". It returns the full length vsnprintf computed.
 */
#include "tensorflow/lite/stderr_reporter.h"

#include <cstdio>

namespace tflite {

int StderrReporter::Report(const char* format, va_list args) {
  char line[1024];
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  std::fprintf(stderr, "ERROR: %s\n", line);
  return n;
}

ErrorReporter* DefaultErrorReporter() {
  static StderrReporter* const reporter = new StderrReporter;
  return reporter;
}

}  // namespace tflite
