/*
 * Tests the sync points against the fake GL's counters. A multi sync point keeps only the newest
 * entry per context. It is ready only when every entry is ready. A GL fence is consumed by its
 * first CPU wait, and when released it is deleted on its own context.
 */
#include "korvel/gpu/gl_sync_point.h"

#include <memory>

#include "gtest/gtest.h"
#include "korvel/gpu/gl_context.h"
#include "korvel/gpu/testing/fake_gl.h"

namespace korvel {
namespace {

using testing::FakeGl;
using testing::ResetFakeGl;

// A sync point that is ready once `ready` is set.
class ManualSyncPoint : public GlSyncPoint {
 public:
  // Counts `Wait` and `WaitOnGpu` calls instead of touching GL, so a test can see which entries a
  // multi sync point still holds.
  explicit ManualSyncPoint(std::shared_ptr<GlContext> context)
      : GlSyncPoint(std::move(context)) {}
  void Wait() override { ++waits; }
  void WaitOnGpu() override { ++gpu_waits; }
  bool IsReady() override { return ready; }
  bool ready = false;
  int waits = 0;
  int gpu_waits = 0;
};

class GlSyncPointTest : public ::testing::Test {
 protected:
  // Clears the fake GL counters so that each test's expected counts start from zero, then makes
  // two separate contexts.
  void SetUp() override {
    ResetFakeGl();
    auto a = GlContext::Create(EGL_NO_CONTEXT, true);
    auto b = GlContext::Create(EGL_NO_CONTEXT, true);
    ASSERT_TRUE(a.ok() && b.ok());
    context_a_ = *a;
    context_b_ = *b;
  }
  std::shared_ptr<GlContext> context_a_;
  std::shared_ptr<GlContext> context_b_;
};

TEST_F(GlSyncPointTest, SetKeepsTheNewestPointPerContext) {
  GlMultiSyncPoint set;
  auto older = std::make_shared<ManualSyncPoint>(context_a_);
  auto other = std::make_shared<ManualSyncPoint>(context_b_);
  auto newer = std::make_shared<ManualSyncPoint>(context_a_);
  set.Add(older);
  set.Add(other);
  // `newer` shares a context with `older`, so it takes that context's slot and `older` is never
  // waited on.
  set.Add(newer);
  set.WaitOnGpu();
  EXPECT_EQ(older->gpu_waits, 0);
  EXPECT_EQ(newer->gpu_waits, 1);
  EXPECT_EQ(other->gpu_waits, 1);
  // WaitOnGpu keeps the entries, Wait empties the set.
  set.Wait();
  EXPECT_EQ(newer->waits, 1);
  // The first `Wait` emptied the set, so this call reaches no entry and `waits` stays at 1.
  set.Wait();
  EXPECT_EQ(newer->waits, 1);
}

TEST_F(GlSyncPointTest, SetDropsReadyEntries) {
  GlMultiSyncPoint set;
  // An empty set counts as ready.
  EXPECT_TRUE(set.IsReady());
  auto a = std::make_shared<ManualSyncPoint>(context_a_);
  auto b = std::make_shared<ManualSyncPoint>(context_b_);
  set.Add(a);
  set.Add(b);
  a->ready = true;
  // `b` is still pending, so the set is not ready although `a` is.
  EXPECT_FALSE(set.IsReady());
  b->ready = true;
  EXPECT_TRUE(set.IsReady());
}

TEST_F(GlSyncPointTest, FenceIsConsumedByACpuWait) {
  std::shared_ptr<GlSyncPoint> fence = context_a_->CreateSyncToken();
  EXPECT_EQ(FakeGl().fences_made, 1);
  fence->WaitOnGpu();
  EXPECT_EQ(FakeGl().gpu_waits, 1);
  fence->Wait();
  EXPECT_EQ(FakeGl().client_waits, 1);
  // Consumed: ready without asking GL again.
  EXPECT_TRUE(fence->IsReady());
  EXPECT_EQ(FakeGl().client_waits, 1);
  EXPECT_EQ(FakeGl().fences_deleted, 1);
}

TEST_F(GlSyncPointTest, PendingFenceIsDeletedOnItsContext) {
  // Releasing the last reference to an unwaited fence queues its deletion on `context_a_` rather
  // than deleting it on the test thread.
  context_a_->CreateSyncToken().reset();
  // The deletion was queued; a waiting run behind it sees it done.
  context_a_->Run([] {});
  EXPECT_EQ(FakeGl().fences_deleted, 1);
}

}  // namespace
}  // namespace korvel
