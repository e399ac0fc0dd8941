// Graph services, and the GPU hooks of the calculator graph. This build has
// no GPU support: the hooks are the single place where it would plug in, and
// until then every request for the GPU fails with a clear error while graphs
// without GPU nodes are unaffected.

#include "absl/strings/str_cat.h"
#include "korvel/framework/calculator_graph.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

constexpr char kGpuServiceKey[] = "kGpuService";
constexpr char kLegacyGpuSidePacketTag[] = "GPU_SHARED";
constexpr char kNoGpuSupport[] = "GPU support is not available in this build.";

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
  if (!legacy_gpu_nodes_.empty()) {
    return absl::InternalError(absl::StrCat(
        "Service \"", kGpuServiceKey, "\", required by node ",
        nodes_[legacy_gpu_nodes_.front()]->DebugName(),
        ", was not provided and cannot be created: ", kNoGpuSupport));
  }
  return absl::OkStatus();
}

absl::Status CalculatorGraph::MaybeSetUpGpuServiceFromLegacySidePacket(
    Packet legacy_sp) {
  if (legacy_sp.IsEmpty()) return absl::OkStatus();
  return absl::UnimplementedError(
      absl::StrCat("The \"gpu_shared\" side packet needs GPU support. ",
                   kNoGpuSupport));
}

absl::Status CalculatorGraph::PrepareGpu() { return absl::OkStatus(); }

std::map<std::string, Packet> CalculatorGraph::MaybeCreateLegacyGpuSidePacket(
    Packet legacy_sp) {
  return {};
}

void CalculatorGraph::MaybeFixupLegacyGpuNodeContract(int node_index) {
  if (nodes_[node_index]->Contract().InputSidePackets().TagMap()->HasTag(
          kLegacyGpuSidePacketTag)) {
    legacy_gpu_nodes_.push_back(node_index);
  }
}

}  // namespace korvel
