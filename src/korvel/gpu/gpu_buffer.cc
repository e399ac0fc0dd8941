/*
 * Registers the texture storage factory for `GlTextureBuffer`'s provider types, and the
 * placeholder storage, during static initialisation.
 */
#include "korvel/gpu/gpu_buffer.h"

#include "korvel/gpu/gl_texture_buffer.h"

namespace korvel {
namespace {

const internal::RegistryToken kTextureStorageRegistration =
    internal::GpuBufferStorageRegistry::Get().Register(
        [](int width, int height, GpuBufferFormat format)
            -> std::shared_ptr<internal::GpuBufferStorage> {
          // No pixels are uploaded. The result is null when the calling thread has no current
          // context.
          return GlTextureBuffer::Create(width, height, format, nullptr, 4);
        },
        GlTextureBuffer::GetProviderTypes());

const internal::RegistryToken kPlaceholderStorageRegistration =
    internal::GpuBufferStorageRegistry::Get()
        .Register<GpuBuffer::PlaceholderGpuBufferStorage>();

}  // namespace
}  // namespace korvel
