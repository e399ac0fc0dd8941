#ifndef KORVEL_FRAMEWORK_TESTING_LOG_CAPTURE_H_
#define KORVEL_FRAMEWORK_TESTING_LOG_CAPTURE_H_

#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/log_sink.h"

namespace korvel::testing {

// Test helper: collects the text of every log line sent while it exists. It
// registers itself as a log sink on construction and removes itself on
// destruction. Thread-safe: lines may be logged from any thread while the
// test reads them.
class LogCapture : public base::LogSink {
 public:
  LogCapture();
  // Also sets the VLOG verbosity to `vlog_verbosity` while it exists, and
  // restores the previous one after.
  explicit LogCapture(int vlog_verbosity);
  ~LogCapture() override;

  void Send(const base::LogEntry& entry) override;
  // A copy of the lines collected so far, in the order they were sent.
  std::vector<std::string> lines();

 private:
  // The verbosity to restore, when this capture changed it.
  const std::optional<int> old_vlog_verbosity_;
  absl::Mutex mutex_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace korvel::testing

#endif  // KORVEL_FRAMEWORK_TESTING_LOG_CAPTURE_H_
