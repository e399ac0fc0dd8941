#ifndef KORVEL_FRAMEWORK_GRAPH_SERVICE_H_
#define KORVEL_FRAMEWORK_GRAPH_SERVICE_H_

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "korvel/framework/packet.h"

namespace korvel {

// A shared object that a graph provides to every node that asks for it in its
// contract, identified by its key. Services are process-wide constants.
class GraphServiceBase {
 public:
  constexpr explicit GraphServiceBase(const char* key) : key(key) {}
  virtual ~GraphServiceBase() = default;

  // The packet of the object to use when the host provided none. Fails when
  // the service cannot be created by default.
  virtual absl::StatusOr<Packet> CreateDefaultObject() const = 0;

  const char* key;
};

// A service whose packet holds a std::shared_ptr<T>. `create`, when given,
// makes the default object.
template <typename T>
class GraphService : public GraphServiceBase {
 public:
  using type = T;
  using Creator = absl::StatusOr<std::shared_ptr<T>> (*)();

  constexpr explicit GraphService(const char* key, Creator create = nullptr)
      : GraphServiceBase(key), create_(create) {}

  absl::StatusOr<Packet> CreateDefaultObject() const override {
    if (create_ == nullptr) {
      return absl::UnimplementedError(
          absl::StrCat("Service \"", key, "\" has no default object."));
    }
    absl::StatusOr<std::shared_ptr<T>> object = create_();
    if (!object.ok()) return object.status();
    return MakePacket<std::shared_ptr<T>>(*std::move(object));
  }

 private:
  Creator create_;
};

// What a node's contract asks of one service.
class GraphServiceRequest {
 public:
  explicit GraphServiceRequest(const GraphServiceBase& service)
      : service_(&service) {}

  // Marks the request optional: the run starts even when the service is
  // missing and cannot be created.
  GraphServiceRequest& Optional() {
    optional_ = true;
    return *this;
  }
  bool IsOptional() const { return optional_; }
  const GraphServiceBase& Service() const { return *service_; }

 private:
  const GraphServiceBase* service_;
  bool optional_ = false;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_GRAPH_SERVICE_H_
