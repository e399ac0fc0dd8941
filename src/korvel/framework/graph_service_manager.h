#ifndef KORVEL_FRAMEWORK_GRAPH_SERVICE_MANAGER_H_
#define KORVEL_FRAMEWORK_GRAPH_SERVICE_MANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "korvel/framework/graph_service.h"
#include "korvel/framework/packet.h"

namespace korvel {

// The service packets of a graph, keyed by service key. Written while the
// graph is being prepared and only read afterwards; not locked.
class GraphServiceManager {
 public:
  using ServiceMap = std::map<std::string, Packet>;

  // Stores or replaces the packet of `service`. Always OK.
  absl::Status SetServicePacket(const GraphServiceBase& service, Packet packet);
  // The stored packet, or an empty packet when the service has none.
  Packet GetServicePacket(const GraphServiceBase& service) const;

  template <typename T>
  absl::Status SetServiceObject(const GraphService<T>& service,
                                std::shared_ptr<T> object) {
    return SetServicePacket(service,
                            MakePacket<std::shared_ptr<T>>(std::move(object)));
  }

  // The object of `service`, or null when no packet is stored.
  template <typename T>
  std::shared_ptr<T> GetServiceObject(const GraphService<T>& service) const {
    Packet packet = GetServicePacket(service);
    if (packet.IsEmpty()) return nullptr;
    return packet.Get<std::shared_ptr<T>>();
  }

  const ServiceMap& ServicePackets() const { return service_packets_; }

 private:
  ServiceMap service_packets_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_GRAPH_SERVICE_MANAGER_H_
