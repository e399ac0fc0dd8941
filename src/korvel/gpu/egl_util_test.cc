/*
 * Checks the reference counting and the error output of egl_util against the fake EGL. Each test
 * sets the fake's device count and extension availability, and the fake counts eglTerminate calls.
 * Each test terminates every display it obtains, which leaves egl_util's process-wide counts at
 * zero for the next test.
 */
#include "korvel/gpu/egl_util.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/gpu/testing/fake_gl.h"

namespace korvel {
namespace {

using ::testing::HasSubstr;
using testing::FakeGl;
using testing::ResetFakeGl;

// Index 1 skips device 0 and returns device 1's display, so two distinct handles come back, each
// terminated by its own release.
TEST(EglUtilTest, IndexSkipsAndReleasesEarlierDisplays) {
  ResetFakeGl();
  FakeGl().devices = 2;
  EGLDisplay first = CreateInitializedEGLDisplayAtIndex(0);
  EGLDisplay second = CreateInitializedEGLDisplayAtIndex(1);
  ASSERT_NE(first, EGL_NO_DISPLAY);
  ASSERT_NE(second, EGL_NO_DISPLAY);
  EXPECT_NE(first, second);
  // The first display, counted again for index 1 and then skipped, still
  // holds the reference of the first call.
  EXPECT_EQ(FakeGl().display_terminations, 0);
  EXPECT_EQ(TerminateInitializedEGLDisplay(second), EGL_TRUE);
  EXPECT_EQ(FakeGl().display_terminations, 1);
  EXPECT_EQ(TerminateInitializedEGLDisplay(first), EGL_TRUE);
  EXPECT_EQ(FakeGl().display_terminations, 2);
}

TEST(EglUtilTest, DisplayHandedOutTwiceNeedsTwoTerminations) {
  ResetFakeGl();
  FakeGl().devices = 1;
  EGLDisplay display = CreateInitializedEGLDisplay();
  // The single device yields the same handle twice, now counted 2, so only the second release
  // terminates it.
  ASSERT_EQ(CreateInitializedEGLDisplay(), display);
  EXPECT_EQ(TerminateInitializedEGLDisplay(display), EGL_TRUE);
  EXPECT_EQ(FakeGl().display_terminations, 0);
  EXPECT_EQ(TerminateInitializedEGLDisplay(display), EGL_TRUE);
  EXPECT_EQ(FakeGl().display_terminations, 1);
}

TEST(EglUtilTest, FailuresAreOneLineOnStandardError) {
  struct Case {
    int devices;
    bool extension;
    const char* line;
  };
  // With no devices the loop tries nothing and reports 0 devices tried. With the extension
  // missing, the first function lookup fails before any device is queried.
  for (const Case& c :
       {Case{0, true, "Failed to create and initialize a valid EGL display! "
                      "Devices tried: 0\n"},
        Case{1, false, "Failed to load EGL function eglQueryDevicesEXT\n"}}) {
    ResetFakeGl();
    FakeGl().devices = c.devices;
    FakeGl().device_extension = c.extension;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CreateInitializedEGLDisplay(), EGL_NO_DISPLAY);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST(EglUtilTest, TerminatingAnUnknownDisplayFails) {
  ResetFakeGl();
  int not_a_display;
  ::testing::internal::CaptureStderr();
  // This pointer was never handed out by the create functions, so it has no count: eglTerminate is
  // not called and the call returns EGL_FALSE.
  EXPECT_EQ(TerminateInitializedEGLDisplay(&not_a_display), EGL_FALSE);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Could not find EGLDisplay Reference count!"));
  EXPECT_EQ(FakeGl().display_terminations, 0);
}

}  // namespace
}  // namespace korvel
