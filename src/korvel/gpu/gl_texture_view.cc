/*
 * Implements the move-only texture view. Its two callbacks are each cleared before they are
 * invoked, so each fires at most once. Moving or releasing the view empties it but keeps
 * `target_`.
 */
#include "korvel/gpu/gl_texture_view.h"

#include <utility>

namespace korvel {

GlTextureView::GlTextureView(GlContext* context, GLenum target, GLuint name,
                             int width, int height,
                             std::shared_ptr<GpuBuffer> gpu_buffer, int plane,
                             DetachFn detach, DoneWritingFn done_writing)
    : gl_context_(context),
      target_(target),
      name_(name),
      width_(width),
      height_(height),
      gpu_buffer_(std::move(gpu_buffer)),
      plane_(plane),
      detach_(std::move(detach)),
      done_writing_(std::move(done_writing)) {}

// Delegates to assignment; the default-constructed `this` has no callbacks, so its `Release` there
// does nothing.
GlTextureView::GlTextureView(GlTextureView&& other) {
  *this = std::move(other);
}

GlTextureView& GlTextureView::operator=(GlTextureView&& other) {
  if (this == &other) return *this;
  Release();
  gl_context_ = std::exchange(other.gl_context_, nullptr);
  target_ = other.target_;
  name_ = std::exchange(other.name_, 0);
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  gpu_buffer_ = std::move(other.gpu_buffer_);
  plane_ = std::exchange(other.plane_, 0);
  detach_ = std::exchange(other.detach_, nullptr);
  done_writing_ = std::exchange(other.done_writing_, nullptr);
  return *this;
}

void GlTextureView::Release() {
  // Writing ends before the read is recorded, while the view's fields are still filled.
  DoneWriting();
  // The callback is cleared before it runs, so a nested or repeated `Release` cannot run it twice.
  if (detach_) std::exchange(detach_, nullptr)(*this);
  gl_context_ = nullptr;
  gpu_buffer_.reset();
  plane_ = 0;
  name_ = 0;
  width_ = 0;
  height_ = 0;
}

void GlTextureView::DoneWriting() const {
  if (done_writing_) std::exchange(done_writing_, nullptr)(*this);
}

}  // namespace korvel
