/*
 * Emits log lines and evaluates checks. A LogMessage collects streamed text. On destruction its
 * Flush filters by level and verbosity, adds the prefix and any stack trace, and sends the entry
 * to the statement's own sink, the registered sinks and standard error, then aborts if the line is
 * FATAL. The sink registry and the VLOG verbosity are shared by the whole process, and each
 * rate-limited statement keeps its own atomic counter.
 */
#include "base/logging.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "absl/base/internal/strerror.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/log_line.h"
#include "base/log_settings.h"
#include "base/stacktrace.h"

namespace base {
namespace {

std::atomic<int> vlog_verbosity{0};

struct SinkRegistry {
  absl::Mutex mu;
  std::vector<LogSink*> sinks ABSL_GUARDED_BY(mu);
};

SinkRegistry& Sinks() {
  // Allocated once and never freed, so it stays usable from other static destructors.
  static SinkRegistry* registry = new SinkRegistry;
  return *registry;
}

// Writes all of `text` to standard error, retrying short writes.
void WriteToStderr(absl::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0) {
      // An interrupted write is retried, and any other error drops the rest of the line.
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void AddLogSink(LogSink* sink) {
  SinkRegistry& r = Sinks();
  absl::MutexLock lock(&r.mu);
  // There is no duplicate check: a sink added twice gets every line twice, and RemoveLogSink
  // removes one registration per call.
  r.sinks.push_back(sink);
}

void RemoveLogSink(LogSink* sink) {
  SinkRegistry& r = Sinks();
  absl::MutexLock lock(&r.mu);
  auto it = std::find(r.sinks.begin(), r.sinks.end(), sink);
  if (it != r.sinks.end()) r.sinks.erase(it);
}

void FlushLogSinks() {
  SinkRegistry& r = Sinks();
  absl::ReaderMutexLock lock(&r.mu);
  for (LogSink* sink : r.sinks) sink->Flush();
}

// With per-module levels set, the highest of them: which modules pass is
// decided when the line is written.
int GetVLogVerbosity() {
  // With v=0 and one module at level 3 this gives 3, so VLOG(2) statements are built and
  // VLogEnabled then decides per file.
  return std::max(vlog_verbosity.load(std::memory_order_relaxed),
                  log_settings::MaxVModuleLevel());
}

void SetVLogVerbosity(int verbosity) {
  vlog_verbosity.store(verbosity, std::memory_order_relaxed);
}

int64_t LogThreadId() {
  // The id is fetched from the kernel once per thread and then cached.
  static thread_local int64_t tid = static_cast<int64_t>(syscall(SYS_gettid));
  return tid;
}

namespace logging_internal {

LogMessage::LogMessage(const char* file, int line, absl::LogSeverity severity)
    : file_(file), line_(line), severity_(severity) {}

LogMessage::~LogMessage() { Flush(); }

LogMessage& LogMessage::WithVerbosity(int verbosity) {
  verbosity_ = verbosity;
  return *this;
}

LogMessage& LogMessage::WithErrno(int errno_value) {
  errno_ = errno_value;
  has_errno_ = true;
  return *this;
}

LogMessage& LogMessage::ToSink(LogSink* sink, bool also_to_log) {
  extra_sink_ = sink;
  also_to_log_ = also_to_log;
  return *this;
}

void LogMessage::Flush() {
  // A second call does nothing, so the line is emitted at most once.
  if (flushed_) return;
  flushed_ = true;
  if (has_errno_) {
    stream_ << ": " << absl::base_internal::StrError(errno_) << " [" << errno_
            << "]";
  }
  const bool fatal = severity_ == absl::LogSeverity::kFatal;
  const int level = static_cast<int>(severity_);
  // FATAL always passes; other lines need the minimum level, and VLOG lines also need the per-file
  // check against the global verbosity rather than the raised value from GetVLogVerbosity.
  const bool wanted =
      fatal || (level >= log_settings::MinLogLevel() &&
                (verbosity_ < 0 ||
                 log_settings::VLogEnabled(
                     file_, verbosity_,
                     vlog_verbosity.load(std::memory_order_relaxed))));
  if (!wanted) return;
  if (log_settings::LogBacktraceAt(file_, line_)) {
    // The trace is appended to the text, so sinks and standard error both carry it.
    stream_ << "\n" << CurrentStackTrace();
  }
  const absl::Time now = absl::Now();
  const int64_t tid = LogThreadId();
  const std::string text = stream_.str();
  std::string line = log_settings::LogPrefix()
                         ? FormatLogPrefix(severity_, now, tid, file_, line_)
                         : std::string();
  const size_t prefix_size = line.size();
  line += text;

  LogEntry entry;
  entry.severity = severity_;
  entry.source_filename = file_;
  entry.source_basename = LogBaseName(file_);
  entry.source_line = line_;
  entry.timestamp = now;
  entry.tid = tid;
  entry.verbosity = verbosity_;
  entry.text_message = absl::string_view(line).substr(prefix_size);
  entry.text_message_with_prefix = line;

  // The statement's own sink gets the line even when also_to_log is false; that setting skips only
  // the registered sinks and standard error.
  if (extra_sink_ != nullptr) extra_sink_->Send(entry);
  if (also_to_log_) {
    {
      SinkRegistry& r = Sinks();
      absl::ReaderMutexLock lock(&r.mu);
      for (LogSink* sink : r.sinks) sink->Send(entry);
    }
    if (log_settings::LogToStderr() ||
        level >= log_settings::StderrThreshold()) {
      // The prefix, text and newline go out as a single write request.
      line.push_back('\n');
      WriteToStderr(line);
    }
  }

  // This runs whatever the destinations were, so a FATAL line sent only to a sink still dumps the
  // stack and aborts.
  if (severity_ == absl::LogSeverity::kFatal) {
    WriteToStderr("*** Check failure stack trace: ***\n");
    DumpStackTrace(1, DebugWriteToStderr, nullptr);
    if (extra_sink_ != nullptr) extra_sink_->Flush();
    FlushLogSinks();
    abort();
  }
}

LogMessageFatal::LogMessageFatal(const char* file, int line)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {}

LogMessageFatal::LogMessageFatal(const char* file, int line,
                                 std::string* check_text)
    : LogMessage(file, line, absl::LogSeverity::kFatal) {
  stream() << "Check failed: " << *check_text << " ";
  delete check_text;
}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  abort();  // Not reached: Flush aborts on a fatal line.
}

bool LogEveryNState::ShouldLog(int n) {
  // Every call is counted before n is tested, so with n = 3 calls 0, 3 and 6 log, and an n of 1 or
  // less logs every call.
  const uint32_t count = counter_.fetch_add(1, std::memory_order_relaxed);
  if (n <= 1) return true;
  return count % static_cast<uint32_t>(n) == 0;
}

bool LogFirstNState::ShouldLog(int n) {
  if (n <= 0) return false;
  uint32_t count = counter_.load(std::memory_order_relaxed);
  // Each successful exchange claims one of the n slots; a failed one reloads count and retries
  // until the slots are gone.
  while (count < static_cast<uint32_t>(n)) {
    if (counter_.compare_exchange_weak(count, count + 1,
                                       std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool LogEveryNSecState::ShouldLog(double seconds) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  int64_t next = next_cycle_.load(std::memory_order_relaxed);
  do {
    // The first call sees 0 and logs; a winner moves the next time to now plus the period (0.5 s
    // adds 500000000 ns), and a loser reloads it and then returns false unless its own time is
    // already past the new value.
    if (now < next) return false;
  } while (!next_cycle_.compare_exchange_weak(
      next, now + static_cast<int64_t>(seconds * 1e9),
      std::memory_order_relaxed));
  return true;
}

CheckOpMessageBuilder::CheckOpMessageBuilder(const char* exprtext) {
  stream_ << exprtext << " (";
}

std::ostream* CheckOpMessageBuilder::ForVar2() {
  stream_ << " vs. ";
  return &stream_;
}

std::string* CheckOpMessageBuilder::NewString() {
  stream_ << ")";
  // Adds the closing parenthesis to give "a == b (1 vs. 2)"; the caller deletes the returned
  // string.
  return new std::string(stream_.str());
}

std::string* CheckOkImpl(const absl::Status& status, const char* exprtext) {
  if (ABSL_PREDICT_TRUE(status.ok())) return nullptr;
  return new std::string(std::string(exprtext) + " is OK (" +
                         status.ToString() + ")");
}

}  // namespace logging_internal
}  // namespace base
