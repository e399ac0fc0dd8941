/*
 * Tests the generic space's text and canonical mapping, the POSIX space against the C library, and
 * lookup in the registry by name. The registry test depends on process-wide state. Its first Find
 * builds the static table, so the spaces it registers afterwards go into the dynamic table.
 */
#include "util/task/error_space.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "util/task/posix_error_space.h"

namespace util {
namespace {

TEST(GenericErrorSpaceTest, CodeTextTable) {
  struct Case {
    int code;
    const char* text;
    absl::StatusCode canonical;
  };
  // The cases cover the edges. 16 is the last code that maps to itself, 17 is outside both the
  // code names and the canonical set, 20 is the reserved constant, and a negative code prints as
  // its number.
  const Case cases[] = {
      {0, "OK", absl::StatusCode::kOk},
      {1, "cancelled", absl::StatusCode::kCancelled},
      {3, "invalid_argument", absl::StatusCode::kInvalidArgument},
      {16, "unauthenticated", absl::StatusCode::kUnauthenticated},
      {17, "17", absl::StatusCode::kUnknown},
      {20, "unknown", absl::StatusCode::kUnknown},
      {-3, "-3", absl::StatusCode::kUnknown},
  };
  const ErrorSpace* space = CanonicalErrorSpace();
  EXPECT_EQ(space->SpaceName(), "generic");
  for (const Case& c : cases) {
    EXPECT_EQ(space->String(c.code), c.text) << c.code;
    EXPECT_EQ(space->CanonicalCode(c.code), c.canonical) << c.code;
  }
}

TEST(PosixErrorSpaceTest, TextAndCanonicalCode) {
  const ErrorSpace* space = PosixErrorSpace();
  EXPECT_EQ(space->SpaceName(), "util::PosixErrorSpace");
  EXPECT_EQ(space->String(ENOENT), strerror(ENOENT));
  EXPECT_EQ(space->CanonicalCode(ENOENT), absl::StatusCode::kNotFound);
  EXPECT_EQ(space->CanonicalCode(EACCES), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(ErrnoToCanonicalCode(EINVAL), absl::StatusCode::kInvalidArgument);
}

// A second space named "generic"; registering it must not shadow the
// canonical one.
class FakeGenericSpace : public ErrorSpaceImpl<FakeGenericSpace> {
 public:
  static absl::string_view SpaceName() { return "generic"; }
  static std::string String(int) { return "fake"; }
  static absl::StatusCode CanonicalCode(int) { return absl::StatusCode::kAborted; }
};

// Each kVersion is a separate type with its own instance but the same name. String multiplies the
// code by kVersion, so String(4) returns "8" only when the second registration is the one found.
template <int kVersion>
class TestSpace : public ErrorSpaceImpl<TestSpace<kVersion>> {
 public:
  static absl::string_view SpaceName() { return "test::Space"; }
  static std::string String(int code) { return std::to_string(code * kVersion); }
  static absl::StatusCode CanonicalCode(int) { return absl::StatusCode::kAborted; }
};

TEST(ErrorSpaceRegistryTest, FindRegisteredSpaces) {
  // These lookups come before any Register call in the test, so the static table is built here and
  // later registrations go to the dynamic table.
  EXPECT_EQ(ErrorSpace::Find("util::PosixErrorSpace"), PosixErrorSpace());
  EXPECT_EQ(ErrorSpace::Find("generic"), CanonicalErrorSpace());
  EXPECT_EQ(ErrorSpace::Find("no such space"), nullptr);

  EXPECT_TRUE(ErrorSpace::Register(&FakeGenericSpace::Get));
  // The fake space has the name "generic", but Enter drops it and Find returns the canonical space
  // for that name before it reads any table.
  EXPECT_EQ(ErrorSpace::Find("generic"), CanonicalErrorSpace());

  // Registered after the first lookup: found through the dynamic table, and
  // a later space of the same name replaces the earlier.
  ErrorSpace::Register(&TestSpace<1>::Get);
  EXPECT_EQ(ErrorSpace::Find("test::Space"), TestSpace<1>::Get());
  ErrorSpace::Register(&TestSpace<2>::Get);
  EXPECT_EQ(ErrorSpace::Find("test::Space"), TestSpace<2>::Get());
  EXPECT_EQ(ErrorSpace::Find("test::Space")->String(4), "8");
}

}  // namespace
}  // namespace util
