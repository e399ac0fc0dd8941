/*
 * Implements ImageFrame's buffer handling, with per-format channel counts and byte sizes read from
 * two lookup tables. Reset and AdoptPixelData run every check before writing any member, so a
 * failure leaves the frame as it was. Assigning pixel_data_ is what runs the old buffer's release
 * action. CopyFrom builds a fresh frame with Reset, fills it through InternalCopyFrom and then
 * move-assigns it over this one.
 */
#include "korvel/framework/formats/image_frame.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "util/task/status_macros.h"

namespace korvel {

using ostrel::ImageFormat;

namespace {

// Channels and bytes per channel by format number; 0 marks a format
// without fixed channels.
constexpr int kNumberOfChannels[] = {0, 3, 4, 1, 1, 0, 0, 3, 4, 1, 3, 4, 2};
// Indexed by the same format number as kNumberOfChannels. Both tables must keep the same length,
// since kNumFormats bounds lookups into either.
constexpr int kChannelSize[] = {0, 1, 1, 1, 2, 0, 0, 2, 2, 4, 1, 1, 4};
constexpr int kNumFormats = sizeof(kNumberOfChannels) / sizeof(int);

// Range-checks the number first, so negative or too-large enum values never index a table. A zero
// channel entry marks a format that cannot be sized.
bool HasFixedChannels(ImageFormat::Format format) {
  return format >= 0 && format < kNumFormats && kNumberOfChannels[format] != 0;
}

int TableValue(const int* table, ImageFormat::Format format) {
  if (!HasFixedChannels(format)) {
    LOG(FATAL) << ImageFrame::InvalidFormatString(format);
  }
  return table[format];
}

// The format check runs first, so callers reach RowBytes, which indexes the tables unchecked, only
// for sizeable formats.
absl::Status CheckFormatAndSize(ImageFormat::Format format, int width,
                                int height) {
  if (!HasFixedChannels(format)) {
    return absl::InvalidArgumentError(ImageFrame::InvalidFormatString(format));
  }
  if (width < 0 || height < 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Image frame size ", width, "x", height, " is negative."));
  }
  return absl::OkStatus();
}

// Bytes of one row of pixels, without padding.
int64_t RowBytes(ImageFormat::Format format, int width) {
  // Widened to 64 bits before multiplying. For example, a VEC32F2 row of width 2147483647 is
  // 2147483647 * 2 * 4 = 17179869176 bytes, which int cannot hold.
  return static_cast<int64_t>(width) * kNumberOfChannels[format] *
         kChannelSize[format];
}

bool IsValidAlignmentNumber(uint32_t alignment) {
  // The nonzero test is required: for 0, alignment - 1 wraps to all ones and the AND alone would
  // accept it.
  return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

}  // namespace

const ImageFrame::Deleter ImageFrame::PixelDataDeleter::kArrayDelete =
    [](uint8_t* data) { delete[] data; };
const ImageFrame::Deleter ImageFrame::PixelDataDeleter::kFree =
    [](uint8_t* data) { free(data); };
const ImageFrame::Deleter ImageFrame::PixelDataDeleter::kAlignedFree =
    [](uint8_t* data) { free(data); };
// Used for empty frames and for buffers the caller keeps, so destroying or replacing such a frame
// releases nothing.
const ImageFrame::Deleter ImageFrame::PixelDataDeleter::kNone =
    [](uint8_t* data) {};

// Other constructors delegate here first, so pixel_data_ always has a callable deleter even before
// Reset or AdoptPixelData succeeds.
ImageFrame::ImageFrame() : pixel_data_(nullptr, PixelDataDeleter::kNone) {}

ImageFrame::ImageFrame(ImageFormat::Format format, int width, int height,
                       uint32_t alignment_boundary)
    : ImageFrame() {
  CHECK_OK(Reset(format, width, height, alignment_boundary));
}

ImageFrame::ImageFrame(ImageFormat::Format format, int width, int height)
    : ImageFrame(format, width, height, kDefaultAlignmentBoundary) {}

ImageFrame::ImageFrame(ImageFormat::Format format, int width, int height,
                       int width_step, uint8_t* pixel_data, Deleter deleter)
    : ImageFrame() {
  CHECK_OK(AdoptPixelData(format, width, height, width_step, pixel_data,
                          std::move(deleter)));
}

ImageFrame::ImageFrame(ImageFrame&& other) noexcept : ImageFrame() {
  *this = std::move(other);
}

ImageFrame& ImageFrame::operator=(ImageFrame&& other) noexcept {
  if (this != &other) {
    format_ = std::exchange(other.format_, ImageFormat::UNKNOWN);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    width_step_ = std::exchange(other.width_step_, 0);
    // Assigning here runs this frame's old release action. The source is left with a null buffer
    // and kNone, so the moved buffer's action runs only once, from its new owner.
    pixel_data_ = std::exchange(
        other.pixel_data_,
        std::unique_ptr<uint8_t[], Deleter>(nullptr, PixelDataDeleter::kNone));
  }
  return *this;
}

ImageFrame::~ImageFrame() = default;

absl::Status ImageFrame::Reset(ImageFormat::Format format, int width,
                               int height, uint32_t alignment_boundary) {
  RETURN_IF_ERROR(CheckFormatAndSize(format, width, height));
  if (!IsValidAlignmentNumber(alignment_boundary)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Alignment boundary ", alignment_boundary, " is not a power of two."));
  }
  int64_t width_step = RowBytes(format, width);
  if (alignment_boundary != 1) {
    const int64_t alignment = alignment_boundary;
    // Rounds the row up to a multiple of the power-of-two boundary by setting its low bits and
    // adding one. For SRGB width 10 the row is 30 bytes, and at alignment 16 the result is (15 |
    // 29) + 1 = 32. Width 0 gives (15 | -1) + 1 = 0.
    width_step = ((alignment - 1) | (width_step - 1)) + 1;
  }
  // Rows must fit the int width step. VEC32F2 width 2^29 needs 2^32 bytes per row and is rejected
  // here, before any allocation.
  if (width_step > std::numeric_limits<int>::max()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Image frame rows of ", width_step, " bytes are too long (width ",
        width, ")."));
  }
  const int64_t num_bytes = width_step * height;
  uint8_t* data = nullptr;
  Deleter deleter = PixelDataDeleter::kNone;
  // A zero-sized frame allocates nothing and keeps a null buffer with kNone, so it reports IsEmpty
  // although its format and size are set.
  if (num_bytes > 0) {
    if (alignment_boundary == 1) {
      data = new (std::nothrow) uint8_t[num_bytes];
      deleter = PixelDataDeleter::kArrayDelete;
    } else if (alignment_boundary >= 8) {
      void* aligned = nullptr;
      if (posix_memalign(&aligned, alignment_boundary, num_bytes) != 0) {
        aligned = nullptr;
      }
      data = static_cast<uint8_t*>(aligned);
      deleter = PixelDataDeleter::kAlignedFree;
    } else {
      data = static_cast<uint8_t*>(malloc(num_bytes));
      deleter = PixelDataDeleter::kAlignedFree;
    }
    if (data == nullptr) {
      return absl::ResourceExhaustedError(
          absl::StrCat("Could not allocate ", num_bytes,
                       " bytes for an image frame of ", width, "x", height,
                       "."));
    }
  }
  // Members are written only after every check and the allocation have succeeded, which keeps the
  // frame unchanged on error.
  format_ = format;
  width_ = width;
  height_ = height;
  width_step_ = static_cast<int>(width_step);
  pixel_data_ = std::unique_ptr<uint8_t[], Deleter>(data, std::move(deleter));
  return absl::OkStatus();
}

absl::Status ImageFrame::AdoptPixelData(ImageFormat::Format format, int width,
                                        int height, int width_step,
                                        uint8_t* pixel_data, Deleter deleter) {
  RETURN_IF_ERROR(CheckFormatAndSize(format, width, height));
  if (pixel_data == nullptr) {
    return absl::InvalidArgumentError("Cannot adopt a null pixel buffer.");
  }
  const int64_t row_bytes = RowBytes(format, width);
  // A negative width step always fails here, because row_bytes is never negative.
  if (width_step < row_bytes) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Width step ", width_step, " is shorter than one row of ", row_bytes,
        " bytes (width ", width, ", format ", ImageFormat::Format_Name(format),
        ")."));
  }
  format_ = format;
  width_ = width;
  height_ = height;
  width_step_ = width_step;
  pixel_data_ =
      std::unique_ptr<uint8_t[], Deleter>(pixel_data, std::move(deleter));
  return absl::OkStatus();
}

absl::Status ImageFrame::CopyFrom(const ImageFrame& image_frame,
                                  uint32_t alignment_boundary) {
  // Built aside, so that this frame is unchanged on error and may be its own
  // source.
  ImageFrame copy;
  RETURN_IF_ERROR(copy.Reset(image_frame.Format(), image_frame.Width(),
                             image_frame.Height(), alignment_boundary));
  // The source's own width step is passed, so a padded source is repacked into the new frame's
  // rows. Reset has already given the copy the same width and height, which satisfies
  // InternalCopyFrom's checks.
  copy.InternalCopyFrom(image_frame.Width(), image_frame.Height(),
                        image_frame.WidthStep(), image_frame.ChannelSize(),
                        image_frame.PixelData());
  *this = std::move(copy);
  return absl::OkStatus();
}

void ImageFrame::InternalCopyFrom(int width, int height, int width_step,
                                  int channel_size, const uint8_t* pixel_data) {
  CHECK_EQ(width_, width);
  CHECK_EQ(height_, height);
  const int64_t row_bytes =
      static_cast<int64_t>(NumberOfChannels()) * channel_size * width;
  CHECK_LE(row_bytes, width_step_);
  if (row_bytes == 0 || height == 0) return;
  const int64_t source_step = width_step == 0 ? row_bytes : width_step;
  uint8_t* destination = pixel_data_.get();
  // When neither side has padding, the rows are contiguous and one memcpy covers them all.
  if (source_step == row_bytes && width_step_ == row_bytes) {
    std::memcpy(destination, pixel_data, row_bytes * height);
    return;
  }
  // For example, a 3-wide GRAY8 source with step 3 copied into step-16 rows reads offsets 0 and 3
  // and writes offsets 0 and 16, three bytes each.
  for (int row = 0; row < height; ++row) {
    std::memcpy(destination + row * static_cast<int64_t>(width_step_),
                pixel_data + row * source_step, row_bytes);
  }
}

int ImageFrame::NumberOfChannelsForFormat(ImageFormat::Format format) {
  return TableValue(kNumberOfChannels, format);
}

int ImageFrame::ChannelSizeForFormat(ImageFormat::Format format) {
  return TableValue(kChannelSize, format);
}

// Reads the same table as ChannelSizeForFormat, so the two always agree.
int ImageFrame::ByteDepthForFormat(ImageFormat::Format format) {
  return TableValue(kChannelSize, format);
}

std::string ImageFrame::InvalidFormatString(ImageFormat::Format format) {
  const google::protobuf::EnumValueDescriptor* value =
      ImageFormat::Format_descriptor()->FindValueByNumber(format);
  if (value == nullptr) {
    return absl::StrCat("Format with number ", static_cast<int>(format),
                        " is not a valid format.");
  }
  return absl::StrCat("Format ", value->DebugString(),
                      " is not valid in this situation.");
}

}  // namespace korvel
