#ifndef UTIL_TASK_STATUS_MACROS_H_
#define UTIL_TASK_STATUS_MACROS_H_

// Early-return macros. Text streamed after them joins the error message
// ("; " between them unless the builder says otherwise):
//
//   RETURN_IF_ERROR(Parse(text)) << "while reading " << path;
//   ASSIGN_OR_RETURN(int n, CountItems(x));
//   ASSIGN_OR_RETURN(auto v, Load(path), _ << "loading " << path);
//   RET_CHECK(index < size) << "index " << index;
//   RET_CHECK_EQ(a, b);  RET_CHECK_NE/LE/LT/GE/GT(a, b);
//   RET_CHECK_OK(status);  RET_CHECK_FAIL() << "unreachable";
//
// A failed RET_CHECK returns an INTERNAL error whose message is
// "RET_CHECK failure (<file>:<line>) <condition> <text>" and logs it at ERROR
// with the stack trace (FATAL when `RetCheckAbortOnFailure()` is set). The
// enclosing function returns `absl::Status` or `absl::StatusOr<T>`.

#include <string>
#include <utility>

#include "absl/base/optimization.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/logging.h"
#include "util/task/source_location.h"
#include "util/task/status_builder.h"

namespace util {

// Whether failed RET_CHECKs end the process like CHECK. Default false.
bool RetCheckAbortOnFailure();
void SetRetCheckAbortOnFailure(bool abort_on_failure);

namespace internal_status_macros_ret_check {

StatusBuilder RetCheckFailSlowPath(SourceLocation location);
StatusBuilder RetCheckFailSlowPath(SourceLocation location,
                                   const char* condition);
StatusBuilder RetCheckFailSlowPath(SourceLocation location,
                                   const char* expression,
                                   const absl::Status& status);
// Takes ownership of `comparison_message` ("a == b (1 vs. 2)").
StatusBuilder RetCheckFailSlowPath(SourceLocation location,
                                   std::string* comparison_message);

}  // namespace internal_status_macros_ret_check

namespace status_macro_internal {

// Holds the status of RETURN_IF_ERROR: true when OK, else hands out the
// builder to return.
class StatusAdaptorForMacros {
 public:
  StatusAdaptorForMacros(const absl::Status& status, SourceLocation location)
      : builder_(status, location) {}
  StatusAdaptorForMacros(absl::Status&& status, SourceLocation location)
      : builder_(std::move(status), location) {}
  StatusAdaptorForMacros(const StatusBuilder& builder, SourceLocation)
      : builder_(builder) {}
  StatusAdaptorForMacros(StatusBuilder&& builder, SourceLocation)
      : builder_(std::move(builder)) {}
  template <typename T>
  StatusAdaptorForMacros(const absl::StatusOr<T>& status_or,
                         SourceLocation location)
      : builder_(status_or.status(), location) {}

  StatusAdaptorForMacros(const StatusAdaptorForMacros&) = delete;
  StatusAdaptorForMacros& operator=(const StatusAdaptorForMacros&) = delete;

  explicit operator bool() const { return ABSL_PREDICT_TRUE(builder_.ok()); }
  StatusBuilder&& Consume() { return std::move(builder_); }

 private:
  StatusBuilder builder_;
};

}  // namespace status_macro_internal
}  // namespace util

#define KV_STATUS_MACROS_CONCAT_INNER(x, y) x##y
#define KV_STATUS_MACROS_CONCAT(x, y) KV_STATUS_MACROS_CONCAT_INNER(x, y)

// Keeps a dangling `else` after the macro from binding to its inner `if`.
#define KV_STATUS_MACROS_ELSE_BLOCKER \
  switch (0)                          \
  case 0:                             \
  default:

#define RETURN_IF_ERROR(expr)                                                 \
  KV_STATUS_MACROS_ELSE_BLOCKER                                               \
  if (::util::status_macro_internal::StatusAdaptorForMacros                   \
          kv_status_macro_value{(expr), KV_LOC}) {                            \
  } else /* NOLINT */                                                         \
    return kv_status_macro_value.Consume()

// ASSIGN_OR_RETURN(lhs, rexpr) or ASSIGN_OR_RETURN(lhs, rexpr, error_expr):
// in the three-argument form `error_expr` may use `_`, the StatusBuilder of
// the error, and is what the function returns.
#define ASSIGN_OR_RETURN(...)                                                 \
  KV_STATUS_MACROS_GET_ASSIGN_OR_RETURN(                                      \
      __VA_ARGS__, KV_ASSIGN_OR_RETURN_3, KV_ASSIGN_OR_RETURN_2)              \
  (__VA_ARGS__)
#define KV_STATUS_MACROS_GET_ASSIGN_OR_RETURN(_1, _2, _3, name, ...) name
#define KV_ASSIGN_OR_RETURN_2(lhs, rexpr) KV_ASSIGN_OR_RETURN_3(lhs, rexpr, _)
#define KV_ASSIGN_OR_RETURN_3(lhs, rexpr, error_expression)                   \
  KV_ASSIGN_OR_RETURN_IMPL(                                                   \
      KV_STATUS_MACROS_CONCAT(kv_status_or_value_, __LINE__), lhs, rexpr,     \
      error_expression)
#define KV_ASSIGN_OR_RETURN_IMPL(statusor, lhs, rexpr, error_expression)      \
  auto statusor = (rexpr);                                                    \
  if (ABSL_PREDICT_FALSE(!statusor.ok())) {                                   \
    ::util::StatusBuilder _(std::move(statusor).status(), KV_LOC);            \
    (void)_; /* error_expression may not use it */                            \
    return (error_expression);                                                \
  }                                                                           \
  KV_STATUS_MACROS_UNPARENTHESIZE(lhs) = std::move(statusor).value()

// Lets `lhs` be parenthesized when it contains commas:
// ASSIGN_OR_RETURN((std::pair<int, int> p), F()).
#define KV_STATUS_MACROS_UNPARENTHESIZE(...)                                  \
  KV_STATUS_MACROS_UNPARENTHESIZE_IMPL(KV_STATUS_MACROS_STRIP __VA_ARGS__)
#define KV_STATUS_MACROS_STRIP(...) KV_STATUS_MACROS_STRIP __VA_ARGS__
#define KV_STATUS_MACROS_UNPARENTHESIZE_IMPL(...)                             \
  KV_STATUS_MACROS_UNPARENTHESIZE_IMPL2(__VA_ARGS__)
#define KV_STATUS_MACROS_UNPARENTHESIZE_IMPL2(...) KV_STATUS_MACROS_DROP_##__VA_ARGS__
#define KV_STATUS_MACROS_DROP_KV_STATUS_MACROS_STRIP

#define RET_CHECK(cond)                                                       \
  while (ABSL_PREDICT_FALSE(!(cond)))                                         \
  return ::util::internal_status_macros_ret_check::RetCheckFailSlowPath(      \
      KV_LOC, #cond)

#define RET_CHECK_FAIL()                                                      \
  return ::util::internal_status_macros_ret_check::RetCheckFailSlowPath(KV_LOC)

#define RET_CHECK_OK(status)                                                  \
  for (const ::absl::Status kv_ret_check_status =                             \
           ::base::logging_internal::AsStatus(status);                        \
       ABSL_PREDICT_FALSE(!kv_ret_check_status.ok());)                        \
  return ::util::internal_status_macros_ret_check::RetCheckFailSlowPath(      \
      KV_LOC, #status, kv_ret_check_status)

#define KV_RET_CHECK_OP(name, op, lhs, rhs)                                   \
  while (std::string* kv_ret_check_op_result =                                \
             ::base::logging_internal::Check_##name##Impl(                    \
                 (lhs), (rhs), #lhs " " #op " " #rhs))                        \
  return ::util::internal_status_macros_ret_check::RetCheckFailSlowPath(      \
      KV_LOC, kv_ret_check_op_result)

#define RET_CHECK_EQ(lhs, rhs) KV_RET_CHECK_OP(EQ, ==, lhs, rhs)
#define RET_CHECK_NE(lhs, rhs) KV_RET_CHECK_OP(NE, !=, lhs, rhs)
#define RET_CHECK_LE(lhs, rhs) KV_RET_CHECK_OP(LE, <=, lhs, rhs)
#define RET_CHECK_LT(lhs, rhs) KV_RET_CHECK_OP(LT, <, lhs, rhs)
#define RET_CHECK_GE(lhs, rhs) KV_RET_CHECK_OP(GE, >=, lhs, rhs)
#define RET_CHECK_GT(lhs, rhs) KV_RET_CHECK_OP(GT, >, lhs, rhs)

#endif  // UTIL_TASK_STATUS_MACROS_H_
