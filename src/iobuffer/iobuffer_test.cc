/*
 * Checks that a pending line-feed drop removes at most one line feed, only at the read position,
 * and waits until data is readable.
 */
#include "iobuffer/iobuffer.h"

#include "gtest/gtest.h"

namespace {

TEST(IOBufferTest, PendingLineFeedDropIsAppliedOnTheNextWrite) {
  struct Case {
    const char* first;
    const char* second;
    const char* want;
    int64_t dropped;
  };
  // In "\n\n" only the first line feed goes, and "x\n" keeps its line feed because the drop checks
  // only the first readable byte.
  for (const Case& c : {Case{"", "\nab", "ab", 1}, Case{"", "x\n", "x\n", 0},
                        Case{"", "\n\n", "\n", 1}}) {
    IOBuffer buffer;
    buffer.Write(c.first);
    buffer.DropNextLineFeed();
    buffer.Write(c.second);
    EXPECT_EQ(buffer.consumed(), c.dropped) << c.second;
    EXPECT_EQ(buffer.ReadAll(), c.want) << c.second;
  }
}

TEST(IOBufferTest, DropWaitsForReadableData) {
  IOBuffer buffer;
  buffer.DropNextLineFeed();
  buffer.SnarfLineFeed();  // nothing readable: stays pending
  buffer.Write("\nline");
  EXPECT_EQ(buffer.ReadAll(), "line");
  buffer.Write("\nnext");  // the drop happened once
  EXPECT_EQ(buffer.ReadAll(), "\nnext");
}

}  // namespace
