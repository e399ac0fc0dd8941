/*
 * Checks FileName::Parse on local names and on names a registered prefix factory claims, then the
 * sign extension of FileStatIdentifier. ParseName flattens each parse into the four values that
 * are compared.
 */
#include "file/base/filename.h"

#include "file/base/file_factory_registration.h"
#include "file/base/file_stat_identifier.h"
#include "file/base/testing/in_memory_file_factory.h"
#include "gtest/gtest.h"

namespace {

struct Parsed {
  std::string directory;
  std::string basename;
  bool local;
  bool root;
};

Parsed ParseName(const std::string& name) {
  FileName parsed;
  parsed.Parse(name);
  return {parsed.directory(), parsed.basename(), parsed.is_local(),
          parsed.is_root_directory()};
}

TEST(FileNameTest, LocalNames) {
  struct Case {
    const char* name;
    Parsed want;
  };
  // "/top" has its only slash first, so its directory is "/". The empty name is local but not a
  // root, because only "/" is a local root.
  for (const Case& c : {Case{"/", {"/", "", true, true}},
                        Case{"tmp/x/", {"tmp/x", "", true, false}},
                        Case{"/tmp/x/", {"/tmp/x", "", true, false}},
                        Case{"", {"", "", true, false}},
                        Case{"/a//b/./c.txt", {"/a/b", "c.txt", true, false}},
                        Case{"/top", {"/", "top", true, false}},
                        Case{"name", {"", "name", true, false}}}) {
    const Parsed got = ParseName(c.name);
    EXPECT_EQ(got.directory, c.want.directory) << c.name;
    EXPECT_EQ(got.basename, c.want.basename) << c.name;
    EXPECT_EQ(got.local, c.want.local) << c.name;
    EXPECT_EQ(got.root, c.want.root) << c.name;
  }
  FileName parsed;
  parsed.Parse("/a/b");
  EXPECT_EQ(parsed.factory_name(), FileFactory::local_file);
  EXPECT_EQ(parsed.prefix(), "");
}

// A claimed name keeps its prefix with the trailing slash. An empty directory and base name make a
// root. "/memory/a" is not claimed, because the prefix matches only as a directory.
TEST(FileNameTest, PrefixFactoryClaimsTheName) {
  file_testing::InMemoryFileFactory factory;
  file_testing::RegisterPrefixFileFactory("/mem", &factory);
  FileName parsed;
  parsed.Parse("/mem/");
  EXPECT_TRUE(parsed.has_prefix_factory());
  EXPECT_FALSE(parsed.is_local());
  EXPECT_EQ(parsed.prefix(), "/mem/");
  EXPECT_TRUE(parsed.is_root_directory());
  parsed.Parse("/mem/a/b");
  EXPECT_EQ(parsed.directory(), "/a");
  EXPECT_EQ(parsed.basename(), "b");
  EXPECT_FALSE(parsed.is_root_directory());
  parsed.Parse("/memory/a");
  EXPECT_TRUE(parsed.is_local());
  // The registry is process-wide, and other tests expect it empty.
  file_testing::ClearFileFactories();
}

// -1 fills both 64-bit halves, while a small positive value leaves the high half zero. A
// default-constructed identifier equals the invalid one.
TEST(FileStatIdentifierTest, SignExtends) {
  EXPECT_EQ(FileStatIdentifier(-1).high_bits(), ~uint64_t{0});
  EXPECT_EQ(FileStatIdentifier(-1).low_bits(), ~uint64_t{0});
  EXPECT_EQ(FileStatIdentifier(5).high_bits(), 0u);
  EXPECT_EQ(FileStatIdentifier(5).low_bits(), 5u);
  EXPECT_EQ(file::kInvalidFileStatIdentifier, FileStatIdentifier());
}

}  // namespace
