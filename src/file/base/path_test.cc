/*
 * Table tests pinning the exact outputs of the path helpers, including the edge cases of empty
 * input, root, doubled slashes and leading "..".
 */
#include "file/base/path.h"

#include "gtest/gtest.h"

namespace file {
namespace {

TEST(PathTest, JoinPath) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  // "a/" + "//b" keeps "a//b": only one slash is dropped when both sides bring one.
  const Case cases[] = {
      {"a/", "/b", "a/b"}, {"a", "b", "a/b"},   {"a/", "//b", "a//b"},
      {"", "b", "b"},      {"a", "", "a"},      {"a/", "b", "a/b"},
      {"a", "/b", "a/b"},  {"/", "/", "/"},     {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
  }
}

TEST(PathTest, AddSlashAndDirname) {
  EXPECT_EQ(AddSlash(""), "");
  EXPECT_EQ(AddSlash("a"), "a/");
  EXPECT_EQ(AddSlash("a/"), "a/");
  struct Case {
    const char* path;
    const char* want;
  };
  // "a/b/" yields "a/b" because the trailing slash is the last '/'.
  const Case cases[] = {
      {"a/b/c", "a/b"}, {"/a", "/"}, {"a", ""}, {"a/b/", "a/b"},
      {"/", "/"},       {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Dirname(c.path), c.want) << c.path;
}

TEST(PathTest, CleanPath) {
  struct Case {
    const char* path;
    const char* want;
  };
  // "..x" and ".x" are ordinary names, not "." or "..". "/a/b/../../.." stops at "/", while a
  // relative path keeps its extra "..".
  const Case cases[] = {
      {"a//b/./c/../d/", "a/b/d"},
      {"/../a", "/a"},
      {"../a/..", ".."},
      {"../../x", "../../x"},
      {"", "."},
      {"///", "/"},
      {"./research/x.h", "research/x.h"},
      {"a/..", "."},
      {"a/b/../../..", ".."},
      {"/a/b/../../..", "/"},
      {"..x/.x/.", "..x/.x"},
      {"a/./../b", "b"},
      {"..", ".."},
      {".", "."},
      {"//a//b//", "/a/b"},
      {"a/b/c/../../../d", "d"},
      {"../a/../b", "../b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace file
