#ifndef KORVEL_GPU_GPU_SHARED_DATA_INTERNAL_H_
#define KORVEL_GPU_GPU_SHARED_DATA_INTERNAL_H_

// The legacy GPU object that a host may pass as the side packet
// "gpu_shared": it holds the GPU resources it was made from and their
// shared GL context.

#include <memory>
#include <utility>

#include "korvel/gpu/gl_context.h"
#include "korvel/gpu/gpu_service.h"

namespace korvel {

struct GpuSharedData {
  explicit GpuSharedData(std::shared_ptr<GpuResources> gpu_resources)
      : gl_context(gpu_resources->gl_context(nullptr)),
        gpu_resources(std::move(gpu_resources)) {}

  std::shared_ptr<GlContext> gl_context;
  std::shared_ptr<GpuResources> gpu_resources;
};

}  // namespace korvel

#endif  // KORVEL_GPU_GPU_SHARED_DATA_INTERNAL_H_
