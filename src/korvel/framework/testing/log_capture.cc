/*
 * Registers itself as a log sink for its lifetime and appends each entry's text under a mutex; the
 * verbosity constructor saves the old level first so the destructor can restore it.
 */
#include "korvel/framework/testing/log_capture.h"

#include "base/logging.h"

namespace korvel::testing {

LogCapture::LogCapture() { base::AddLogSink(this); }

LogCapture::LogCapture(int vlog_verbosity)
    : old_vlog_verbosity_(base::GetVLogVerbosity()) {
  base::SetVLogVerbosity(vlog_verbosity);
  base::AddLogSink(this);
}

LogCapture::~LogCapture() {
  // Stop receiving lines before restoring verbosity.
  base::RemoveLogSink(this);
  if (old_vlog_verbosity_.has_value()) {
    base::SetVLogVerbosity(*old_vlog_verbosity_);
  }
}

void LogCapture::Send(const base::LogEntry& entry) {
  absl::MutexLock lock(&mutex_);
  lines_.emplace_back(entry.text_message);
}

std::vector<std::string> LogCapture::lines() {
  absl::MutexLock lock(&mutex_);
  return lines_;
}

}  // namespace korvel::testing
