#ifndef KORVEL_GPU_GL_TEXTURE_VIEW_H_
#define KORVEL_GPU_GL_TEXTURE_VIEW_H_

// A short-lived handle for using a texture on the calling thread's current
// GL context. Releasing a read view records the read; a write view reports
// the end of writing once (on `DoneWriting` or release). Movable, not
// copyable; used on one thread.

#include <functional>
#include <memory>

#include "korvel/gpu/gl_base.h"
#include "korvel/gpu/gpu_buffer_storage.h"

namespace korvel {

class GlContext;
class GpuBuffer;

class GlTextureView {
 public:
  using DetachFn = std::function<void(GlTextureView&)>;
  using DoneWritingFn = std::function<void(const GlTextureView&)>;

  GlTextureView() = default;
  GlTextureView(GlContext* context, GLenum target, GLuint name, int width,
                int height, std::shared_ptr<GpuBuffer> gpu_buffer, int plane,
                DetachFn detach, DoneWritingFn done_writing);
  GlTextureView(GlTextureView&& other);
  GlTextureView& operator=(GlTextureView&& other);
  GlTextureView(const GlTextureView&) = delete;
  GlTextureView& operator=(const GlTextureView&) = delete;
  ~GlTextureView() { Release(); }

  GlContext* gl_context() const { return gl_context_; }
  GLenum target() const { return target_; }
  GLuint name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int plane() const { return plane_; }

  // Ends writing (if a write view), records the read (if a read view) and
  // empties the view; the target stays.
  void Release();
  // Reports the end of writing; at most once.
  void DoneWriting() const;

 private:
  GlContext* gl_context_ = nullptr;
  GLenum target_ = GL_TEXTURE_2D;
  GLuint name_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::shared_ptr<GpuBuffer> gpu_buffer_;
  int plane_ = 0;
  DetachFn detach_;
  mutable DoneWritingFn done_writing_;
};

namespace internal {

template <>
class ViewProvider<GlTextureView> {
 public:
  virtual ~ViewProvider() = default;
  virtual GlTextureView GetReadView(types<GlTextureView>,
                                    std::shared_ptr<GpuBuffer> gpu_buffer,
                                    int plane) const = 0;
  virtual GlTextureView GetWriteView(types<GlTextureView>,
                                     std::shared_ptr<GpuBuffer> gpu_buffer,
                                     int plane) = 0;
};

}  // namespace internal
}  // namespace korvel

#endif  // KORVEL_GPU_GL_TEXTURE_VIEW_H_
