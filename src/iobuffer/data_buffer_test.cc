/*
 * Checks block growth and headroom, that a position reads appended data in order across blocks and
 * after catching up, that advancing stops at the end, and that a position outliving its buffer
 * reads empty.
 */
#include "iobuffer/data_buffer.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// Drains whatever the position can read, one block's worth at a time.
std::string ReadAll(DataPositionBase* position) {
  std::string out;
  for (std::string_view chunk = position->PeekFast(); !chunk.empty();
       chunk = position->PeekFast()) {
    out.append(chunk);
    position->Advance(chunk.size());
  }
  return out;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(DataBufferTest, BlocksDoubleUpToTheMaximum) {
  DataBuffer buffer(/*block_size=*/4, /*max_block_size=*/16, /*headroom=*/3);
  buffer.Append(Pattern(60));
  std::vector<size_t> capacities;
  for (const DataBufferBlock* b = buffer.first_block(); b != nullptr;
       b = b->next) {
    // Measured from data_start, so the first block's 3 headroom bytes are left out; 4 + 8 + 16 +
    // 16 + 16 holds the 60 bytes.
    capacities.push_back(static_cast<size_t>(b->mem_end - b->data_start));
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{4, 8, 16, 16, 16}));
  EXPECT_EQ(buffer.first_block()->data_start - buffer.first_block()->mem_start,
            3);
  EXPECT_EQ(buffer.total_appended(), 60);
}

TEST(DataBufferTest, PositionReadsEveryAppendInOrder) {
  DataBuffer buffer(4, 32);
  DataPositionBase position(&buffer);  // attached before any block exists
  EXPECT_TRUE(position.PeekFast().empty());
  std::string want;
  for (size_t n : {0u, 1u, 3u, 7u, 40u, 2u}) {
    // n bytes starting at 'b'; n of 0 exercises an empty Append.
    const std::string part = Pattern(n + 1).substr(1);
    buffer.Append(part);
    want += part;
  }
  EXPECT_EQ(ReadAll(&position), want);
  buffer.Append("tail");  // more data after the reader caught up
  EXPECT_EQ(ReadAll(&position), "tail");
}

TEST(DataBufferTest, AdvanceStopsAtTheEnd) {
  DataBuffer buffer(4, 4);
  buffer.Append(Pattern(10));
  DataPositionBase position(&buffer);
  // With 4-byte blocks, 6 bytes ends 2 into the second block, leaving "gh"; after that only 4
  // bytes remain.
  EXPECT_EQ(position.InternalAdvanceFallback(6), 6u);
  EXPECT_EQ(position.PeekFast(), "gh");
  EXPECT_EQ(position.InternalAdvanceFallback(100), 4u);
  EXPECT_TRUE(position.PeekFast().empty());
}

TEST(DataBufferTest, PositionOutlivingItsBufferIsDetached) {
  auto buffer = std::make_unique<DataBuffer>();
  DataPositionBase position(buffer.get());
  buffer->Append("abc");
  buffer.reset();
  EXPECT_TRUE(position.PeekFast().empty());
}

}  // namespace
