/*
 * Stores service packets by service key and looks them up, returning an empty packet for keys that
 * were never set.
 */
#include "korvel/framework/graph_service_manager.h"

namespace korvel {

absl::Status GraphServiceManager::SetServicePacket(
    const GraphServiceBase& service, Packet packet) {
  // Keys are compared as strings, so two services with equal key text share one entry.
  service_packets_[service.key] = std::move(packet);
  return absl::OkStatus();
}

Packet GraphServiceManager::GetServicePacket(
    const GraphServiceBase& service) const {
  auto it = service_packets_.find(service.key);
  if (it == service_packets_.end()) return Packet();
  return it->second;
}

}  // namespace korvel
