// Graph services, and the GPU hooks of the calculator graph: the GPU service
// prepares the nodes that request it and lends the graph its executors; the
// older "gpu_shared" side packet is accepted and offered in both directions.

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/gpu/gpu_service.h"
#include "korvel/gpu/gpu_shared_data_internal.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

constexpr char kLegacyGpuSidePacketName[] = "gpu_shared";
constexpr char kLegacyGpuSidePacketTag[] = "GPU_SHARED";

}  // namespace

absl::Status CalculatorGraph::PrepareServices() {
  for (const std::unique_ptr<CalculatorNode>& node : nodes_) {
    for (const auto& [key, request] : node->Contract().ServiceRequests()) {
      if (!service_manager_.GetServicePacket(request.Service()).IsEmpty()) {
        continue;
      }
      absl::StatusOr<Packet> packet = request.Service().CreateDefaultObject();
      if (packet.ok()) {
        RETURN_IF_ERROR(
            service_manager_.SetServicePacket(request.Service(), *packet));
      } else if (!request.IsOptional()) {
        return absl::InternalError(absl::StrCat(
            "Service \"", key, "\", required by node ", node->DebugName(),
            ", was not provided and cannot be created: ",
            packet.status().message()));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status CalculatorGraph::MaybeSetUpGpuServiceFromLegacySidePacket(
    Packet legacy_sp) {
  if (legacy_sp.IsEmpty()) return absl::OkStatus();
  if (service_manager_.GetServiceObject(kGpuService) != nullptr) {
    LOG(WARNING) << "::ostrel::GpuSharedData provided as a side packet while "
                    "the graph already had one; ignoring side packet";
    return absl::OkStatus();
  }
  // A payload of another type is refused instead of ending the process.
  RETURN_IF_ERROR(legacy_sp.ValidateAsType<GpuSharedData*>()).SetPrepend()
      << "Side packet \"" << kLegacyGpuSidePacketName << "\": ";
  return service_manager_.SetServiceObject(
      kGpuService, legacy_sp.Get<GpuSharedData*>()->gpu_resources);
}

absl::Status CalculatorGraph::PrepareGpu() {
  std::shared_ptr<GpuResources> gpu_resources =
      service_manager_.GetServiceObject(kGpuService);
  if (gpu_resources == nullptr) return absl::OkStatus();
  for (const std::unique_ptr<CalculatorNode>& node : nodes_) {
    if (node->Contract().ServiceRequests().contains(kGpuService.key)) {
      RETURN_IF_ERROR(gpu_resources->PrepareGpuNode(node.get()));
    }
  }
  for (const auto& [name, executor] : gpu_resources->GetGpuExecutors()) {
    RETURN_IF_ERROR(SetExecutorInternal(name, executor));
  }
  return absl::OkStatus();
}

std::map<std::string, Packet> CalculatorGraph::MaybeCreateLegacyGpuSidePacket(
    Packet legacy_sp) {
  std::shared_ptr<GpuResources> gpu_resources =
      service_manager_.GetServiceObject(kGpuService);
  if (gpu_resources == nullptr) return {};
  if (!legacy_sp.IsEmpty() && legacy_sp.ValidateAsType<GpuSharedData*>().ok() &&
      legacy_sp.Get<GpuSharedData*>()->gpu_resources == gpu_resources) {
    return {};
  }
  legacy_gpu_shared_ = std::make_unique<GpuSharedData>(gpu_resources);
  return {{kLegacyGpuSidePacketName,
           MakePacket<GpuSharedData*>(legacy_gpu_shared_.get())}};
}

void CalculatorGraph::MaybeFixupLegacyGpuNodeContract(CalculatorNode& node) {
  if (!node.Contract().InputSidePackets().TagMap()->HasTag(
          kLegacyGpuSidePacketTag)) {
    return;
  }
  // The graph owns the validated configuration and nothing reads it
  // concurrently while the graph is being initialised.
  const_cast<CalculatorContract&>(node.Contract()).UseService(kGpuService);
}

}  // namespace korvel
