#ifndef UTIL_TASK_STATUS_BUILDER_H_
#define UTIL_TASK_STATUS_BUILDER_H_

// `util::StatusBuilder` makes an error status from a code or an existing
// status: it collects streamed text, joins it to the message (by default
// "; " between them), optionally logs the finished error, and converts to
// `absl::Status` or any `absl::StatusOr<T>`.
//
//   return util::InvalidArgumentErrorBuilder(KV_LOC) << "bad size " << n;
//   return util::StatusBuilder(status, KV_LOC).SetPrepend() << "Reading: ";
//
// A builder made from an OK status ignores text and modifiers and converts to
// OK. A builder is used by one thread; the logging modes' per-site tables are
// process-wide and thread-safe.

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/log_sink.h"
#include "util/task/codes.pb.h"
#include "util/task/source_location.h"

namespace util {

class StatusBuilder {
 public:
  enum class MessageJoinStyle {
    kAnnotate = 0,  // message + "; " + text
    kAppend = 1,    // message + text
    kPrepend = 2,   // text + message
  };

  explicit StatusBuilder(const absl::Status& status,
                         SourceLocation location = SourceLocation::current());
  explicit StatusBuilder(absl::Status&& status,
                         SourceLocation location = SourceLocation::current());
  // A builder of `code` with an empty message.
  explicit StatusBuilder(absl::StatusCode code,
                         SourceLocation location = SourceLocation::current());

  StatusBuilder(const StatusBuilder& other);
  StatusBuilder& operator=(const StatusBuilder& other);
  StatusBuilder(StatusBuilder&&) noexcept;
  StatusBuilder& operator=(StatusBuilder&&) noexcept;
  ~StatusBuilder();

  // Appends streamed text (only when not OK). Strings and numbers are
  // appended directly; other values go through an output stream.
  template <typename T>
  StatusBuilder& operator<<(const T& value) & {
    if (rep_ == nullptr) return *this;
    if constexpr (std::is_convertible_v<const T&, const char*>) {
      const char* text = value;
      Append(text != nullptr ? absl::string_view(text) : "(null)");
    } else if constexpr (std::is_convertible_v<const T&, absl::string_view>) {
      Append(absl::string_view(value));
    } else if constexpr (std::is_floating_point_v<T> ||
                         (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                          sizeof(T) > 1)) {
      Append(absl::AlphaNum(value).Piece());
    } else {
      stream() << value;
    }
    return *this;
  }
  template <typename T>
  StatusBuilder&& operator<<(const T& value) && {
    return std::move(*this << value);
  }

  // Join styles.
  StatusBuilder& SetPrepend() &;
  StatusBuilder&& SetPrepend() &&;
  StatusBuilder& SetAppend() &;
  StatusBuilder&& SetAppend() &&;

  // Logging of the finished error.
  StatusBuilder& SetNoLogging() &;
  StatusBuilder&& SetNoLogging() &&;
  StatusBuilder& Log(absl::LogSeverity severity) &;
  StatusBuilder&& Log(absl::LogSeverity severity) &&;
  StatusBuilder& LogError() & { return Log(absl::LogSeverity::kError); }
  StatusBuilder&& LogError() && { return std::move(LogError()); }
  StatusBuilder& LogWarning() & { return Log(absl::LogSeverity::kWarning); }
  StatusBuilder&& LogWarning() && { return std::move(LogWarning()); }
  StatusBuilder& LogInfo() & { return Log(absl::LogSeverity::kInfo); }
  StatusBuilder&& LogInfo() && { return std::move(LogInfo()); }
  // At INFO when VLOG(level) is on.
  StatusBuilder& VLog(int level) &;
  StatusBuilder&& VLog(int level) &&;
  // The 1st, N+1-th, ... error built at this builder's source position.
  StatusBuilder& LogEveryN(absl::LogSeverity severity, int n) &;
  StatusBuilder&& LogEveryN(absl::LogSeverity severity, int n) &&;
  // At most once per `period` per source position.
  StatusBuilder& LogEvery(absl::LogSeverity severity, absl::Duration period) &;
  StatusBuilder&& LogEvery(absl::LogSeverity severity,
                           absl::Duration period) &&;
  // Adds the current stack trace to the log line (logging at INFO when no
  // logging was asked for).
  StatusBuilder& EmitStackTrace() &;
  StatusBuilder&& EmitStackTrace() &&;
  // Also sends the log line to `sink` (not owned); with `also_to_log` false
  // only there.
  StatusBuilder& ToSink(base::LogSink* sink, bool also_to_log = true) &;
  StatusBuilder&& ToSink(base::LogSink* sink, bool also_to_log = true) &&;

  // Replaces the code (keeping message and payloads); an OK builder gets a
  // status of that code with an empty message.
  StatusBuilder& SetErrorCode(error::Code code) &;
  StatusBuilder&& SetErrorCode(error::Code code) &&;

  bool ok() const { return rep_ == nullptr; }
  absl::StatusCode code() const;
  SourceLocation source_location() const { return location_; }

  // The finished status. The consuming form leaves the builder OK; the
  // copying form can be used again (and logs again). `absl::StatusOr<T>`
  // converts from a builder through these.
  operator absl::Status() const&;  // NOLINT: implicit by design
  operator absl::Status() &&;      // NOLINT


 private:
  struct Rep;
  void Append(absl::string_view text);
  std::ostream& stream();  // made on first use
  static absl::Status CreateStatusAndConditionallyLog(SourceLocation location,
                                                      Rep* rep);

  SourceLocation location_;
  std::unique_ptr<Rep> rep_;
};

// Builders of the named codes with an empty message.
StatusBuilder AlreadyExistsErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder CancelledErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder FailedPreconditionErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder InternalErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder InvalidArgumentErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder NotFoundErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder OutOfRangeErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder UnavailableErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder UnimplementedErrorBuilder(SourceLocation location = SourceLocation::current());
StatusBuilder UnknownErrorBuilder(SourceLocation location = SourceLocation::current());

}  // namespace util

#endif  // UTIL_TASK_STATUS_BUILDER_H_
