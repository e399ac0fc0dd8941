#ifndef KORVEL_FRAMEWORK_FORMATS_IMAGE_FRAME_H_
#define KORVEL_FRAMEWORK_FORMATS_IMAGE_FRAME_H_

// An image payload: a rectangular pixel buffer with a format, a size and a
// row stride (the width step, in bytes). A frame either owns its pixels or
// wraps a caller's buffer with a caller-chosen release action, which is
// called once with the buffer when the frame is destroyed or its pixels are
// replaced. Frames are movable, not copyable (copies are explicit, with
// CopyFrom). A frame is not thread-safe to change; once in a packet it is
// only read.
//
// Formats without fixed channels (UNKNOWN, YCBCR420P, YCBCR420P10) cannot
// be allocated or adopted. Sizes are checked with 64-bit arithmetic; an
// owned frame's rows start on the alignment boundary (16 bytes by default).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "korvel/framework/formats/image_format.pb.h"

namespace korvel {

class ImageFrame {
 public:
  using Deleter = std::function<void(uint8_t*)>;

  // The standard release actions.
  class PixelDataDeleter {
   public:
    // delete[] of a byte buffer.
    static const Deleter kArrayDelete;
    // The C library's free.
    static const Deleter kFree;
    // The release of an aligned allocation (free).
    static const Deleter kAlignedFree;
    // Nothing: the caller keeps ownership.
    static const Deleter kNone;
  };

  static constexpr uint32_t kDefaultAlignmentBoundary = 16;

  // An empty frame: format UNKNOWN, sizes 0, no pixels.
  ImageFrame();
  // An owned, uninitialised buffer; see Reset. Invalid arguments or a failed
  // allocation are fatal: use Reset for sizes that come from outside.
  ImageFrame(ostrel::ImageFormat::Format format, int width, int height,
             uint32_t alignment_boundary);
  ImageFrame(ostrel::ImageFormat::Format format, int width, int height);
  // Wraps `pixel_data`; see AdoptPixelData. Invalid arguments are fatal: use
  // AdoptPixelData for buffers that come from outside.
  ImageFrame(ostrel::ImageFormat::Format format, int width, int height,
             int width_step, uint8_t* pixel_data, Deleter deleter);

  ImageFrame(ImageFrame&& other) noexcept;
  ImageFrame& operator=(ImageFrame&& other) noexcept;
  ImageFrame(const ImageFrame&) = delete;
  ImageFrame& operator=(const ImageFrame&) = delete;
  ~ImageFrame();

  // Allocates new pixels for `format`, `width` x `height`, each row starting
  // on `alignment_boundary` (a power of two), and releases the old ones.
  // INVALID_ARGUMENT for a format without fixed channels, a negative size,
  // another alignment or a row too long for 32 bits; RESOURCE_EXHAUSTED
  // when the allocation fails. On error the frame is unchanged.
  absl::Status Reset(ostrel::ImageFormat::Format format, int width, int height,
                     uint32_t alignment_boundary);

  // Takes the caller's buffer with its release action; nothing is copied.
  // INVALID_ARGUMENT for a format without fixed channels, a negative size, a
  // null buffer or a width step shorter than one row. On error the frame is
  // unchanged and the buffer stays the caller's (`deleter` is not called).
  absl::Status AdoptPixelData(ostrel::ImageFormat::Format format, int width,
                              int height, int width_step, uint8_t* pixel_data,
                              Deleter deleter);

  // Re-allocates this frame with `image_frame`'s format and size at
  // `alignment_boundary` and copies its pixels row by row. Fails as Reset
  // does (an empty source has format UNKNOWN).
  absl::Status CopyFrom(const ImageFrame& image_frame,
                        uint32_t alignment_boundary);

  // Copies `height` rows of a raw buffer into this frame's buffer. The size
  // must equal the frame's (fatal otherwise); a `width_step` of 0 means
  // tightly packed source rows.
  void InternalCopyFrom(int width, int height, int width_step,
                        int channel_size, const uint8_t* pixel_data);

  bool IsEmpty() const { return pixel_data_ == nullptr; }
  ostrel::ImageFormat::Format Format() const { return format_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int WidthStep() const { return width_step_; }
  const uint8_t* PixelData() const { return pixel_data_.get(); }
  uint8_t* MutablePixelData() { return pixel_data_.get(); }

  // The table values of the frame's format; fatal for a format without them.
  int NumberOfChannels() const { return NumberOfChannelsForFormat(format_); }
  int ChannelSize() const { return ChannelSizeForFormat(format_); }
  int ByteDepth() const { return ByteDepthForFormat(format_); }

  // Fatal, with InvalidFormatString, for a format without fixed channels.
  static int NumberOfChannelsForFormat(ostrel::ImageFormat::Format format);
  static int ChannelSizeForFormat(ostrel::ImageFormat::Format format);
  static int ByteDepthForFormat(ostrel::ImageFormat::Format format);

  // "Format with number N is not a valid format." for an undefined number,
  // else "Format <value debug text> is not valid in this situation.".
  static std::string InvalidFormatString(ostrel::ImageFormat::Format format);

 private:
  ostrel::ImageFormat::Format format_ = ostrel::ImageFormat::UNKNOWN;
  int width_ = 0;
  int height_ = 0;
  int width_step_ = 0;
  std::unique_ptr<uint8_t[], Deleter> pixel_data_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_FORMATS_IMAGE_FRAME_H_
