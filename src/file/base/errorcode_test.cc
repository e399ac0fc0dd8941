/*
 * Checks each code's message and canonical code through all three lookups, the fallbacks for -1
 * and 17, and that the space is registered at load, so a status built from it carries both the
 * space and the raw code.
 */
#include "file/base/errorcode.h"

#include "gtest/gtest.h"
#include "util/task/status.h"

namespace file {
namespace {

TEST(FileErrorSpaceTest, EveryCodeHasItsMessageAndCanonicalCode) {
  struct Case {
    int code;
    const char* message;
    absl::StatusCode canonical;
  };
  using C = absl::StatusCode;
  // Raw and canonical codes differ: 6, 7 and 16 all map to failed precondition, and 10 and 15 both
  // map to unknown.
  const Case cases[] = {
      {0, "no error", C::kOk},
      {1, "invalid argument", C::kInvalidArgument},
      {2, "deadline exceeded", C::kDeadlineExceeded},
      {3, "not found", C::kNotFound},
      {4, "already exists", C::kAlreadyExists},
      {5, "permission denied", C::kPermissionDenied},
      {6, "wrong type", C::kFailedPrecondition},
      {7, "directory is not empty", C::kFailedPrecondition},
      {8, "out of space", C::kResourceExhausted},
      {9, "past end of file", C::kOutOfRange},
      {10, "unknown error", C::kUnknown},
      {11, "operation is not supported", C::kUnimplemented},
      {12, "internal error", C::kInternal},
      {13, "temporary error", C::kUnavailable},
      {14, "data loss", C::kDataLoss},
      {15, "error occurred but not propagated correctly to fileop.",
       C::kUnknown},
      {16, "failed precondition", C::kFailedPrecondition},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileOpErrorSpace::String(c.code), c.message) << c.code;
    EXPECT_EQ(ErrorToString(static_cast<ErrorCode>(c.code)), c.message);
    EXPECT_EQ(FileOpErrorSpace::CanonicalCode(c.code), c.canonical) << c.code;
  }
}

// -1 checks that a negative code is caught by the range check rather than indexing before the
// table.
TEST(FileErrorSpaceTest, CodesOutsideTheTable) {
  EXPECT_EQ(FileOpErrorSpace::String(17), "Unknown error code: 17");
  EXPECT_EQ(FileOpErrorSpace::String(-1), "Unknown error code: -1");
  EXPECT_EQ(FileOpErrorSpace::CanonicalCode(-1), absl::StatusCode::kUnknown);
  EXPECT_EQ(FileOpErrorSpace::CanonicalCode(17), absl::StatusCode::kUnknown);
  EXPECT_EQ(ErrorToString(static_cast<ErrorCode>(17)), "unknown error code 17");
  EXPECT_EQ(ErrorToString(static_cast<ErrorCode>(-1)), "unknown error code -1");
}

TEST(FileErrorSpaceTest, RegisteredAtLoad) {
  // Finding "file" by name works only because registration ran during static initialisation,
  // before any test.
  ASSERT_EQ(util::ErrorSpace::Find("file"), FileOpErrorSpace::Get());
  const absl::Status status =
      util::MakeStatus(FileOpErrorSpace::Get(), PERMISSION_DENIED, "no");
  EXPECT_EQ(status.code(), absl::StatusCode::kPermissionDenied);
  const auto space_and_code =
      util::status_internal::ErrorSpacePayload::Retrieve(status);
  EXPECT_EQ(space_and_code.GetErrorSpace(), FileOpErrorSpace::Get());
  // The raw code 5 survives in the payload even though status.code() reports the canonical code.
  EXPECT_EQ(space_and_code.code, 5);
  // Only the fixed prefix, space name then message, is compared; the rest of the string is not
  // checked here.
  EXPECT_EQ(util::StatusToString(status).substr(0, 25),
            "file::permission denied: ");
}

}  // namespace
}  // namespace file
