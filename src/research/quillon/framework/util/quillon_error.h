// The prefix that the detection, tracking and identity code puts in front of
// an error it passes on: "QuillonError: <file>:<line>\n" (file relative to
// src/). Each layer that passes the error on adds one more line, outermost
// first.
//
//   QUILLON_RETURN_IF_ERROR(associator_->ComputeAssociations(...));
//   return QuillonError(status, KV_LOC);
#ifndef RESEARCH_QUILLON_FRAMEWORK_UTIL_QUILLON_ERROR_H_
#define RESEARCH_QUILLON_FRAMEWORK_UTIL_QUILLON_ERROR_H_

#include <string>

#include "absl/status/status.h"
#include "util/task/source_location.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace quillon {

// "QuillonError: <file>:<line>\n".
std::string QuillonErrorPrefix(util::SourceLocation location);

// `status` with the prefix of `location` in front of its message; OK stays
// OK.
absl::Status QuillonError(const absl::Status& status,
                          util::SourceLocation location);

}  // namespace quillon

#define QUILLON_RETURN_IF_ERROR(expr) \
  RETURN_IF_ERROR(expr).SetPrepend() << ::quillon::QuillonErrorPrefix(KV_LOC)

#endif  // RESEARCH_QUILLON_FRAMEWORK_UTIL_QUILLON_ERROR_H_
