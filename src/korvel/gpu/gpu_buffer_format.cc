/*
 * Maps GPU buffer formats to GL texture formats for ES 3 and ES 2, and to and from `ImageFrame`
 * formats. Both tables are built once and never freed, so references returned by
 * `GlTextureInfoForGpuBufferFormat` stay valid for the whole process.
 */
#include "korvel/gpu/gpu_buffer_format.h"

#include <vector>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"

namespace korvel {
namespace {

using FormatTable =
    absl::flat_hash_map<GpuBufferFormat, std::vector<GlTextureInfo>>;

const FormatTable& Gles3Formats() {
  // Allocated and never freed, which keeps returned references valid through exit; each format has
  // one plane.
  static const FormatTable* table = new FormatTable{
      {GpuBufferFormat::kBgra32, {{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 1}}},
      {GpuBufferFormat::kGray8,
       {{GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1}}},
      {GpuBufferFormat::kRed8, {{GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1}}},
      {GpuBufferFormat::kTwoChannel8, {{GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 1}}},
      {GpuBufferFormat::kTwoChannelHalf16,
       {{GL_RG16F, GL_RG, GL_HALF_FLOAT, 1}}},
      {GpuBufferFormat::kTwoChannelFloat32, {{GL_RG32F, GL_RG, GL_FLOAT, 1}}},
      {GpuBufferFormat::kGrayHalf16, {{GL_R16F, GL_RED, GL_HALF_FLOAT, 1}}},
      {GpuBufferFormat::kGrayFloat32, {{GL_R32F, GL_RED, GL_FLOAT, 1}}},
      {GpuBufferFormat::kRgb24, {{GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 1}}},
      {GpuBufferFormat::kRgbaHalf64,
       {{GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 1}}},
      {GpuBufferFormat::kRgbaFloat128, {{GL_RGBA32F, GL_RGBA, GL_FLOAT, 1}}},
  };
  return *table;
}

// ES 2 has no sized one- and two-channel formats: luminance stands in.
const FormatTable& Gles2Formats() {
  static const FormatTable* table = [] {
    // Starts as a copy of the ES 3 table and rewrites only the sized one- and two-channel formats.
    auto* gles2 = new FormatTable(Gles3Formats());
    for (auto& [format, planes] : *gles2) {
      for (GlTextureInfo& info : planes) {
        GLint replacement = 0;
        switch (info.gl_internal_format) {
          case GL_R8:
            replacement = GL_RED;
            break;
          case GL_RG8:
            replacement = GL_RG;
            break;
          case GL_R16F:
          case GL_R32F:
            replacement = GL_LUMINANCE;
            break;
          case GL_RG16F:
          case GL_RG32F:
            replacement = GL_LUMINANCE_ALPHA;
            break;
          default:
            // Any other format, such as `GL_RGBA` or `GL_LUMINANCE`, keeps its entry unchanged.
            continue;
        }
        // Both the internal format and the format become the replacement, and the type stays. For
        // example, `kGrayHalf16` becomes `GL_LUMINANCE`/`GL_LUMINANCE`/`GL_HALF_FLOAT`.
        info.gl_internal_format = replacement;
        info.gl_format = replacement;
      }
    }
    return gles2;
  }();
  return *table;
}

}  // namespace

const GlTextureInfo& GlTextureInfoForGpuBufferFormat(GpuBufferFormat format,
                                                     int plane,
                                                     GlVersion gl_version) {
  const FormatTable& table =
      gl_version == GlVersion::kGles2 ? Gles2Formats() : Gles3Formats();
  auto it = table.find(format);
  // `kUnknown` and `kYCbCr420FullRange` have no table entry, so asking for either is fatal.
  CHECK(it != table.end()) << "unsupported format: "
                           << static_cast<uint32_t>(format);
  CHECK_EQ(it->second.size(), 1u)
      << "multiplanar formats are not supported on this platform";
  CHECK_EQ(plane, 0) << "invalid plane number";
  return it->second[0];
}

ostrel::ImageFormat::Format ImageFormatForGpuBufferFormat(
    GpuBufferFormat format) {
  switch (format) {
    case GpuBufferFormat::kBgra32:
      return ostrel::ImageFormat::SRGBA;
    case GpuBufferFormat::kGray8:
      return ostrel::ImageFormat::GRAY8;
    case GpuBufferFormat::kRgb24:
      return ostrel::ImageFormat::SRGB;
    case GpuBufferFormat::kGrayFloat32:
      return ostrel::ImageFormat::VEC32F1;
    case GpuBufferFormat::kTwoChannelFloat32:
      return ostrel::ImageFormat::VEC32F2;
    case GpuBufferFormat::kYCbCr420FullRange:
      return ostrel::ImageFormat::YCBCR420P;
    default:
      // Formats with no `ImageFrame` counterpart, such as `kRed8`, return `UNKNOWN`;
      // `ConvertToImageFrame` then returns null.
      return ostrel::ImageFormat::UNKNOWN;
  }
}

GpuBufferFormat GpuBufferFormatForImageFormat(
    ostrel::ImageFormat::Format format) {
  switch (format) {
    case ostrel::ImageFormat::SRGB:
      return GpuBufferFormat::kRgb24;
    case ostrel::ImageFormat::SRGBA:
      return GpuBufferFormat::kBgra32;
    case ostrel::ImageFormat::GRAY8:
      return GpuBufferFormat::kGray8;
    case ostrel::ImageFormat::YCBCR420P:
      return GpuBufferFormat::kYCbCr420FullRange;
    case ostrel::ImageFormat::VEC32F1:
      return GpuBufferFormat::kGrayFloat32;
    case ostrel::ImageFormat::VEC32F2:
      return GpuBufferFormat::kTwoChannelFloat32;
    default:
      // The six mapped image formats map back to the same formats that
      // `ImageFormatForGpuBufferFormat` maps them from.
      return GpuBufferFormat::kUnknown;
  }
}

}  // namespace korvel
