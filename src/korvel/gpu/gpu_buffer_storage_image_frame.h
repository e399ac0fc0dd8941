/*
 * Declares the ImageFrame view interface and a storage holding one shared ImageFrame. Read views
 * and write views both hand out that same shared image, so writes are seen by every reader and by
 * image_frame(). Size and format are read from the image on each call.
 */
#ifndef KORVEL_GPU_GPU_BUFFER_STORAGE_IMAGE_FRAME_H_
#define KORVEL_GPU_GPU_BUFFER_STORAGE_IMAGE_FRAME_H_

// A GPU buffer storage in CPU memory: one shared `ImageFrame`.

#include <memory>
#include <utility>

#include "korvel/framework/formats/image_frame.h"
#include "korvel/gpu/gpu_buffer_format.h"
#include "korvel/gpu/gpu_buffer_storage.h"

namespace korvel {

namespace internal {

// The types<ImageFrame> tag selects these overloads when a storage offers several view kinds.
template <>
class ViewProvider<ImageFrame> {
 public:
  virtual ~ViewProvider() = default;
  virtual std::shared_ptr<const ImageFrame> GetReadView(
      types<ImageFrame>, std::shared_ptr<GpuBuffer> gpu_buffer) const = 0;
  virtual std::shared_ptr<ImageFrame> GetWriteView(
      types<ImageFrame>, std::shared_ptr<GpuBuffer> gpu_buffer) = 0;
};

}  // namespace internal

class GpuBufferStorageImageFrame
    : public internal::GpuBufferStorageImpl<
          GpuBufferStorageImageFrame, internal::ViewProvider<ImageFrame>> {
 public:
  // An uninitialised image of the format's image format, rows aligned to
  // the image default of 16 bytes.
  GpuBufferStorageImageFrame(int width, int height, GpuBufferFormat format);
  // Takes shared ownership of an existing image; no pixels are copied.
  explicit GpuBufferStorageImageFrame(std::shared_ptr<ImageFrame> image_frame)
      : image_frame_(std::move(image_frame)) {}

  // What the registered factory calls for each new storage.
  static std::shared_ptr<GpuBufferStorageImageFrame> Create(
      int width, int height, GpuBufferFormat format) {
    return std::make_shared<GpuBufferStorageImageFrame>(width, height, format);
  }

  int width() const override { return image_frame_->Width(); }
  int height() const override { return image_frame_->Height(); }
  // Image formats without a buffer counterpart, such as GRAY16, report kUnknown.
  GpuBufferFormat format() const override {
    return GpuBufferFormatForImageFormat(image_frame_->Format());
  }
  std::shared_ptr<const ImageFrame> image_frame() const {
    return image_frame_;
  }

  // The GpuBuffer argument is unused; every view aliases the same pixel memory.
  std::shared_ptr<const ImageFrame> GetReadView(
      types<ImageFrame>, std::shared_ptr<GpuBuffer>) const override {
    return image_frame_;
  }
  std::shared_ptr<ImageFrame> GetWriteView(
      types<ImageFrame>, std::shared_ptr<GpuBuffer>) override {
    return image_frame_;
  }

 private:
  std::shared_ptr<ImageFrame> image_frame_;
};

}  // namespace korvel

#endif  // KORVEL_GPU_GPU_BUFFER_STORAGE_IMAGE_FRAME_H_
