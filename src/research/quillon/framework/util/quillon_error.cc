#include "research/quillon/framework/util/quillon_error.h"

#include "absl/strings/str_cat.h"

namespace quillon {

std::string QuillonErrorPrefix(util::SourceLocation location) {
  return absl::StrCat("QuillonError: ", location.file_name(), ":",
                      location.line(), "\n");
}

absl::Status QuillonError(const absl::Status& status,
                          util::SourceLocation location) {
  return util::StatusBuilder(status, location).SetPrepend()
         << QuillonErrorPrefix(location);
}

}  // namespace quillon
