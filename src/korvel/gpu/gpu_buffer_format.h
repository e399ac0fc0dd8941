#ifndef KORVEL_GPU_GPU_BUFFER_FORMAT_H_
#define KORVEL_GPU_GPU_BUFFER_FORMAT_H_

// Pixel formats of GPU buffers, the OpenGL ES texture formats that store
// them, and the mapping to and from the image formats of `ImageFrame`.

#include <cstdint>

#include "korvel/framework/formats/image_format.pb.h"
#include "korvel/gpu/gl_base.h"
#include "korvel/gpu/gl_context.h"

namespace korvel {

// Most values are four-character codes, the first character in the most
// significant byte.
enum class GpuBufferFormat : uint32_t {
  kUnknown = 0,
  kBgra32 = 0x42475241,              // BGRA
  kGray8 = 0x4C303038,               // L008
  kRed8 = 0x52303038,                // R008
  kTwoChannel8 = 0x32433038,         // 2C08
  kTwoChannelHalf16 = 0x32433068,    // 2C0h
  kTwoChannelFloat32 = 0x32433066,   // 2C0f
  kGrayHalf16 = 0x4C303068,          // L00h
  kGrayFloat32 = 0x4C303066,         // L00f
  kRgb24 = 0x00000018,               // 24
  kRgbaHalf64 = 0x52476841,          // RGhA
  kRgbaFloat128 = 0x52476641,        // RGfA
  kYCbCr420FullRange = 0x34323066,   // 420f
};

// How one plane of a format is stored in a texture.
struct GlTextureInfo {
  GLint gl_internal_format;
  GLenum gl_format;
  GLenum gl_type;
  int downscale;  // always 1
};

// The texture formats of `plane` of `format` under `gl_version`; valid for
// the life of the process. A format without texture storage, a planar
// format or a plane other than 0 is a programming error (fatal).
const GlTextureInfo& GlTextureInfoForGpuBufferFormat(GpuBufferFormat format,
                                                     int plane,
                                                     GlVersion gl_version);

ostrel::ImageFormat::Format ImageFormatForGpuBufferFormat(
    GpuBufferFormat format);
GpuBufferFormat GpuBufferFormatForImageFormat(
    ostrel::ImageFormat::Format format);

}  // namespace korvel

#endif  // KORVEL_GPU_GPU_BUFFER_FORMAT_H_
