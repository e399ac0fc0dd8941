/*
 * Keeps the process-wide switch that makes failed RET_CHECKs fatal, and builds their error
 * builders. The flag callback copies the flag's value into the atomic whenever the flag is set,
 * and `SetRetCheckAbortOnFailure` can also change it directly. Each overload starts from the
 * location-only one, then appends its own detail followed by a space.
 */
#include "util/task/status_macros.h"

#include <atomic>
#include <memory>

#include "base/commandlineflags.h"
#include "util/task/status.h"

namespace util {
namespace {
// Read and written with relaxed ordering, since it guards no other data.
std::atomic<bool> ret_check_abort_on_failure{false};
}  // namespace

VANTOR_FLAG_WITH_CALLBACK(
    bool, ret_check_abort_on_failure, false,
    "Forces RET_CHECK* macros to behave like CHECK and crash the process on "
    "failure.  It can be useful in some test cases, but not recommended in "
    "production.",
    [] { SetRetCheckAbortOnFailure(FLAGS_ret_check_abort_on_failure.Get()); });

bool RetCheckAbortOnFailure() {
  return ret_check_abort_on_failure.load(std::memory_order_relaxed);
}

void SetRetCheckAbortOnFailure(bool abort_on_failure) {
  ret_check_abort_on_failure.store(abort_on_failure, std::memory_order_relaxed);
}

namespace internal_status_macros_ret_check {

StatusBuilder RetCheckFailSlowPath(SourceLocation location) {
  StatusBuilder builder = InternalErrorBuilder(location);
  // The severity is fixed here, from the switch's value at the time of the failure. The builder
  // then carries a logging request for its finished error, with a stack trace.
  builder.Log(RetCheckAbortOnFailure() ? absl::LogSeverity::kFatal
                                       : absl::LogSeverity::kError)
      .EmitStackTrace();
  builder << "RET_CHECK failure (" << location.file_name() << ":"
          << location.line() << ") ";
  return builder;
}

StatusBuilder RetCheckFailSlowPath(SourceLocation location,
                                   const char* condition) {
  return RetCheckFailSlowPath(location) << condition << " ";
}

StatusBuilder RetCheckFailSlowPath(SourceLocation location,
                                   const char* expression,
                                   const absl::Status& status) {
  return RetCheckFailSlowPath(location)
         << expression << " returned " << StatusToString(status) << " ";
}

StatusBuilder RetCheckFailSlowPath(SourceLocation location,
                                   std::string* comparison_message) {
  // Taking ownership frees the comparison string once its text has been appended.
  std::unique_ptr<std::string> message(comparison_message);
  return RetCheckFailSlowPath(location) << *message << " ";
}

}  // namespace internal_status_macros_ret_check
}  // namespace util
