/*
 * Checks the padding helpers on tiny hand-written buffers: when repacking is needed, what the
 * packed bytes are, and which layouts are refused.
 */
#include "albumen/vision/object_detection/mobile/utils/image_padding.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mobile_ssd {
namespace {

using ::testing::ElementsAre;

TEST(HasPaddingTest, Table) {
  struct Case { int width, height, bpp, bpr; bool want; };
  // A 569-pixel grey row stored in 576 bytes is padded. Two 4-byte pixels in 8 bytes count as
  // padded only because of their fourth byte.
  for (const Case& c : {Case{569, 320, 1, 569, false}, Case{569, 320, 1, 576, true},
                        Case{2, 1, 4, 8, true}, Case{2, 1, 3, 6, false}}) {
    EXPECT_EQ(HasPadding(c.width, c.height, c.bpp, c.bpr), c.want)
        << c.width << " " << c.bpp << " " << c.bpr;
  }
}

TEST(RemovePaddingTest, DropsTheFourthChannelAndRowGaps) {
  const uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_THAT(RemovePadding(rgba, 2, 1, 4, 8), ElementsAre(1, 2, 3, 5, 6, 7));
  // Each 3-byte row ends in a padding 0, which is skipped.
  const uint8_t gray[] = {1, 2, 0, 3, 4, 0};
  EXPECT_THAT(RemovePadding(gray, 2, 2, 1, 3), ElementsAre(1, 2, 3, 4));
}

TEST(CheckImageLayoutTest, RefusesWhatCannotBeRead) {
  struct Case { int width, height, bpp, bpr; };
  // Refused: zero width, negative height, 2 bytes per pixel, and 4 three-byte pixels needing 12
  // bytes in an 11-byte row.
  for (const Case& c : {Case{0, 1, 1, 1}, Case{1, -1, 1, 1}, Case{2, 1, 2, 4},
                        Case{4, 1, 3, 11}}) {
    EXPECT_EQ(CheckImageLayout(c.width, c.height, c.bpp, c.bpr).code(),
              absl::StatusCode::kInvalidArgument)
        << c.width << " " << c.height << " " << c.bpp << " " << c.bpr;
  }
}

}  // namespace
}  // namespace mobile_ssd
