/*
 * Checks the embedded text record against the source file on disk: its name, size, trailing zero
 * byte, contents and stored MD5 digest, and that each call returns the same record.
 */
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "gtest/gtest.h"

namespace lumo {
namespace {

// Lower-case hex, two digits per byte; `digit` holds two characters plus the terminator, e.g. byte
// 0x0a becomes "0a".
std::string Hex(const unsigned char* bytes, int size) {
  std::string hex;
  char digit[3];
  for (int i = 0; i < size; ++i) {
    std::snprintf(digit, sizeof(digit), "%02x", bytes[i]);
    hex += digit;
  }
  return hex;
}

TEST(AutoFramingSubgraphEmbedTest, RecordHoldsTheFile) {
  const FileToc* toc = auto_framing_subgraph_embed_create();
  ASSERT_NE(toc, nullptr);
  EXPECT_STREQ(toc->name, "auto_framing_subgraph.pbtxt");
  EXPECT_EQ(toc->size, 7909u);
  // Reads one byte past the size, where the record keeps a zero byte.
  EXPECT_EQ(toc->data[toc->size], '\0');

  std::ifstream file("auto_framing_subgraph.pbtxt", std::ios::binary);
  ASSERT_TRUE(file) << "run from the source directory";
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string(toc->data, toc->size), text);
  EXPECT_EQ(Hex(toc->md5digest, 16), PBTXT_MD5);
}

TEST(AutoFramingSubgraphEmbedTest, SameRecordOnEveryCall) {
  EXPECT_EQ(auto_framing_subgraph_embed_create(),
            auto_framing_subgraph_embed_create());
}

}  // namespace
}  // namespace lumo
