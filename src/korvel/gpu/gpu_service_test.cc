/*
 * Checks three things: the service's default object is resources with a live shared context and
 * only the "__gpu" executor; the legacy GpuSharedData points at those same objects; and that
 * executor runs tasks with the context current.
 */
#include "korvel/gpu/gpu_service.h"

#include <memory>

#include "gtest/gtest.h"
#include "korvel/gpu/gpu_shared_data_internal.h"
#include "korvel/gpu/testing/fake_gl.h"

namespace korvel {
namespace {

TEST(GpuServiceTest, DefaultObjectHoldsResourcesWithTheSharedContext) {
  testing::ResetFakeGl();
  absl::StatusOr<Packet> packet = kGpuService.CreateDefaultObject();
  ASSERT_TRUE(packet.ok()) << packet.status();
  auto resources = packet->Get<std::shared_ptr<GpuResources>>();
  ASSERT_NE(resources, nullptr);
  const std::shared_ptr<GlContext>& shared = resources->gl_context(nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->HasContext());
  // No node has been prepared, so no per-key executors exist yet.
  EXPECT_EQ(resources->GetGpuExecutors().size(), 1u);
  EXPECT_TRUE(resources->GetGpuExecutors().contains("__gpu"));

  GpuSharedData legacy(resources);
  EXPECT_EQ(legacy.gl_context, shared);
  EXPECT_EQ(legacy.gpu_resources, resources);
}

TEST(GpuServiceTest, ExecutorRunsTasksOnTheContextThread) {
  testing::ResetFakeGl();
  auto resources = GpuResources::Create();
  ASSERT_TRUE(resources.ok()) << resources.status();
  const std::shared_ptr<GlContext>& context = (*resources)->gl_context(nullptr);
  bool current = false;
  (*resources)->GetGpuExecutors().at("__gpu")->Schedule(
      [&] { current = context->IsCurrent(); });
  // Serves as a barrier: the check below needs the scheduled task to have finished when this
  // returns.
  context->Run([] {});  // runs after the scheduled task
  EXPECT_TRUE(current);
}

}  // namespace
}  // namespace korvel
