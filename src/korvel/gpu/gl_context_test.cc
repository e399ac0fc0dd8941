/*
 * Tests GlContext against the fake GL library: version-string parsing, ES 3 creation with its ES 2
 * fallback, and how extensions and the float filtering flag are collected. It also covers how
 * `Run` and `RunWithoutWaiting` order jobs on the runner thread, the logging of GL errors left
 * pending after a function, destruction from the runner thread, and the saving and restoring of
 * the current context when contexts are nested on one thread. Each test calls `ResetFakeGl` first
 * so that settings from earlier tests do not carry over.
 */
#include "korvel/gpu/gl_context.h"

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"
#include "korvel/gpu/testing/fake_gl.h"

namespace korvel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeGl;
using testing::LogCapture;
using testing::ResetFakeGl;

// Each row gives the input, whether parsing should succeed, and the expected major and minor
// versions; the versions are checked only for the rows that succeed.
TEST(GlContextTest, ParseGlVersionTable) {
  struct Case {
    const char* text;
    bool ok;
    GLint major, minor;
  };
  // "3.2 build 1.13" yields 3.2, so only the first major.minor pair counts; "10.4.5" shows
  // multi-digit majors; no dot, no major digits, or a non-digit major all fail.
  for (const Case& c : {Case{"OpenGL ES 3.1", true, 3, 1},
                        Case{"OpenGL ES 3.2 build 1.13", true, 3, 2},
                        Case{"10.4.5", true, 10, 4},
                        Case{"OpenGL ES 3", false, 0, 0},
                        Case{".3", false, 0, 0},
                        Case{"ES x.1", false, 0, 0}}) {
    GLint major = 0, minor = 0;
    EXPECT_EQ(GlContext::ParseGlVersion(c.text, &major, &minor), c.ok)
        << c.text;
    if (c.ok) {
      EXPECT_EQ(major, c.major) << c.text;
      EXPECT_EQ(minor, c.minor) << c.text;
    }
  }
}

// An indexed list means the extensions are read one by one rather than from a single string; the
// first name is what enables linear filtering of float textures.
TEST(GlContextTest, CreatesAnEs3ContextWithIndexedExtensions) {
  ResetFakeGl();
  FakeGl().indexed_extensions = {"GL_OES_texture_float_linear", "GL_EXT_a"};
  auto context = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/true);
  ASSERT_TRUE(context.ok()) << context.status();
  EXPECT_EQ((*context)->GetGlVersion(), GlVersion::kGles3);
  // The minor version 2 comes from the fake's default settings, since this test changes only the
  // extension list.
  EXPECT_EQ((*context)->gl_minor_version(), 2);
  EXPECT_TRUE((*context)->HasGlExtension("GL_EXT_a"));
  EXPECT_TRUE((*context)->can_linear_filter_float_textures());
  // The context is current on its runner thread, not on the caller's.
  EXPECT_FALSE((*context)->IsCurrent());
  bool current_inside = false;
  (*context)->Run([&] { current_inside = (*context)->IsCurrent(); });
  EXPECT_TRUE(current_inside);
}

// A maximum version of 2 makes the ES 3 attempt fail, and without integer version queries the
// version is parsed from "OpenGL ES 2.0 fake"; extensions come from the space-separated string.
TEST(GlContextTest, FallsBackToEs2AndParsesTheVersionString) {
  ResetFakeGl();
  FakeGl().max_context_version = 2;
  FakeGl().version_queries_work = false;
  FakeGl().version_string = "OpenGL ES 2.0 fake";
  FakeGl().extensions_string = "OES_texture_float_linear  GL_EXT_b";
  LogCapture capture;
  auto context = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/false);
  ASSERT_TRUE(context.ok()) << context.status();
  EXPECT_EQ((*context)->GetGlVersion(), GlVersion::kGles2);
  EXPECT_THAT(capture.lines(), Contains("Fall back on OpenGL ES 2."));
  // Doubled blanks give an empty name.
  EXPECT_TRUE((*context)->HasGlExtension(""));
  EXPECT_TRUE((*context)->HasGlExtension("GL_EXT_b"));
  // The name without the "GL_" prefix is still enough to turn on linear float filtering.
  EXPECT_TRUE((*context)->can_linear_filter_float_textures());
}

// The fake driver reports 2.1 for the ES 3 context that was requested; the context keeps major 3
// and resets the minor version to 0 instead of taking the driver's numbers.
TEST(GlContextTest, KeepsTheRequestedMajorVersionWhenTheDriverDiffers) {
  ResetFakeGl();
  FakeGl().major_version = 2;
  FakeGl().minor_version = 1;
  FakeGl().extensions_string = "";
  LogCapture capture;
  auto context = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/true);
  ASSERT_TRUE(context.ok()) << context.status();
  EXPECT_EQ((*context)->gl_major_version(), 3);
  EXPECT_EQ((*context)->gl_minor_version(), 0);
  EXPECT_THAT(capture.lines(),
              Contains("Requested a context with major GL version 3 but "
                       "context reports major version 2. Setting to 3.0"));
}

// Job 1 is queued first, so the outer `Run` (job 2) is queued behind it in FIFO order; the inner
// `Run` executes on the runner thread and therefore runs inline as 3, and its Cancelled status is
// passed out through both calls.
TEST(GlContextTest, RunInsideAJobRunsInlineAndJobsKeepTheirOrder) {
  ResetFakeGl();
  auto context = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/true);
  ASSERT_TRUE(context.ok()) << context.status();
  std::vector<int> order;
  (*context)->RunWithoutWaiting([&] { order.push_back(1); });
  absl::Status status = (*context)->Run([&]() -> absl::Status {
    order.push_back(2);
    // Would deadlock if it were queued behind this job.
    return (*context)->Run([&] {
      order.push_back(3);
      return absl::CancelledError("inner");
    });
  });
  EXPECT_EQ(status.code(), absl::StatusCode::kCancelled);
  EXPECT_THAT(order, ElementsAre(1, 2, 3));
}

// The name is read inside `Run` so that it belongs to the runner thread; the 16-character name
// loses its last character to fit the 15-character limit.
TEST(GlContextTest, RunnerThreadNameIsCutToFifteenCharacters) {
  ResetFakeGl();
  auto context = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/true);
  ASSERT_TRUE(context.ok()) << context.status();
  char name[32] = {};
  (*context)->Run(
      [&] { pthread_getname_np(pthread_self(), name, sizeof(name)); });
  EXPECT_STREQ(name, "ostrel_gl_runne");
}

// The errors are left pending inside the function, so they can only appear in the log if `Run`
// checks for GL errors after the function returns. A known code is logged by its name, and an
// unrecognised value is logged as "UNKNOWN ERROR".
TEST(GlContextTest, PendingGlErrorsAreLoggedAfterAFunction) {
  ResetFakeGl();
  auto context = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/true);
  ASSERT_TRUE(context.ok()) << context.status();
  LogCapture capture;
  (*context)->Run([] {
    testing::FakeGl().pending_errors = {GL_INVALID_VALUE, 0x1234};
  });
  EXPECT_THAT(capture.lines(),
              Contains("Found unchecked GL error: GL_INVALID_VALUE"));
  EXPECT_THAT(capture.lines(),
              Contains("Found unchecked GL error: UNKNOWN ERROR"));
  EXPECT_THAT(capture.lines(), Contains("Ignoring unchecked GL error."));
}

// The only reference is moved into a queued job, so the context is destroyed on its own runner
// thread; the notification shows that this destruction returns instead of blocking on the thread
// it is running on.
TEST(GlContextTest, LastReferenceDroppedOnTheRunnerThreadEndsIt) {
  ResetFakeGl();
  auto context = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/true);
  ASSERT_TRUE(context.ok()) << context.status();
  absl::Notification destroyed;
  std::shared_ptr<GlContext> last = std::move(*context);
  GlContext* raw = last.get();
  raw->RunWithoutWaiting([&destroyed, holder = std::move(last)]() mutable {
    holder.reset();
    destroyed.Notify();
  });
  EXPECT_TRUE(destroyed.WaitForNotificationWithTimeout(absl::Seconds(10)));
}

// Neither context has a runner thread, so `Run` switches contexts on the calling thread itself,
// and nothing is current before or after the outer call.
TEST(GlContextTest, ContextsAreCurrentOnOneThreadAtATime) {
  ResetFakeGl();
  auto a = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/false);
  auto b = GlContext::Create(EGL_NO_CONTEXT, /*create_thread=*/false);
  ASSERT_TRUE(a.ok() && b.ok());
  (*a)->Run([&] {
    EXPECT_EQ(GlContext::GetCurrent(), *a);
    (*b)->Run([&] { EXPECT_EQ(GlContext::GetCurrent(), *b); });
    // Leaving b restores a.
    EXPECT_EQ(GlContext::GetCurrent(), *a);
  });
  EXPECT_EQ(GlContext::GetCurrent(), nullptr);
}

}  // namespace
}  // namespace korvel
