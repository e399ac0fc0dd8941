/*
 * Tests ImageFrame's format tables and how owned rows are padded to the alignment. It also covers
 * adopting and copying strided buffers, when release actions run, and that invalid arguments and
 * failed allocations return errors without changing the frame. The fatal paths for programming
 * errors and the registered payload type names are checked as well.
 */
#include "korvel/framework/formats/image_frame.h"

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "absl/status/status.h"
#include "base/sanitizers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/formats/location.h"
#include "korvel/framework/formats/matrix.h"
#include "korvel/framework/formats/matrix_data.pb.h"
#include "korvel/framework/formats/video_header.h"
#include "korvel/framework/packet.h"

namespace korvel {
namespace {

using ::ostrel::ImageFormat;
using ::testing::HasSubstr;

TEST(ImageFrameTest, FormatTables) {
  struct Case {
    ImageFormat::Format format;
    int channels;
    int depth;
  };
  for (const Case& c : {
           Case{ImageFormat::SRGB, 3, 1}, Case{ImageFormat::SRGBA, 4, 1},
           Case{ImageFormat::GRAY8, 1, 1}, Case{ImageFormat::GRAY16, 1, 2},
           Case{ImageFormat::SRGB48, 3, 2}, Case{ImageFormat::SRGBA64, 4, 2},
           Case{ImageFormat::VEC32F1, 1, 4}, Case{ImageFormat::LAB8, 3, 1},
           Case{ImageFormat::SBGRA, 4, 1}, Case{ImageFormat::VEC32F2, 2, 4},
       }) {
    EXPECT_EQ(ImageFrame::NumberOfChannelsForFormat(c.format), c.channels)
        << c.format;
    // ByteDepthForFormat and ChannelSizeForFormat read the same table, so both are checked against
    // one expected value.
    EXPECT_EQ(ImageFrame::ByteDepthForFormat(c.format), c.depth) << c.format;
    EXPECT_EQ(ImageFrame::ChannelSizeForFormat(c.format), c.depth) << c.format;
  }
}

TEST(ImageFrameTest, OwnedWidthStepFollowsAlignment) {
  struct Case {
    ImageFormat::Format format;
    int width;
    uint32_t alignment;
    int width_step;
  };
  for (const Case& c : {
           // Each case traces Reset's rounding. 30-byte SRGB rows become 32 at alignment 16 or 4
           // and stay 30 at 1. A 10-byte GRAY8 row stays 10 at alignment 2, as (1 | 9) + 1 = 10.
           // VEC32F1 width 3 is 12 bytes, rounded up to 64.
           Case{ImageFormat::SRGB, 10, 16, 32},
           Case{ImageFormat::SRGB, 10, 1, 30},
           Case{ImageFormat::SRGB, 10, 4, 32},
           Case{ImageFormat::GRAY8, 10, 2, 10},
           Case{ImageFormat::VEC32F1, 3, 64, 64},
           Case{ImageFormat::GRAY8, 32, 16, 32},
       }) {
    ImageFrame frame(c.format, c.width, 2, c.alignment);
    EXPECT_EQ(frame.WidthStep(), c.width_step)
        << c.format << " " << c.width << " " << c.alignment;
    // Only boundaries of 8 or more are checked on the pointer, since smaller ones take the new[]
    // or malloc branch.
    if (c.alignment >= 8) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(frame.PixelData()) % c.alignment,
                0);
    }
  }
  ImageFrame defaulted(ImageFormat::SRGB, 10, 3);
  // The three-argument constructor uses the 16-byte default, so the 30-byte row rounds up to 32.
  EXPECT_EQ(defaulted.WidthStep(), 32);
  EXPECT_EQ(defaulted.Width(), 10);
  EXPECT_EQ(defaulted.Height(), 3);
  EXPECT_EQ(defaulted.Format(), ImageFormat::SRGB);
}

TEST(ImageFrameTest, EmptyFrame) {
  ImageFrame frame;
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(frame.Format(), ImageFormat::UNKNOWN);
  EXPECT_EQ(frame.Width(), 0);
  EXPECT_EQ(frame.WidthStep(), 0);
}

TEST(ImageFrameTest, AdoptKeepsStrideAndCopyPacksRows) {
  // 3x2 GRAY8 pixels in rows of 5 bytes.
  std::vector<uint8_t> buffer = {1, 2, 3, 0, 0, 4, 5, 6, 0, 0};
  ImageFrame adopted(ImageFormat::GRAY8, 3, 2, 5, buffer.data(),
                     ImageFrame::PixelDataDeleter::kNone);
  // Adoption keeps the caller's 5-byte stride and pointer; nothing is copied.
  EXPECT_EQ(adopted.WidthStep(), 5);
  EXPECT_EQ(adopted.PixelData(), buffer.data());

  ImageFrame packed;
  // Copying at alignment 1 drops the two padding bytes of each row.
  ASSERT_TRUE(packed.CopyFrom(adopted, 1).ok());
  EXPECT_EQ(packed.WidthStep(), 3);
  EXPECT_THAT(std::vector<uint8_t>(packed.PixelData(), packed.PixelData() + 6),
              ::testing::ElementsAre(1, 2, 3, 4, 5, 6));

  ImageFrame aligned;
  ASSERT_TRUE(aligned.CopyFrom(packed, 16).ok());
  EXPECT_EQ(aligned.WidthStep(), 16);
  // At alignment 16 the second row starts at byte 16, so pixel 6 (row 1, column 2) is at byte 18.
  EXPECT_EQ(aligned.PixelData()[16 + 2], 6);
}

TEST(ImageFrameTest, CopyFromItself) {
  // Alignment 1 gives packed 4-byte rows, and the 8 bytes are filled with 0 through 7.
  ImageFrame frame(ImageFormat::GRAY16, 2, 2, 1);
  std::iota(frame.MutablePixelData(), frame.MutablePixelData() + 8, 0);
  // The source is this frame itself. CopyFrom builds the new buffer before the old one is
  // released, so byte 3 of row 1 (source byte 7) lands at byte 19.
  ASSERT_TRUE(frame.CopyFrom(frame, 16).ok());
  EXPECT_EQ(frame.WidthStep(), 16);
  EXPECT_EQ(frame.PixelData()[16 + 3], 7);
}

TEST(ImageFrameTest, ReleaseActionRunsOnceWhenPixelsGo) {
  int releases = 0;
  uint8_t pixels[4] = {};
  {
    ImageFrame frame(ImageFormat::GRAY8, 2, 2, 2, pixels,
                     [&releases](uint8_t*) { ++releases; });
    // Moving hands the action to `moved` and leaves `frame` with kNone, so only one release runs
    // at scope end.
    ImageFrame moved = std::move(frame);
    EXPECT_EQ(releases, 0);
  }
  EXPECT_EQ(releases, 1);

  ImageFrame replaced(ImageFormat::GRAY8, 2, 2, 2, pixels,
                      [&releases](uint8_t*) { ++releases; });
  // Reset replacing adopted pixels runs their action once more.
  ASSERT_TRUE(replaced.Reset(ImageFormat::SRGB, 1, 1, 16).ok());
  EXPECT_EQ(releases, 2);
}

TEST(ImageFrameTest, AdoptRejectsBadBuffersWithoutTakingThem) {
  uint8_t pixels[16] = {};
  int releases = 0;
  ImageFrame::Deleter count = [&releases](uint8_t*) { ++releases; };
  struct Case {
    ImageFormat::Format format;
    int width;
    int height;
    int width_step;
    uint8_t* data;
    const char* message;
  };
  // The last case's row of 17179869176 bytes exceeds any int width step. RowBytes computes it in
  // 64 bits, so the comparison cannot wrap.
  for (const Case& c : {
           Case{ImageFormat::SRGB, 4, 1, 11, pixels,
                "Width step 11 is shorter than one row of 12 bytes"},
           Case{ImageFormat::GRAY8, -1, 1, 4, pixels, "is negative"},
           Case{ImageFormat::GRAY8, 1, -1, 4, pixels, "is negative"},
           Case{ImageFormat::GRAY8, 4, 1, -4, pixels, "Width step -4"},
           Case{ImageFormat::GRAY8, 4, 1, 4, nullptr, "null pixel buffer"},
           Case{ImageFormat::UNKNOWN, 4, 1, 4, pixels, "Format UNKNOWN = 0;"},
           Case{ImageFormat::YCBCR420P, 4, 1, 4, pixels,
                "is not valid in this situation."},
           Case{ImageFormat::VEC32F2, std::numeric_limits<int>::max(), 1,
                std::numeric_limits<int>::max(), pixels,
                "is shorter than one row of 17179869176 bytes"},
       }) {
    ImageFrame frame;
    absl::Status status = frame.AdoptPixelData(c.format, c.width, c.height,
                                               c.width_step, c.data, count);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.message;
    EXPECT_THAT(status.message(), HasSubstr(c.message));
    EXPECT_TRUE(frame.IsEmpty());
  }
  // No case ran the deleter, so every rejected buffer stays the caller's.
  EXPECT_EQ(releases, 0);
}

TEST(ImageFrameTest, ResetRejectsBadArgumentsAndKeepsFrame) {
  ImageFrame frame(ImageFormat::GRAY8, 4, 4);
  const uint8_t* pixels = frame.PixelData();
  struct Case {
    ImageFormat::Format format;
    int width;
    int height;
    uint32_t alignment;
    absl::StatusCode code;
  };
  for (const Case& c : {
           // Cases cover both formats without fixed channels, a non-power-of-two and a zero
           // alignment, a negative width, and a 2^32-byte row.
           Case{ImageFormat::UNKNOWN, 1, 1, 16,
                absl::StatusCode::kInvalidArgument},
           Case{ImageFormat::YCBCR420P10, 1, 1, 16,
                absl::StatusCode::kInvalidArgument},
           Case{ImageFormat::GRAY8, 1, 1, 3, absl::StatusCode::kInvalidArgument},
           Case{ImageFormat::GRAY8, 1, 1, 0, absl::StatusCode::kInvalidArgument},
           Case{ImageFormat::GRAY8, -2, 1, 16,
                absl::StatusCode::kInvalidArgument},
           // A row longer than 32 bits can count.
           Case{ImageFormat::VEC32F2, 1 << 29, 1, 16,
                absl::StatusCode::kInvalidArgument},
       }) {
    absl::Status status = frame.Reset(c.format, c.width, c.height, c.alignment);
    EXPECT_EQ(status.code(), c.code) << c.format << " " << c.width;
    // The same pointer, width and format remain after every failure, because Reset writes nothing
    // until all checks pass.
    EXPECT_EQ(frame.PixelData(), pixels);
    EXPECT_EQ(frame.Width(), 4);
    EXPECT_EQ(frame.Format(), ImageFormat::GRAY8);
  }
  ImageFrame empty;
  ImageFrame target;
  // A default frame has format UNKNOWN, so copying it fails inside Reset.
  EXPECT_EQ(target.CopyFrom(empty, 16).code(),
            absl::StatusCode::kInvalidArgument);
}

TEST(ImageFrameTest, FailedAllocationIsAnError) {
#if defined(KORVEL_SANITIZER)
  GTEST_SKIP() << "Sanitizer allocators abort on impossible sizes.";
#endif
  // 2^31 - 1 rows of 2^30 bytes: more than any allocation can give.
  for (uint32_t alignment : {1u, 4u, 64u}) {
    // The alignments 1, 4 and 64 drive the new[], malloc and posix_memalign branches in turn. Each
    // must report RESOURCE_EXHAUSTED rather than crash.
    ImageFrame frame;
    absl::Status status = frame.Reset(ImageFormat::VEC32F2, 1 << 27,
                                      std::numeric_limits<int>::max(),
                                      alignment);
    EXPECT_EQ(status.code(), absl::StatusCode::kResourceExhausted) << alignment;
    EXPECT_TRUE(frame.IsEmpty());
  }
}

TEST(ImageFrameTest, InvalidFormatStrings) {
  // The enum value's debug text includes its number and a trailing semicolon and newline, which
  // appear verbatim in the message.
  EXPECT_EQ(ImageFrame::InvalidFormatString(ImageFormat::YCBCR420P),
            "Format YCBCR420P = 5;\n is not valid in this situation.");
  // 13 has no enum value, so the descriptor lookup returns null and the other wording is used.
  EXPECT_EQ(ImageFrame::InvalidFormatString(
                static_cast<ImageFormat::Format>(13)),
            "Format with number 13 is not a valid format.");
}

TEST(ImageFrameDeathTest, ProgrammingErrorsAreFatal) {
  EXPECT_DEATH(ImageFrame::NumberOfChannelsForFormat(ImageFormat::YCBCR420P),
               "Format YCBCR420P = 5;");
  EXPECT_DEATH(ImageFrame::ByteDepthForFormat(
                   static_cast<ImageFormat::Format>(13)),
               "Format with number 13 is not a valid format.");
  uint8_t pixels[4] = {};
  // SRGB 2 wide needs 6 bytes per row, more than the step of 5. The adopting constructor turns
  // that error into a fatal CHECK.
  EXPECT_DEATH(ImageFrame(ImageFormat::SRGB, 2, 1, 5, pixels,
                          ImageFrame::PixelDataDeleter::kNone),
               "shorter than one row");
  ImageFrame frame(ImageFormat::GRAY8, 2, 2);
  // A width of 3 does not match the frame's 2, so the first CHECK_EQ ends the process.
  EXPECT_DEATH(frame.InternalCopyFrom(3, 2, 0, 1, pixels), "width_ == width");
}

TEST(FormatRegistrationTest, RegisteredNames) {
  // Checks the registered type names reported for several payload types, and that the ImageFrame
  // name maps back to its type id.
  EXPECT_EQ(MakePacket<ImageFrame>().DebugTypeName(), "::ostrel::ImageFrame");
  EXPECT_EQ(MakePacket<VideoHeader>().Get<VideoHeader>().format,
            ImageFormat::UNKNOWN);
  EXPECT_EQ(OstrelTypeStringOrDemangled<Matrix>(),
            "::Eigen::Matrix<float,-1,-1,0,-1,-1>");
  EXPECT_EQ(OstrelTypeStringOrDemangled<ostrel::MatrixData>(),
            "::ostrel::MatrixData");
  EXPECT_EQ(OstrelTypeStringOrDemangled<std::vector<Matrix>>(),
            "::std::vector<::Eigen::Matrix<float,-1,-1,0,-1,-1>>");
  EXPECT_EQ(OstrelTypeStringOrDemangled<Location>(), "::korvel::Location");
  ASSERT_NE(OstrelTypeDataFromName("::ostrel::ImageFrame"), nullptr);
  EXPECT_EQ(OstrelTypeDataFromName("::ostrel::ImageFrame")->type_id,
            kTypeId<ImageFrame>);
}

}  // namespace
}  // namespace korvel
