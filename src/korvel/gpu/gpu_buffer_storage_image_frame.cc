/*
 * Builds the CPU storage's image from a buffer format and registers the storage type's factory
 * with the process-wide registry when the program loads.
 */
#include "korvel/gpu/gpu_buffer_storage_image_frame.h"

namespace korvel {

GpuBufferStorageImageFrame::GpuBufferStorageImageFrame(int width, int height,
                                                       GpuBufferFormat format)
    : image_frame_(std::make_shared<ImageFrame>(
          ImageFormatForGpuBufferFormat(format), width, height)) {}

namespace {
// Exists only to run the registration during static initialization.
const internal::RegistryToken kImageFrameStorageRegistration =
    internal::GpuBufferStorageRegistry::Get()
        .Register<GpuBufferStorageImageFrame>();
}  // namespace

}  // namespace korvel
