#include "korvel/framework/testing/log_capture.h"

#include "base/logging.h"

namespace korvel::testing {

LogCapture::LogCapture() { base::AddLogSink(this); }

LogCapture::~LogCapture() { base::RemoveLogSink(this); }

void LogCapture::Send(const base::LogEntry& entry) {
  absl::MutexLock lock(&mutex_);
  lines_.emplace_back(entry.text_message);
}

std::vector<std::string> LogCapture::lines() {
  absl::MutexLock lock(&mutex_);
  return lines_;
}

}  // namespace korvel::testing
