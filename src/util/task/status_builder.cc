/*
 * Implements StatusBuilder, which holds an error status together with the message text, join style
 * and logging choices collected while it is used. An OK builder holds no Rep, so every modifier
 * does nothing on it. Converting the builder to absl::Status joins the collected message to the
 * status, may save a stack trace and then may log, with per-call-site state kept for the every-N
 * and every-period modes. The error builders at the end start a builder from a canonical code and
 * an empty message.
 */
#include "util/task/status_builder.h"

#include <cstdint>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/logging.h"
#include "base/stacktrace.h"
#include "strings/ostringstream.h"
#include "util/task/status.h"

namespace util {
namespace {

enum class LoggingMode : int32_t {
  kDisabled = 0,
  kLog = 1,
  kVLog = 2,
  kLogEveryN = 3,
  kLogEveryPeriod = 4,
};

using SiteKey = std::pair<const char*, uint32_t>;

// Per-site state of the rate-limited logging modes.
template <typename Value>
struct SiteTable {
  absl::Mutex mu;
  absl::flat_hash_map<SiteKey, Value> entries ABSL_GUARDED_BY(mu);
};

template <typename Value>
SiteTable<Value>& GetSiteTable() {
  // Each Value type gets its own table, allocated once and never destroyed.
  static auto* table = new SiteTable<Value>;
  return *table;
}

struct EveryNCounter {
  uint64_t count = 0;
};
struct NextLogTime {
  // Starting at the epoch makes the first hit at a site always log.
  absl::Time next = absl::UnixEpoch();
};

absl::Status JoinMessageToStatus(absl::Status status, absl::string_view text,
                                 StatusBuilder::MessageJoinStyle style) {
  // Empty text leaves the status untouched in every style.
  if (text.empty()) return status;
  switch (style) {
    case StatusBuilder::MessageJoinStyle::kAnnotate:
      return Annotate(status, text);
    case StatusBuilder::MessageJoinStyle::kAppend:
    case StatusBuilder::MessageJoinStyle::kPrepend: {
      // Append and prepend add no separator. For example, "open failed" with text ": disk full"
      // gives "open failed: disk full".
      const std::string message =
          style == StatusBuilder::MessageJoinStyle::kAppend
              ? absl::StrCat(status.message(), text)
              : absl::StrCat(text, status.message());
      absl::Status out = SetMessage(status, message);
      SetCanonicalCode(status.code(), &out);
      return out;
    }
  }
  return status;
}

absl::LogSeverity ClampSeverity(absl::LogSeverity severity) {
  // Out-of-range severities are pulled into range: anything below info becomes info, and anything
  // above fatal becomes error.
  if (severity < absl::LogSeverity::kInfo) return absl::LogSeverity::kInfo;
  if (severity > absl::LogSeverity::kFatal) return absl::LogSeverity::kError;
  return severity;
}

}  // namespace

struct StatusBuilder::Rep {
  explicit Rep(absl::Status s) : status(std::move(s)) {}
  // Copies every field except stream, which writes into the source's own message. The copy builds
  // a new stream over its own message the first time stream() is called.
  Rep(const Rep& other)
      : status(other.status),
        logging_mode(other.logging_mode),
        severity(other.severity),
        verbose_level(other.verbose_level),
        n(other.n),
        period(other.period),
        message(other.message),
        stack_trace(other.stack_trace),
        join_style(other.join_style),
        sink(other.sink),
        also_to_log(other.also_to_log) {}

  absl::Status status;
  LoggingMode logging_mode = LoggingMode::kDisabled;
  absl::LogSeverity severity = absl::LogSeverity::kInfo;
  int verbose_level = 0;
  int n = 0;
  absl::Duration period;
  std::string message;
  // Created on first use by stream(), so builders that never stream text do not build one.
  std::unique_ptr<strings::OStringStream> stream;  // over `message`
  bool stack_trace = false;
  MessageJoinStyle join_style = MessageJoinStyle::kAnnotate;
  base::LogSink* sink = nullptr;
  bool also_to_log = true;
};

StatusBuilder::StatusBuilder(const absl::Status& status, SourceLocation location)
    : location_(location),
      rep_(status.ok() ? nullptr : std::make_unique<Rep>(status)) {}

StatusBuilder::StatusBuilder(absl::Status&& status, SourceLocation location)
    : location_(location),
      rep_(status.ok() ? nullptr : std::make_unique<Rep>(std::move(status))) {}

StatusBuilder::StatusBuilder(absl::StatusCode code, SourceLocation location)
    : StatusBuilder(absl::Status(code, ""), location) {}

StatusBuilder::StatusBuilder(const StatusBuilder& other)
    : location_(other.location_),
      rep_(other.rep_ == nullptr ? nullptr : std::make_unique<Rep>(*other.rep_)) {}

StatusBuilder& StatusBuilder::operator=(const StatusBuilder& other) {
  if (this == &other) return *this;
  location_ = other.location_;
  // A deep copy, so the two builders never share a Rep.
  rep_ = other.rep_ == nullptr ? nullptr : std::make_unique<Rep>(*other.rep_);
  return *this;
}

StatusBuilder::StatusBuilder(StatusBuilder&&) noexcept = default;
StatusBuilder& StatusBuilder::operator=(StatusBuilder&&) noexcept = default;
StatusBuilder::~StatusBuilder() = default;

void StatusBuilder::Append(absl::string_view text) {
  // Dereferences rep_ without checking it, so it is meant only for a builder that holds an error.
  rep_->message.append(text.data(), text.size());
}

std::ostream& StatusBuilder::stream() {
  if (rep_->stream == nullptr) {
    // Writes to the stream go into message, and Append writes into the same string, so the two
    // kinds of text appear in call order.
    rep_->stream = std::make_unique<strings::OStringStream>(&rep_->message);
  }
  return *rep_->stream;
}

// Defines each modifier twice. The lvalue form changes rep_ only when there is an error. The
// rvalue form calls the lvalue form on *this and moves the result, so chains on a temporary keep
// passing it along.
#define KV_BUILDER_MODIFIER(signature, call, body)     \
  StatusBuilder& StatusBuilder::signature& {           \
    if (rep_ != nullptr) {                             \
      body;                                            \
    }                                                  \
    return *this;                                      \
  }                                                    \
  StatusBuilder&& StatusBuilder::signature&& {         \
    return std::move(call);                            \
  }

KV_BUILDER_MODIFIER(SetPrepend(), SetPrepend(),
                    rep_->join_style = MessageJoinStyle::kPrepend)
KV_BUILDER_MODIFIER(SetAppend(), SetAppend(),
                    rep_->join_style = MessageJoinStyle::kAppend)
KV_BUILDER_MODIFIER(SetNoLogging(), SetNoLogging(),
                    rep_->logging_mode = LoggingMode::kDisabled;
                    rep_->stack_trace = false)
KV_BUILDER_MODIFIER(Log(absl::LogSeverity severity), Log(severity),
                    rep_->logging_mode = LoggingMode::kLog;
                    rep_->severity = severity)
KV_BUILDER_MODIFIER(VLog(int level), VLog(level),
                    rep_->logging_mode = LoggingMode::kVLog;
                    rep_->verbose_level = level)
KV_BUILDER_MODIFIER(LogEveryN(absl::LogSeverity severity, int n),
                    LogEveryN(severity, n),
                    rep_->logging_mode = LoggingMode::kLogEveryN;
                    rep_->severity = severity; rep_->n = n)
KV_BUILDER_MODIFIER(LogEvery(absl::LogSeverity severity, absl::Duration period),
                    LogEvery(severity, period),
                    rep_->logging_mode = LoggingMode::kLogEveryPeriod;
                    rep_->severity = severity; rep_->period = period)
KV_BUILDER_MODIFIER(EmitStackTrace(), EmitStackTrace(),
                    rep_->stack_trace = true;
                    if (rep_->logging_mode == LoggingMode::kDisabled) {
                      // A trace is printed only when the status is logged, so asking for one turns
                      // on info logging if logging was off.
                      rep_->logging_mode = LoggingMode::kLog;
                      rep_->severity = absl::LogSeverity::kInfo;
                    })
KV_BUILDER_MODIFIER(ToSink(base::LogSink* sink, bool also_to_log),
                    ToSink(sink, also_to_log),
                    rep_->sink = sink; rep_->also_to_log = also_to_log)
#undef KV_BUILDER_MODIFIER

StatusBuilder& StatusBuilder::SetErrorCode(error::Code code) & {
  if (rep_ == nullptr) {
    // An OK builder gets a new generic status whose canonical code is the given code.
    rep_ = std::make_unique<Rep>(
        absl::Status(GenericErrorSpace::CanonicalCode(code), ""));
  } else {
    // Keeps the message and the other payloads, and replaces any space with the generic one.
    rep_->status = SetErrorSpaceAndCode(rep_->status, CanonicalErrorSpace(), code);
  }
  // Code OK makes the builder OK again.
  if (rep_->status.ok()) rep_.reset();
  return *this;
}

StatusBuilder&& StatusBuilder::SetErrorCode(error::Code code) && {
  return std::move(SetErrorCode(code));
}

absl::StatusCode StatusBuilder::code() const {
  return rep_ == nullptr ? absl::StatusCode::kOk : rep_->status.code();
}

StatusBuilder::operator absl::Status() const& {
  if (rep_ == nullptr) return absl::OkStatus();
  // Works on a copy, so the builder can be converted again; each conversion logs and counts toward
  // the rate limits again.
  Rep copy(*rep_);
  return CreateStatusAndConditionallyLog(location_, &copy);
}

StatusBuilder::operator absl::Status() && {
  if (rep_ == nullptr) return absl::OkStatus();
  // Takes the Rep, leaving this builder as OK.
  std::unique_ptr<Rep> rep = std::move(rep_);
  return CreateStatusAndConditionallyLog(location_, rep.get());
}

absl::Status StatusBuilder::CreateStatusAndConditionallyLog(
    SourceLocation location, Rep* rep) {
  absl::Status status = JoinMessageToStatus(std::move(rep->status),
                                            rep->message, rep->join_style);
  // The trace is taken after the message is joined, and it is saved only when the switch is on.
  status_internal::MaybeSaveStackTrace(&status);

  bool should_log = false;
  absl::LogSeverity severity = ClampSeverity(rep->severity);
  int verbosity = -1;
  const SiteKey site(location.file_name(), location.line());
  switch (rep->logging_mode) {
    case LoggingMode::kDisabled:
      break;
    case LoggingMode::kLog:
      should_log = true;
      break;
    case LoggingMode::kVLog:
      // VLog always logs at info severity and carries its level as the verbosity.
      should_log = VLOG_IS_ON(rep->verbose_level);
      severity = absl::LogSeverity::kInfo;
      verbosity = rep->verbose_level;
      break;
    case LoggingMode::kLogEveryN: {
      auto& table = GetSiteTable<EveryNCounter>();
      absl::MutexLock lock(&table.mu);
      const uint64_t before = table.entries[site].count++;
      // before is the site's count prior to this call. With n = 3 the site logs on calls 0, 3 and
      // 6, and n of 1 or less logs every time.
      should_log = rep->n <= 1 || before % static_cast<uint64_t>(rep->n) == 0;
      break;
    }
    case LoggingMode::kLogEveryPeriod: {
      auto& table = GetSiteTable<NextLogTime>();
      // The clock is read before the lock is taken, so the time spent inside the lock stays short.
      const absl::Time now = absl::Now();
      absl::MutexLock lock(&table.mu);
      NextLogTime& entry = table.entries[site];
      // Example: with a period of 10s, a hit at t = 0 logs and sets the next time to 10s; hits
      // before 10s are skipped.
      if (now >= entry.next) {
        entry.next = now + rep->period;
        should_log = true;
      }
      break;
    }
  }
  if (should_log) {
    base::logging_internal::LogMessage message(location.file_name(),
                                               static_cast<int>(location.line()),
                                               severity);
    if (verbosity >= 0) message.WithVerbosity(verbosity);
    if (rep->sink != nullptr) message.ToSink(rep->sink, rep->also_to_log);
    // The full text includes every payload, printed through the payload printer that status.cc
    // installs.
    message.stream() << status.ToString(absl::StatusToStringMode::kWithEverything);
    if (rep->stack_trace) message.stream() << "\n" << base::CurrentStackTrace();
  }
  return status;
}

// Each builder starts from its code with an empty message; the text is added later through the
// builder.
#define KV_CODE_BUILDER(name, code)                          \
  StatusBuilder name(SourceLocation location) {              \
    return StatusBuilder(absl::StatusCode::code, location);  \
  }
KV_CODE_BUILDER(AlreadyExistsErrorBuilder, kAlreadyExists)
KV_CODE_BUILDER(CancelledErrorBuilder, kCancelled)
KV_CODE_BUILDER(FailedPreconditionErrorBuilder, kFailedPrecondition)
KV_CODE_BUILDER(InternalErrorBuilder, kInternal)
KV_CODE_BUILDER(InvalidArgumentErrorBuilder, kInvalidArgument)
KV_CODE_BUILDER(NotFoundErrorBuilder, kNotFound)
KV_CODE_BUILDER(OutOfRangeErrorBuilder, kOutOfRange)
KV_CODE_BUILDER(UnavailableErrorBuilder, kUnavailable)
KV_CODE_BUILDER(UnimplementedErrorBuilder, kUnimplemented)
KV_CODE_BUILDER(UnknownErrorBuilder, kUnknown)
#undef KV_CODE_BUILDER

}  // namespace util
