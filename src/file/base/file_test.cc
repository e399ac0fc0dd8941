/*
 * A table test of File::CanonicalizeFileName. Repeated slashes and "." components collapse, while
 * ".." and a trailing "." stay. A "host:" prefix is dropped for localhost or this host but kept
 * for any other host.
 */
#include "file/base/file.h"

#include "gtest/gtest.h"

namespace {

TEST(CanonicalizeFileNameTest, Table) {
  const std::string host = File::LocalHostName();
  ASSERT_FALSE(host.empty());
  struct Case {
    std::string in;
    std::string want;
  };
  for (const Case& c :
       {Case{"localhost:/a//b/./c", "/a/b/c"}, Case{"/a/../b", "/a/../b"},
        Case{"a//b", "a/b"}, Case{"//x", "/x"}, Case{"/a/./", "/a/"},
        Case{"/a/.", "/a/."}, Case{"/a/.b/", "/a/.b/"},
        Case{"/a/././/./b", "/a/b"}, Case{"./a//b", "./a/b"},
        Case{host + ":/x//y", "/x/y"}, Case{host + ":", ""},
        Case{"otherhost.invalid:/x", "otherhost.invalid:/x"}, Case{"", ""}}) {
    EXPECT_EQ(File::CanonicalizeFileName(c.in), c.want) << c.in;
  }
}

}  // namespace
