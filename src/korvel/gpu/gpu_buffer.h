#ifndef KORVEL_GPU_GPU_BUFFER_H_
#define KORVEL_GPU_GPU_BUFFER_H_

// A GPU buffer: an image of a size and format held by one storage. Views of
// a buffer keep a shared reference to it, so the buffer outlives them.

#include <memory>
#include <utility>

#include "korvel/gpu/gpu_buffer_format.h"
#include "korvel/gpu/gpu_buffer_storage.h"

namespace korvel {

class GpuBuffer {
 public:
  // A storage that records a size and format and offers no views.
  class PlaceholderGpuBufferStorage
      : public internal::GpuBufferStorageImpl<PlaceholderGpuBufferStorage> {
   public:
    PlaceholderGpuBufferStorage(int width, int height, GpuBufferFormat format)
        : width_(width), height_(height), format_(format) {}
    static std::shared_ptr<PlaceholderGpuBufferStorage> Create(
        int width, int height, GpuBufferFormat format) {
      return std::make_shared<PlaceholderGpuBufferStorage>(width, height,
                                                           format);
    }
    int width() const override { return width_; }
    int height() const override { return height_; }
    GpuBufferFormat format() const override { return format_; }

   private:
    int width_;
    int height_;
    GpuBufferFormat format_;
  };

  explicit GpuBuffer(std::shared_ptr<internal::GpuBufferStorage> storage)
      : storage_(std::move(storage)) {}

  int width() const { return storage_->width(); }
  int height() const { return storage_->height(); }
  GpuBufferFormat format() const { return storage_->format(); }

 private:
  std::shared_ptr<internal::GpuBufferStorage> storage_;
};

}  // namespace korvel

#endif  // KORVEL_GPU_GPU_BUFFER_H_
