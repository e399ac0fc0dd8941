#include <algorithm>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"
#include "korvel/gpu/gl_base.h"
#include "korvel/gpu/gl_context.h"
#include "korvel/gpu/gpu_service.h"

namespace korvel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(GlStubsTest, LogsOnlyTheFirstCall) {
  testing::LogCapture capture;
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
  const std::vector<std::string> lines = capture.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "stub eglGetDisplay() called"),
            1);
}

TEST(GlStubsTest, WriteNothingThroughPointersAndReturnZero) {
  EGLint major = 7, minor = 8;
  EXPECT_EQ(eglInitialize(EGL_NO_DISPLAY, &major, &minor), EGL_FALSE);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 8);
  // 0 is not EGL_SUCCESS, so callers see a failure.
  EXPECT_EQ(eglGetError(), 0);
  GLint extensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  EXPECT_EQ(extensions, 0);
  GLuint texture = 42;
  glGenTextures(1, &texture);
  EXPECT_EQ(texture, 42u);
  EXPECT_EQ(glGetString(GL_VERSION), nullptr);
  EXPECT_EQ(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), nullptr);
  EXPECT_EQ(glClientWaitSync(nullptr, 0, 0), 0u);
  EXPECT_EQ(eglGetProcAddress("eglQueryDevicesEXT"), nullptr);
}

TEST(GlStubsTest, ContextCreationFailsCleanly) {
  testing::LogCapture capture;
  ::testing::internal::CaptureStderr();
  auto context = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(context.ok());
  EXPECT_EQ(context.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(context.status().message(), "Failed to get and init EGL display.");
  EXPECT_THAT(err, HasSubstr("Failed to load EGL function eglQueryDevicesEXT\n"));
  EXPECT_THAT(capture.lines(),
              Contains("Failed to get default EGL display, trying multi-gpu "
                       "EGL display selection."));
}

TEST(GlStubsTest, GpuServiceCannotBeCreated) {
  absl::StatusOr<Packet> packet = kGpuService.CreateDefaultObject();
  ASSERT_FALSE(packet.ok());
  EXPECT_EQ(packet.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(packet.status().message(), "Failed to get and init EGL display.");
}

}  // namespace
}  // namespace korvel
