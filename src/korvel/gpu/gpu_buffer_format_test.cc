/*
 * Tests three format mappings. The first is from GPU buffer formats to GL texture upload
 * parameters for each GLES version. The second runs from image formats to buffer formats and back.
 * The last covers the fatal paths for formats or planes that have no texture. One test also checks
 * that the texture info comes back by a reference whose address stays fixed across later lookups.
 */
#include "korvel/gpu/gpu_buffer_format.h"

#include "gtest/gtest.h"

namespace korvel {
namespace {

TEST(GpuBufferFormatTest, TextureFormatsPerVersion) {
  struct Case {
    GpuBufferFormat format;
    GlVersion version;
    GLint internal_format;
    GLenum gl_format;
    GLenum type;
  };
  // The same buffer format can map differently by version: kRed8 gets internal format GL_R8 on
  // GLES3 but GL_RED on GLES2, and kBgra32 uploads as plain GL_RGBA.
  for (const Case& c : {
           Case{GpuBufferFormat::kRed8, GlVersion::kGles3, GL_R8, GL_RED,
                GL_UNSIGNED_BYTE},
           Case{GpuBufferFormat::kRed8, GlVersion::kGles2, GL_RED, GL_RED,
                GL_UNSIGNED_BYTE},
           Case{GpuBufferFormat::kGrayHalf16, GlVersion::kGles2,
                GL_LUMINANCE, GL_LUMINANCE, GL_HALF_FLOAT},
           Case{GpuBufferFormat::kTwoChannelFloat32, GlVersion::kGles2,
                GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_FLOAT},
           Case{GpuBufferFormat::kRgbaHalf64, GlVersion::kGles2, GL_RGBA16F,
                GL_RGBA, GL_HALF_FLOAT},
           Case{GpuBufferFormat::kGray8, GlVersion::kGles3, GL_LUMINANCE,
                GL_LUMINANCE, GL_UNSIGNED_BYTE},
           Case{GpuBufferFormat::kBgra32, GlVersion::kGles3, GL_RGBA, GL_RGBA,
                GL_UNSIGNED_BYTE},
       }) {
    // Plane 0 is the only plane the single-plane formats here accept (see the death test below).
    const GlTextureInfo& info =
        GlTextureInfoForGpuBufferFormat(c.format, 0, c.version);
    // Streaming the numeric format identifies which table row failed.
    EXPECT_EQ(info.gl_internal_format, c.internal_format)
        << static_cast<uint32_t>(c.format);
    EXPECT_EQ(info.gl_format, c.gl_format) << static_cast<uint32_t>(c.format);
    EXPECT_EQ(info.gl_type, c.type) << static_cast<uint32_t>(c.format);
  }
}

// The first reference must still point at the same unchanged info after a lookup for a different
// format and version.
TEST(GpuBufferFormatTest, ReferencesStayValid) {
  const GlTextureInfo* first = &GlTextureInfoForGpuBufferFormat(
      GpuBufferFormat::kRgb24, 0, GlVersion::kGles2);
  GlTextureInfoForGpuBufferFormat(GpuBufferFormat::kRed8, 0,
                                  GlVersion::kGles3);
  EXPECT_EQ(first, &GlTextureInfoForGpuBufferFormat(GpuBufferFormat::kRgb24, 0,
                                                    GlVersion::kGles2));
  EXPECT_EQ(first->gl_internal_format, GL_RGB);
}

// Each row checks the forward mapping, then maps the resulting buffer format back. Unsupported
// image formats, including an integer cast to the enum, become kUnknown, which maps back to
// UNKNOWN.
TEST(GpuBufferFormatTest, ImageFormatRoundTrips) {
  struct Case {
    ostrel::ImageFormat::Format image_format;
    GpuBufferFormat gpu_format;
    ostrel::ImageFormat::Format back;
  };
  for (const Case& c : {
           Case{ostrel::ImageFormat::SRGBA, GpuBufferFormat::kBgra32,
                ostrel::ImageFormat::SRGBA},
           Case{ostrel::ImageFormat::VEC32F2,
                GpuBufferFormat::kTwoChannelFloat32,
                ostrel::ImageFormat::VEC32F2},
           Case{ostrel::ImageFormat::GRAY16, GpuBufferFormat::kUnknown,
                ostrel::ImageFormat::UNKNOWN},
           Case{ostrel::ImageFormat::SBGRA, GpuBufferFormat::kUnknown,
                ostrel::ImageFormat::UNKNOWN},
           Case{static_cast<ostrel::ImageFormat::Format>(13),
                GpuBufferFormat::kUnknown, ostrel::ImageFormat::UNKNOWN},
       }) {
    EXPECT_EQ(GpuBufferFormatForImageFormat(c.image_format), c.gpu_format)
        << c.image_format;
    EXPECT_EQ(ImageFormatForGpuBufferFormat(c.gpu_format), c.back)
        << c.image_format;
  }
  // The reverse mapping is not total: kRed8 has no image format, so it also yields UNKNOWN.
  EXPECT_EQ(ImageFormatForGpuBufferFormat(GpuBufferFormat::kRed8),
            ostrel::ImageFormat::UNKNOWN);
}

// The kUnknown message ends in "0", so the message prints the format's integer value. Asking for
// plane 1 of kRgb24 fails with its own message.
TEST(GpuBufferFormatDeathTest, FormatsWithoutTexturesAreFatal) {
  EXPECT_DEATH(GlTextureInfoForGpuBufferFormat(
                   GpuBufferFormat::kYCbCr420FullRange, 0, GlVersion::kGles3),
               "unsupported format: ");
  EXPECT_DEATH(GlTextureInfoForGpuBufferFormat(GpuBufferFormat::kUnknown, 0,
                                               GlVersion::kGles2),
               "unsupported format: 0");
  EXPECT_DEATH(GlTextureInfoForGpuBufferFormat(GpuBufferFormat::kRgb24, 1,
                                               GlVersion::kGles3),
               "invalid plane number");
}

}  // namespace
}  // namespace korvel
