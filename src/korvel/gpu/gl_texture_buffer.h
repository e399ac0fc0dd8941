#ifndef KORVEL_GPU_GL_TEXTURE_BUFFER_H_
#define KORVEL_GPU_GL_TEXTURE_BUFFER_H_

// A GPU buffer storage in a GL texture. Readers and writers are kept in
// order with sync points: a reader waits on the GPU for the last writer, a
// writer first waits for the last writer and for every reader since. The
// texture is deleted on the context that made it, after its readers. Shared
// between threads; the reader set has its own lock, the writer holds the
// buffer exclusively while writing.

#include <functional>
#include <memory>

#include "absl/synchronization/mutex.h"
#include "korvel/framework/formats/image_frame.h"
#include "korvel/gpu/gl_base.h"
#include "korvel/gpu/gl_context.h"
#include "korvel/gpu/gl_sync_point.h"
#include "korvel/gpu/gl_texture_view.h"
#include "korvel/gpu/gpu_buffer_format.h"
#include "korvel/gpu/gpu_buffer_storage.h"

namespace korvel {

class GlTextureBuffer
    : public internal::GpuBufferStorageImpl<
          GlTextureBuffer, internal::ViewProvider<GlTextureView>> {
 public:
  using DeletionCallback = std::function<void(std::shared_ptr<GlSyncPoint>)>;

  // A texture made on the calling thread's current context, filled from
  // `data` (rows aligned to `alignment`: 1, 2, 4 or 8) or uninitialised when
  // `data` is null. Null when there is no current context or GL fails.
  static std::unique_ptr<GlTextureBuffer> Create(int width, int height,
                                                 GpuBufferFormat format,
                                                 const void* data = nullptr,
                                                 int alignment = 4);
  static std::unique_ptr<GlTextureBuffer> Create(const ImageFrame& image);

  ~GlTextureBuffer() override;

  int width() const override { return width_; }
  int height() const override { return height_; }
  GpuBufferFormat format() const override { return format_; }
  GLuint name() const { return name_; }
  GLenum target() const { return target_; }

  // Views on the calling thread's current context (fatal without one, or
  // for a plane other than 0).
  GlTextureView GetReadView(types<GlTextureView>,
                            std::shared_ptr<GpuBuffer> gpu_buffer,
                            int plane) const override;
  GlTextureView GetWriteView(types<GlTextureView>,
                             std::shared_ptr<GpuBuffer> gpu_buffer,
                             int plane) override;

  // Marks the end of a write; the previous write must have been reused.
  void Updated(std::shared_ptr<GlSyncPoint> producer_sync);
  // Records a read by the sync point's context.
  void DidRead(std::shared_ptr<GlSyncPoint> consumer_sync) const;
  // Makes the current context wait for the readers and forgets them.
  void Reuse();
  void ViewDoneWriting(const GlTextureView& view);

  const std::shared_ptr<GlContext>& GetProducerContext() const {
    return producer_context_;
  }

 private:
  GlTextureBuffer(int width, int height, GpuBufferFormat format);
  bool CreateInternal(const void* data, int alignment);

  GLuint name_ = 0;
  const int width_;
  const int height_;
  const GpuBufferFormat format_;
  const GLenum target_ = GL_TEXTURE_2D;
  std::shared_ptr<GlSyncPoint> producer_sync_;
  mutable absl::Mutex consumer_sync_mutex_;
  std::unique_ptr<GlMultiSyncPoint> consumer_multi_sync_
      ABSL_GUARDED_BY(consumer_sync_mutex_);
  DeletionCallback deletion_callback_;
  std::shared_ptr<GlContext> producer_context_;
};

class GpuBufferStorageImageFrame;

// Reads the texture back on its producer context into a CPU image storage;
// null for a format that has no image counterpart.
std::shared_ptr<GpuBufferStorageImageFrame> ConvertToImageFrame(
    std::shared_ptr<GlTextureBuffer> texture);
// Uploads the image on the calling thread's current context; null when no
// texture can be made.
std::shared_ptr<GlTextureBuffer> ConvertFromImageFrame(
    std::shared_ptr<GpuBufferStorageImageFrame> storage);

}  // namespace korvel

#endif  // KORVEL_GPU_GL_TEXTURE_BUFFER_H_
