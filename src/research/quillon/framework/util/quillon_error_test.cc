/*
 * Checks that each QUILLON_RETURN_IF_ERROR layer prepends its own file and line while the original
 * code survives, and that QuillonError leaves an OK status OK.
 */
#include "research/quillon/framework/util/quillon_error.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

absl::Status Inner() { return absl::NotFoundError("no such track"); }

absl::Status Middle() {
  QUILLON_RETURN_IF_ERROR(Inner());
  return absl::OkStatus();
}

absl::Status Outer() {
  QUILLON_RETURN_IF_ERROR(Middle());
  return absl::OkStatus();
}

TEST(QuillonErrorTest, EachLayerPrependsItsLine) {
  const absl::Status status = Outer();
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  // Outer's line comes first, since it prepends last, then Middle's line, then Inner's message.
  // The path is relative to src/ and any line number matches.
  EXPECT_THAT(std::string(status.message()),
              ::testing::MatchesRegex(
                  "QuillonError: research/quillon/framework/util/"
                  "quillon_error_test.cc:[0-9]+\n"
                  "QuillonError: research/quillon/framework/util/"
                  "quillon_error_test.cc:[0-9]+\n"
                  "no such track"));
}

TEST(QuillonErrorTest, OkStaysOk) {
  const util::SourceLocation here = KV_LOC;
  EXPECT_TRUE(QuillonError(absl::OkStatus(), here).ok());
  EXPECT_EQ(QuillonError(absl::InternalError("x"), here).message(),
            QuillonErrorPrefix(here) + "x");
}

}  // namespace
}  // namespace quillon
