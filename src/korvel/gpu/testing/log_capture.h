/*
 * Captures log output for tests. The object registers itself as a log sink for its whole lifetime
 * and appends each entry's text under a mutex, so lines() can be read while other threads are
 * still logging.
 */
#ifndef KORVEL_GPU_TESTING_LOG_CAPTURE_H_
#define KORVEL_GPU_TESTING_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "base/logging.h"

namespace korvel::testing {

// Collects the text of every log line while it exists.
class LogCapture : public base::LogSink {
 public:
  LogCapture() { base::AddLogSink(this); }
  // The sink is removed here, before the members are destroyed, so the logger never holds a
  // pointer to a dead object.
  ~LogCapture() override { base::RemoveLogSink(this); }

  void Send(const base::LogEntry& entry) override {
    absl::MutexLock lock(&mutex_);
    lines_.emplace_back(entry.text_message);
  }
  // Returns a copy, so the caller can use the result without holding the lock.
  std::vector<std::string> lines() {
    absl::MutexLock lock(&mutex_);
    return lines_;
  }

 private:
  absl::Mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace korvel::testing

#endif  // KORVEL_GPU_TESTING_LOG_CAPTURE_H_
