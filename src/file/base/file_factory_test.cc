/*
 * Tests the factory lookup against the process-wide registry: what fails when nothing is
 * registered, how allow-list prefixes are checked and matched, longest-prefix resolution with
 * fallback to the default, allow-list refusals, and the missing-factory message. Lookups through
 * FindFactory can write the init guard's message to stderr, so most calls run inside CaptureStderr
 * and the text is discarded. Tests without the fixture expect an empty registry.
 * RegisteredFactoriesTest fills the registry in SetUp and empties it in TearDown, so its
 * registrations end with each test.
 */
#include "file/base/file_factory.h"

#include <string>
#include <vector>

#include "file/base/file_factory_registration.h"
#include "file/base/helpers.h"
#include "file/base/testing/in_memory_file_factory.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;

// Expected text when Find has no default factory to fall back to; unlike the
// WarnAboutMissingFactory text checked below, it names no path.
constexpr char kNoDefault[] =
    "FileFactory 'local_file' not found. The application has not been linked "
    "against the '//file/localfile' library or InitVantor() has not been "
    "called yet.";

// Builds options whose security allow-list holds exactly `prefixes`, in order. The order shows in
// the {"/data", "/a/b"} case below, whose error names the second entry, the one that fails.
file::Options AllowOnly(std::vector<std::string> prefixes) {
  file::Options options;
  for (const std::string& p : prefixes) {
    options.mutable_security()->add_allowed_prefixes(p);
  }
  return options;
}

// A non-null value that a lookup must overwrite or leave alone.
FileFactory* const kSentinel = reinterpret_cast<FileFactory*>(0x10);

// A case whose find_factory is OK is a relative path, which Find hands straight to the default
// factory without calling FindFactory. "/x/y" gets NOT_FOUND from FindFactory, and Find then falls
// back to the default, which is missing. The empty path is rejected by FindFactory, but Find still
// sends it to the default.
TEST(FileFactoryTest, NoFactoryRegistered) {
  struct Case {
    const char* path;
    absl::Status find_factory;  // OK: not called
    absl::Status find;
  };
  const Case cases[] = {
      {"",
       absl::InvalidArgumentError(
           "Illegal empty path in call to FileFactory::FindFactory()"),
       absl::FailedPreconditionError(kNoDefault)},
      {"/x/y", absl::NotFoundError("No file factory found for path '/x/y'"),
       absl::FailedPreconditionError(kNoDefault)},
      {"relative/y", absl::OkStatus(),
       absl::FailedPreconditionError(kNoDefault)},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    if (!c.find_factory.ok()) {
      // Starts from non-null, non-zero values so the test can see that FindFactory clears both
      // outputs on failure.
      FileFactory* factory = kSentinel;
      int length = 7;
      EXPECT_EQ(
          FileFactory::FindFactory(c.path, &factory, &length, file::Defaults()),
          c.find_factory)
          << c.path;
      EXPECT_EQ(factory, nullptr);
      EXPECT_EQ(length, 0);
    }
    // Find must overwrite the sentinel with null even though the default factory is the one
    // missing.
    FileFactory* factory = kSentinel;
    EXPECT_EQ(FileFactory::Find(c.path, &factory, file::Defaults()), c.find)
        << c.path;
    EXPECT_EQ(factory, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    // Only absolute lookups reach the init guard, which never ends the
    // process here.
    if (c.path[0] == '/' || c.path[0] == '\0') {
      EXPECT_THAT(log, HasSubstr("File: InitVantor() has not finished yet"));
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // With nothing registered, the pointer form reports the missing default as null rather than as a
  // status.
  EXPECT_EQ(FileFactory::GetDefaultFactory(), nullptr);
}

// A prefix must be non-empty, start with '/', and hold no other '/', so even the trailing slash of
// "/data/" is rejected. This is the one failure that leaves both outputs untouched.
TEST(FileFactoryTest, InvalidAllowListPrefixes) {
  struct Case {
    std::vector<std::string> prefixes;
    const char* error;
  };
  for (const Case& c :
       {Case{{""}, "Prefix is empty."},
        Case{{"data"}, "Prefix 'data' does not start with a slash."},
        Case{{"/data/"}, "Prefix '/data/' contains a non-starting slash."},
        Case{{"/data", "/a/b"},
             "Prefix '/a/b' contains a non-starting slash."}}) {
    FileFactory* factory = kSentinel;
    int length = 7;
    testing::internal::CaptureStderr();
    const absl::Status status = FileFactory::FindFactory(
        "/data/x", &factory, &length, AllowOnly(c.prefixes));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, absl::InvalidArgumentError(c.error));
    EXPECT_EQ(factory, kSentinel);  // left untouched
    EXPECT_EQ(length, 7);
  }
}

// A prefix matches only when the path continues with '/' right after it. "/data" covers "/data/x"
// but not "/data" itself or "/database/x", and "/" covers "//x" but not "/x". Allowed paths end in
// NOT_FOUND because no factory is registered. Null output pointers are accepted.
TEST(FileFactoryTest, AllowListMatching) {
  struct Case {
    const char* prefix;
    const char* path;
    bool allowed;
  };
  for (const Case& c :
       {Case{"/data", "/data/x", true}, Case{"/data", "/data", false},
        Case{"/data", "/database/x", false}, Case{"/", "//x", true},
        Case{"/", "/x", false}}) {
    testing::internal::CaptureStderr();
    const absl::Status status = FileFactory::FindFactory(
        c.path, nullptr, nullptr, AllowOnly({c.prefix}));
    testing::internal::GetCapturedStderr();
    if (c.allowed) {
      EXPECT_TRUE(absl::IsNotFound(status)) << c.prefix << " " << c.path;
    } else {
      EXPECT_EQ(status, absl::PermissionDeniedError(
                            std::string("Path '") + c.path +
                            "' does not begin with any prefix from allowlist"))
          << c.prefix;
    }
  }
}

// Registration adds a missing trailing '/', so the two prefixes are stored as "/mem/" and
// "/mem/deep/".
class RegisteredFactoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_testing::RegisterFileFactory(FileFactory::local_file, &local_);
    file_testing::RegisterPrefixFileFactory("/mem", &mem_);
    file_testing::RegisterPrefixFileFactory("/mem/deep/", &deep_);
  }
  void TearDown() override { file_testing::ClearFileFactories(); }

  // Returns the sentinel when Find leaves the output untouched, which the relative-path refusal
  // below relies on.
  FileFactory* Find(const std::string& path, const file::Options& options,
                    absl::Status* status) {
    FileFactory* factory = kSentinel;
    testing::internal::CaptureStderr();
    *status = FileFactory::Find(path, &factory, options);
    testing::internal::GetCapturedStderr();
    return factory;
  }

  file_testing::InMemoryFileFactory local_, mem_, deep_;
};

// Prefixes match as directories, and the longest one wins. "/mem/deep/x" picks deep_ with length
// 9, "/mem/deep" without its slash. "/mem/deeper" and "/mem" pick mem_ with length 4. "/memory/x"
// matches no prefix, so FindFactory fails and Find falls back to local_. A prefix_length of -1
// marks such cases, and their FindFactory check is skipped.
TEST_F(RegisteredFactoriesTest, LongestPrefixThenDefault) {
  struct Case {
    const char* path;
    FileFactory* want;
    int prefix_length;
  };
  for (const Case& c :
       {Case{"/mem/a/b", &mem_, 4}, Case{"/mem", &mem_, 4},
        Case{"/mem/deep/x", &deep_, 9}, Case{"/mem/deeper", &mem_, 4},
        Case{"/memory/x", &local_, -1}, Case{"relative", &local_, -1}}) {
    absl::Status status;
    EXPECT_EQ(Find(c.path, file::Defaults(), &status), c.want) << c.path;
    EXPECT_TRUE(status.ok()) << status;
    if (c.prefix_length < 0) continue;
    int length = 0;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(
        FileFactory::FindFactory(c.path, nullptr, &length, file::Defaults())
            .ok());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(length, c.prefix_length) << c.path;
  }
  // The Find calls above set these flags when they hand a factory out.
  EXPECT_TRUE(mem_.handed_out());
  EXPECT_TRUE(local_.handed_out());
}

// A covered absolute path still needs "/local" in the list to reach the default. Without it,
// FindFactory's NOT_FOUND has already nulled the output before the refusal. A relative path skips
// FindFactory, so the refusal leaves the sentinel in place.
TEST_F(RegisteredFactoriesTest, AllowListRefusalNeverFallsBackToTheDefault) {
  absl::Status status;
  // "/local" allows the default factory, but only for paths the list covers.
  EXPECT_EQ(Find("/etc/passwd", AllowOnly({"/data", "/local"}), &status),
            nullptr);
  EXPECT_EQ(status, absl::PermissionDeniedError(
                        "Path '/etc/passwd' does not begin with any prefix "
                        "from allowlist"));
  EXPECT_EQ(Find("/data/x", AllowOnly({"/data", "/local"}), &status), &local_);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(Find("/data/x", AllowOnly({"/data"}), &status), nullptr);
  EXPECT_EQ(status, absl::PermissionDeniedError(
                        "Prefix /local is not in the allowlist"));
  EXPECT_EQ(Find("relative", AllowOnly({"/data"}), &status), kSentinel);
  EXPECT_EQ(status, absl::PermissionDeniedError(
                        "Prefix /local is not in the allowlist"));
}

// The three arguments fill the fixed sentence in order: factory name, library, path.
TEST(FileFactoryTest, MissingFactoryText) {
  EXPECT_EQ(WarnAboutMissingFactory("bigfs", "//storage/bigfs", "/bigfs/x"),
            absl::FailedPreconditionError(
                "FileFactory 'bigfs' not found while resolving path "
                "'/bigfs/x'. The application has not been linked against the "
                "'//storage/bigfs' library or InitVantor() has not been "
                "called yet."));
}

// The call overwrites the non-zero length with 0 and returns the default factory's name, whose
// text is "local-file".
TEST(FileFactoryTest, NoFirstComponentNamesABackEnd) {
  int length = 9;
  EXPECT_STREQ(FindFileFactoryName("/x/y", true, &length), "local-file");
  EXPECT_EQ(length, 0);
}

}  // namespace
