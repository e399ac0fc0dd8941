#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

// Leveled logging and checks.
//
//   LOG(INFO) << "text";            INFO, WARNING, ERROR, FATAL, DFATAL,
//                                   or LOG(LEVEL(severity)) for a runtime value
//   LOG_IF(WARNING, cond) << ...;
//   LOG_EVERY_N(INFO, n) << ...;    1st, n+1-th, ... call of the statement
//   LOG_FIRST_N(INFO, n) << ...;    the first n calls
//   LOG_EVERY_N_SEC(INFO, s) << ...;at most once per s seconds
//   VLOG(n) << ...;                 when n <= the verbosity (0 by default)
//   PLOG(ERROR) << ...;             appends ": " + strerror(errno) + " [errno]"
//   CHECK(cond) << ...;  CHECK_EQ/NE/LT/LE/GT/GE(a, b);  CHECK_OK(status);
//   CHECK_NOTNULL(ptr);  PCHECK(cond);  DCHECK* (active unless NDEBUG)
//
// Every line goes to standard error as one write, in the form
//   I0000 00:00:<unix seconds>.<6-digit micros> <tid, 7 columns> <file>:<line>] <text>
// and to every registered `base::LogSink`. A FATAL line and a failed CHECK
// are followed by "*** Check failure stack trace: ***" and the stack, then
// the process aborts. All entry points are thread-safe.
//
// The low-level logger (RAW_LOG, RAW_CHECK) is in base/raw_logging.h.

#include <atomic>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/base/attributes.h"
#include "absl/base/log_severity.h"
#include "absl/base/optimization.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "base/log_sink.h"

namespace base {

// Registers or removes an extra destination for every log line.
void AddLogSink(LogSink* sink);
void RemoveLogSink(LogSink* sink);
// Calls `Flush` on every registered sink.
void FlushLogSinks();

// The VLOG verbosity: VLOG(n) is on when n <= the verbosity. Default 0.
int GetVLogVerbosity();
void SetVLogVerbosity(int verbosity);

// The thread id shown in log lines (the kernel's id of the calling thread).
int64_t LogThreadId();

namespace logging_internal {

// One log statement: collects the streamed text and emits the line when
// destroyed.
class LogMessage {
 public:
  LogMessage(const char* file, int line, absl::LogSeverity severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  std::ostream& stream() { return stream_; }

  // Marks the line as a VLOG line of that level (for sinks).
  LogMessage& WithVerbosity(int verbosity);
  // Appends ": " + strerror(errno) + " [errno]" to the text.
  LogMessage& WithErrno(int errno_value);
  // Also sends the line to `sink`; with `also_to_log` false, only to `sink`.
  LogMessage& ToSink(LogSink* sink, bool also_to_log);

 protected:
  // Emits the line; aborts after it when the severity is FATAL.
  void Flush();

 private:
  const char* file_;
  int line_;
  absl::LogSeverity severity_;
  int verbosity_ = -1;
  int errno_ = 0;
  bool has_errno_ = false;
  LogSink* extra_sink_ = nullptr;
  bool also_to_log_ = true;
  bool flushed_ = false;
  std::ostringstream stream_;
};

// A fatal statement: the compiler knows it does not return.
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  // Takes the text of a failed comparison ("a == b (1 vs. 2)").
  LogMessageFatal(const char* file, int line, std::string* check_text);
  [[noreturn]] ~LogMessageFatal();
};

// Turns a stream expression into void so that it fits a conditional.
struct Voidify {
  // operator& binds below << and above ?:.
  void operator&(std::ostream&) {}
};

// Counters of the rate-limited statements, one per statement.
class LogEveryNState {
 public:
  bool ShouldLog(int n);

 private:
  std::atomic<uint32_t> counter_{0};
};
class LogFirstNState {
 public:
  bool ShouldLog(int n);

 private:
  std::atomic<uint32_t> counter_{0};
};
class LogEveryNSecState {
 public:
  bool ShouldLog(double seconds);

 private:
  std::atomic<int64_t> next_cycle_{0};
};

// Value printing for comparison failures: streamable values as the stream
// prints them, null pointers as "nullptr", enums as their number.
template <typename T>
void MakeCheckOpValueString(std::ostream& os, const T& v) {
  if constexpr (std::is_null_pointer_v<T>) {
    os << "nullptr";
  } else if constexpr (std::is_pointer_v<T>) {
    if (v == nullptr) {
      os << "nullptr";
    } else if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) {
      os << v;
    } else {
      os << static_cast<const void*>(v);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    os << (v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
    os << static_cast<int>(v);
  } else if constexpr (requires(std::ostream& o, const T& x) { o << x; }) {
    os << v;
  } else if constexpr (std::is_enum_v<T>) {
    os << static_cast<std::underlying_type_t<T>>(v);
  } else {
    os << "(unprintable value)";
  }
}

// Builds "exprtext (v1 vs. v2)"; the caller owns the result.
class CheckOpMessageBuilder {
 public:
  explicit CheckOpMessageBuilder(const char* exprtext);
  std::ostream* ForVar1() { return &stream_; }
  std::ostream* ForVar2();
  std::string* NewString();

 private:
  std::ostringstream stream_;
};

template <typename T1, typename T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2, const char* exprtext) {
  CheckOpMessageBuilder builder(exprtext);
  MakeCheckOpValueString(*builder.ForVar1(), v1);
  MakeCheckOpValueString(*builder.ForVar2(), v2);
  return builder.NewString();
}

// Each returns nullptr when the comparison holds, else the message (owned by
// the caller).
#define KV_DEFINE_CHECK_OP_IMPL(name, op)                                      \
  template <typename T1, typename T2>                                          \
  inline std::string* name##Impl(const T1& v1, const T2& v2,                   \
                                 const char* exprtext) {                       \
    if (ABSL_PREDICT_TRUE(v1 op v2)) return nullptr;                           \
    return ::base::logging_internal::MakeCheckOpString(v1, v2, exprtext);      \
  }
KV_DEFINE_CHECK_OP_IMPL(Check_EQ, ==)
KV_DEFINE_CHECK_OP_IMPL(Check_NE, !=)
KV_DEFINE_CHECK_OP_IMPL(Check_LE, <=)
KV_DEFINE_CHECK_OP_IMPL(Check_LT, <)
KV_DEFINE_CHECK_OP_IMPL(Check_GE, >=)
KV_DEFINE_CHECK_OP_IMPL(Check_GT, >)
#undef KV_DEFINE_CHECK_OP_IMPL

inline const absl::Status& AsStatus(const absl::Status& status) { return status; }
template <typename T>
const absl::Status& AsStatus(const absl::StatusOr<T>& status_or) {
  return status_or.status();
}

// nullptr when `status` is OK, else "exprtext is OK (<status>)".
std::string* CheckOkImpl(const absl::Status& status, const char* exprtext);

template <typename T>
T CheckNotNull(const char* file, int line, const char* exprtext, T&& t) {
  if (ABSL_PREDICT_FALSE(t == nullptr)) {
    LogMessageFatal(file, line).stream() << "Check failed: '" << exprtext
                                         << "' Must be non NULL ";
  }
  return std::forward<T>(t);
}

}  // namespace logging_internal
}  // namespace base

#define KV_LOG_INFO                                                             \
  ::base::logging_internal::LogMessage(__FILE__, __LINE__,                     \
                                       ::absl::LogSeverity::kInfo)
#define KV_LOG_WARNING                                                          \
  ::base::logging_internal::LogMessage(__FILE__, __LINE__,                     \
                                       ::absl::LogSeverity::kWarning)
#define KV_LOG_ERROR                                                            \
  ::base::logging_internal::LogMessage(__FILE__, __LINE__,                     \
                                       ::absl::LogSeverity::kError)
#define KV_LOG_FATAL ::base::logging_internal::LogMessageFatal(__FILE__, __LINE__)
#ifdef NDEBUG
#define KV_LOG_DFATAL KV_LOG_ERROR
#else
#define KV_LOG_DFATAL KV_LOG_FATAL
#endif
#define KV_LOG_LEVEL(severity)                                                  \
  ::base::logging_internal::LogMessage(__FILE__, __LINE__, (severity))

#define LOG(severity) KV_LOG_##severity.stream()
#define LOG_IF(severity, condition)                                            \
  !(condition) ? (void)0 : ::base::logging_internal::Voidify() & LOG(severity)

#define PLOG(severity) KV_LOG_##severity.WithErrno(errno).stream()

#define VLOG_IS_ON(verbose_level) ((verbose_level) <= ::base::GetVLogVerbosity())
#define VLOG(verbose_level)                                                    \
  !VLOG_IS_ON(verbose_level)                                                   \
      ? (void)0                                                                \
      : ::base::logging_internal::Voidify() &                                  \
            KV_LOG_INFO.WithVerbosity(verbose_level).stream()

// The rate-limited forms keep one counter per statement.
#define KV_LOG_STATEFUL(state_type, arg, severity)                             \
  switch (0)                                                                   \
  case 0:                                                                      \
  default:                                                                     \
    if (static state_type kv_log_state; !kv_log_state.ShouldLog(arg)) {        \
    } else                                                                     \
      LOG(severity)
#define LOG_EVERY_N(severity, n)                                               \
  KV_LOG_STATEFUL(::base::logging_internal::LogEveryNState, (n), severity)
#define LOG_FIRST_N(severity, n)                                               \
  KV_LOG_STATEFUL(::base::logging_internal::LogFirstNState, (n), severity)
#define LOG_EVERY_N_SEC(severity, seconds)                                     \
  KV_LOG_STATEFUL(::base::logging_internal::LogEveryNSecState, (seconds),      \
                  severity)

#define CHECK(condition)                                                       \
  ABSL_PREDICT_TRUE(condition)                                                 \
  ? (void)0                                                                    \
  : ::base::logging_internal::Voidify() &                                      \
          KV_LOG_FATAL.stream() << "Check failed: " #condition " "

#define PCHECK(condition)                                                      \
  ABSL_PREDICT_TRUE(condition)                                                 \
  ? (void)0                                                                    \
  : ::base::logging_internal::Voidify() &                                      \
          KV_LOG_FATAL.WithErrno(errno).stream()                               \
              << "Check failed: " #condition " "

#define KV_CHECK_OP(name, op, val1, val2)                                      \
  while (std::string* kv_check_op_result =                                     \
             ::base::logging_internal::Check_##name##Impl(                     \
                 (val1), (val2), #val1 " " #op " " #val2))                     \
  ::base::logging_internal::LogMessageFatal(__FILE__, __LINE__,                \
                                            kv_check_op_result)                \
      .stream()

#define CHECK_EQ(val1, val2) KV_CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) KV_CHECK_OP(NE, !=, val1, val2)
#define CHECK_LE(val1, val2) KV_CHECK_OP(LE, <=, val1, val2)
#define CHECK_LT(val1, val2) KV_CHECK_OP(LT, <, val1, val2)
#define CHECK_GE(val1, val2) KV_CHECK_OP(GE, >=, val1, val2)
#define CHECK_GT(val1, val2) KV_CHECK_OP(GT, >, val1, val2)

#define CHECK_OK(val)                                                          \
  while (std::string* kv_check_ok_result =                                     \
             ::base::logging_internal::CheckOkImpl(                            \
                 ::base::logging_internal::AsStatus(val), #val))               \
  ::base::logging_internal::LogMessageFatal(__FILE__, __LINE__,                \
                                            kv_check_ok_result)                \
      .stream()

#define CHECK_NOTNULL(val)                                                     \
  ::base::logging_internal::CheckNotNull(__FILE__, __LINE__, #val, (val))

// Debug-only forms: compiled (so their operands stay valid code) but never
// evaluated when NDEBUG is set.
#ifdef NDEBUG
#define KV_DEBUG_ONLY(statement)                                               \
  while (false) statement
#define DCHECK_IS_ON() false
#else
#define KV_DEBUG_ONLY(statement) statement
#define DCHECK_IS_ON() true
#endif
#define DLOG(severity) KV_DEBUG_ONLY(LOG(severity))
#define DLOG_IF(severity, condition) KV_DEBUG_ONLY(LOG_IF(severity, condition))
#define DVLOG(verbose_level) KV_DEBUG_ONLY(VLOG(verbose_level))
#define DCHECK(condition) KV_DEBUG_ONLY(CHECK(condition))
#define DCHECK_EQ(val1, val2) KV_DEBUG_ONLY(CHECK_EQ(val1, val2))
#define DCHECK_NE(val1, val2) KV_DEBUG_ONLY(CHECK_NE(val1, val2))
#define DCHECK_LE(val1, val2) KV_DEBUG_ONLY(CHECK_LE(val1, val2))
#define DCHECK_LT(val1, val2) KV_DEBUG_ONLY(CHECK_LT(val1, val2))
#define DCHECK_GE(val1, val2) KV_DEBUG_ONLY(CHECK_GE(val1, val2))
#define DCHECK_GT(val1, val2) KV_DEBUG_ONLY(CHECK_GT(val1, val2))
#define DCHECK_OK(val) KV_DEBUG_ONLY(CHECK_OK(val))

#endif  // BASE_LOGGING_H_
