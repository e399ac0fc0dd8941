/*
 * Keeps a GpuBuffer image in one GL texture and orders its readers and writers with sync points. A
 * read view first makes the current context wait on the GPU for the last write, and releasing it
 * adds a read token to a per-context reader set. A write view waits for the last write and for
 * every recorded reader, then clears both. Releasing the write view installs its token as the new
 * producer sync. Destruction queues the texture's deletion on the creating context behind the
 * pending readers. Converters registered at load time copy the texture to and from a CPU
 * `ImageFrame`.
 */
#include "korvel/gpu/gl_texture_buffer.h"

#include <utility>

#include "base/logging.h"
#include "korvel/gpu/gpu_buffer.h"
#include "korvel/gpu/gpu_buffer_storage_image_frame.h"

namespace korvel {
namespace {

// Smallest multiple of `multiple` not below `value`, e.g. 9 rounded to 4 gives 12.
int RoundUp(int value, int multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

GlTextureBuffer::GlTextureBuffer(int width, int height, GpuBufferFormat format)
    : width_(width),
      height_(height),
      format_(format),
      consumer_multi_sync_(std::make_unique<GlMultiSyncPoint>()) {}

std::unique_ptr<GlTextureBuffer> GlTextureBuffer::Create(
    int width, int height, GpuBufferFormat format, const void* data,
    int alignment) {
  std::unique_ptr<GlTextureBuffer> buffer(
      new GlTextureBuffer(width, height, format));
  // A buffer whose creation failed has no deletion callback, so dropping it here deletes nothing.
  if (!buffer->CreateInternal(data, alignment)) return nullptr;
  return buffer;
}

std::unique_ptr<GlTextureBuffer> GlTextureBuffer::Create(
    const ImageFrame& image) {
  const int row_bytes = image.Width() * image.NumberOfChannels() *
                        image.ChannelSize();
  const int stride = image.WidthStep();
  int alignment = 0;
  // Alignment 4 is tried first because it is the upload default and needs no `glPixelStorei`. For
  // rows of 9 bytes: a stride of 12 gives 4, 9 gives 1, 10 gives 2 and 16 gives 8. When the stride
  // is itself a multiple of 4, this branch also wins over alignment 1.
  if (stride == RoundUp(row_bytes, 4)) {
    alignment = 4;
  } else if (stride == row_bytes) {
    alignment = 1;
  } else if (stride == RoundUp(row_bytes, 2)) {
    alignment = 2;
  } else if (stride == RoundUp(row_bytes, 8)) {
    alignment = 8;
  }
  const GpuBufferFormat format = GpuBufferFormatForImageFormat(image.Format());
  // A stride that matches no alignment, such as 11 for 9-byte rows, is copied into a new frame
  // with `CopyFrom(image, 4)` and uploaded with alignment 4.
  if (alignment == 0) {
    ImageFrame aligned;
    if (!aligned.CopyFrom(image, 4).ok()) return nullptr;
    return Create(image.Width(), image.Height(), format, aligned.PixelData(),
                  4);
  }
  return Create(image.Width(), image.Height(), format, image.PixelData(),
                alignment);
}

bool GlTextureBuffer::CreateInternal(const void* data, int alignment) {
  std::shared_ptr<GlContext> context = GlContext::GetCurrent();
  if (context == nullptr) return false;
  // Recorded as the producer until a write on another context replaces it through `Updated`.
  producer_context_ = context;

  glGenTextures(1, &name_);
  if (name_ == 0) return false;
  glBindTexture(target_, name_);
  const GlTextureInfo& info =
      GlTextureInfoForGpuBufferFormat(format_, 0, context->GetGlVersion());
  // Unpack alignment is context-wide state, so it is changed only when pixels are actually
  // uploaded with a non-default alignment, and it is set back to 4 right after the upload.
  const bool custom_alignment = data != nullptr && alignment != 4;
  if (custom_alignment) glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  // Outside ES 2, RGBA16F gets immutable storage with no initial pixels; passing data for this
  // format is fatal.
  if (info.gl_internal_format == GL_RGBA16F &&
      context->GetGlVersion() != GlVersion::kGles2) {
    CHECK(data == nullptr) << "unimplemented";
    glTexStorage2D(target_, 1, GL_RGBA16F, width_, height_);
  } else {
    glTexImage2D(target_, 0, info.gl_internal_format, width_, height_, 0,
                 info.gl_format, info.gl_type, data);
  }
  if (custom_alignment) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (format_ != GpuBufferFormat::kUnknown) {
    context->SetStandardTextureParams(target_, info.gl_internal_format);
  }
  glBindTexture(target_, 0);

  CHECK(!deletion_callback_);
  // The queued task copies `name_` and owns the sync point, so it never touches `this`, which is
  // already destroyed when the task runs. The task makes the GPU wait for the readers before
  // deleting the texture.
  deletion_callback_ = [this, context](std::shared_ptr<GlSyncPoint> sync) {
    CHECK_NE(name_, 0u);
    context->RunWithoutWaiting(
        [name = name_, sync = std::move(sync)] {
          if (sync) sync->WaitOnGpu();
          glDeleteTextures(1, &name);
        });
  };
  return true;
}

GlTextureBuffer::~GlTextureBuffer() {
  if (deletion_callback_) {
    std::shared_ptr<GlSyncPoint> readers;
    {
      absl::MutexLock lock(&consumer_sync_mutex_);
      // Taken under the lock so a concurrent `DidRead` cannot add to the set while it is handed to
      // the deletion task.
      readers = std::move(consumer_multi_sync_);
    }
    deletion_callback_(std::move(readers));
  }
}

GlTextureView GlTextureBuffer::GetReadView(
    types<GlTextureView>, std::shared_ptr<GpuBuffer> gpu_buffer,
    int plane) const {
  std::shared_ptr<GlContext> context = GlContext::GetCurrent();
  CHECK(context != nullptr);
  CHECK_EQ(plane, 0);
  // Makes the reading context's GPU wait for the last write before the view is used.
  if (producer_sync_) producer_sync_->WaitOnGpu();
  return GlTextureView(
      context.get(), target_, name_, width_, height_, std::move(gpu_buffer),
      plane,
      [this](GlTextureView& view) {
        // Runs when the view is released: records a read token on the view's context so the next
        // writer and the deletion wait for it.
        DidRead(view.gl_context()->CreateSyncToken());
      },
      nullptr);
}

GlTextureView GlTextureBuffer::GetWriteView(
    types<GlTextureView>, std::shared_ptr<GpuBuffer> gpu_buffer, int plane) {
  std::shared_ptr<GlContext> context = GlContext::GetCurrent();
  CHECK(context != nullptr);
  CHECK_EQ(plane, 0);
  // This must happen before `Reuse`, which drops `producer_sync_`.
  if (producer_sync_) producer_sync_->WaitOnGpu();
  // Also clears `producer_sync_`, which lets the `Updated` from this view's release pass its
  // check.
  Reuse();
  return GlTextureView(
      context.get(), target_, name_, width_, height_, std::move(gpu_buffer),
      plane, nullptr,
      [this](const GlTextureView& view) { ViewDoneWriting(view); });
}

void GlTextureBuffer::Reuse() {
  std::unique_ptr<GlMultiSyncPoint> readers;
  {
    absl::MutexLock lock(&consumer_sync_mutex_);
    // Swaps in an empty set under the lock but waits outside it, so concurrent `DidRead` calls
    // never block on GL work.
    readers = std::exchange(consumer_multi_sync_,
                            std::make_unique<GlMultiSyncPoint>());
    producer_sync_.reset();
  }
  readers->WaitOnGpu();
}

void GlTextureBuffer::ViewDoneWriting(const GlTextureView& view) {
  Updated(view.gl_context()->CreateSyncToken());
}

void GlTextureBuffer::Updated(std::shared_ptr<GlSyncPoint> producer_sync) {
  // A second write without an intervening `GetWriteView`/`Reuse` is fatal.
  CHECK(!producer_sync_)
      << "Updated existing texture which had not been marked for reuse!";
  producer_sync_ = std::move(producer_sync);
  // Later readbacks in `ConvertToImageFrame` run on the context of the latest write.
  producer_context_ = producer_sync_->GetContext();
}

void GlTextureBuffer::DidRead(std::shared_ptr<GlSyncPoint> consumer_sync) const {
  absl::MutexLock lock(&consumer_sync_mutex_);
  // The set keeps only the newest token per context, so repeated reads on one context leave one
  // entry.
  consumer_multi_sync_->Add(std::move(consumer_sync));
}

std::shared_ptr<GpuBufferStorageImageFrame> ConvertToImageFrame(
    std::shared_ptr<GlTextureBuffer> texture) {
  auto image = std::make_shared<ImageFrame>();
  // Formats without a CPU image counterpart cannot be read back.
  if (!image->Reset(ImageFormatForGpuBufferFormat(texture->format()),
                    texture->width(), texture->height(), 4)
           .ok()) {
    return nullptr;
  }
  // `Run` waits for the task, which is why the task can capture locals by reference. The read view
  // waits for the producer sync, and its release at the end of the task records a read.
  texture->GetProducerContext()->Run([&texture, &image] {
    GlTextureView view =
        texture->GetReadView(types<GlTextureView>{}, nullptr, 0);
    CHECK(view.gl_context());
    const GlTextureInfo& info = GlTextureInfoForGpuBufferFormat(
        texture->format(), view.plane(), view.gl_context()->GetGlVersion());
    GLint previous_framebuffer = 0;
    // The caller's framebuffer binding is saved and restored, so the readback leaves that GL state
    // as it found it.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_framebuffer);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, view.target(),
                           view.name(), 0);
    glReadPixels(0, 0, view.width(), view.height(), info.gl_format,
                 info.gl_type, image->MutablePixelData());
    // The texture is detached before the temporary framebuffer is deleted.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, previous_framebuffer);
    glDeleteFramebuffers(1, &framebuffer);
  });
  return std::make_shared<GpuBufferStorageImageFrame>(std::move(image));
}

std::shared_ptr<GlTextureBuffer> ConvertFromImageFrame(
    std::shared_ptr<GpuBufferStorageImageFrame> storage) {
  // Needs a current context on the calling thread; returns null without one.
  return GlTextureBuffer::Create(*storage->image_frame());
}

namespace {

// Registered during static initialisation, so both converters exist before any code asks the
// registry for them.
const internal::RegistryToken kToImageFrameRegistration =
    internal::GpuBufferStorageRegistry::Get()
        .RegisterConverter<GlTextureBuffer, GpuBufferStorageImageFrame>(
            ConvertToImageFrame);
const internal::RegistryToken kFromImageFrameRegistration =
    internal::GpuBufferStorageRegistry::Get()
        .RegisterConverter<GpuBufferStorageImageFrame, GlTextureBuffer>(
            ConvertFromImageFrame);

}  // namespace
}  // namespace korvel
