#ifndef KORVEL_FRAMEWORK_STATUS_HANDLER_H_
#define KORVEL_FRAMEWORK_STATUS_HANDLER_H_

#include <memory>

#include "absl/status/status.h"
#include "korvel/framework/ostrel_options.pb.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/registration.h"

namespace korvel {

// A status handler is told the status of a graph's preparation and of its
// run. It keeps no state: a handler type is a class with three static
// functions,
//
//   static absl::Status FillExpectations(
//       const ostrel::OstrelOptions& extendable_options,
//       PacketTypeSet* input_side_packets);
//   static absl::Status HandlePreRunStatus(
//       const ostrel::OstrelOptions& extendable_options,
//       const PacketSet& input_side_packets, const absl::Status& pre_run_status);
//   static absl::Status HandleStatus(
//       const ostrel::OstrelOptions& extendable_options,
//       const PacketSet& input_side_packets, const absl::Status& run_status);
//
// registered by name with REGISTER_STATUS_HANDLER. The framework reaches them
// through an access object made by name for each use.

namespace internal {

// Access to the static functions of one status-handler type.
class StaticAccessToStatusHandler {
 public:
  virtual ~StaticAccessToStatusHandler() {}
  // Declares the type of each input side packet.
  virtual absl::Status FillExpectations(
      const ostrel::OstrelOptions& extendable_options,
      PacketTypeSet* input_side_packets) = 0;
  // Called before a run with the status of its preparation.
  virtual absl::Status HandlePreRunStatus(
      const ostrel::OstrelOptions& extendable_options,
      const PacketSet& input_side_packets,
      const absl::Status& pre_run_status) = 0;
  // Called after a run with its final status.
  virtual absl::Status HandleStatus(
      const ostrel::OstrelOptions& extendable_options,
      const PacketSet& input_side_packets, const absl::Status& run_status) = 0;
};

// Forwards to the static functions of status-handler class T.
template <typename T>
class StaticAccessToStatusHandlerTyped : public StaticAccessToStatusHandler {
 public:
  absl::Status FillExpectations(const ostrel::OstrelOptions& extendable_options,
                                PacketTypeSet* input_side_packets) final {
    return T::FillExpectations(extendable_options, input_side_packets);
  }
  absl::Status HandlePreRunStatus(const ostrel::OstrelOptions& extendable_options,
                                  const PacketSet& input_side_packets,
                                  const absl::Status& pre_run_status) final {
    return T::HandlePreRunStatus(extendable_options, input_side_packets,
                                 pre_run_status);
  }
  absl::Status HandleStatus(const ostrel::OstrelOptions& extendable_options,
                            const PacketSet& input_side_packets,
                            const absl::Status& run_status) final {
    return T::HandleStatus(extendable_options, input_side_packets, run_status);
  }
};

// Every lookup makes a new access object, owned by the caller.
using StaticAccessToStatusHandlerRegistry =
    GlobalFactoryRegistry<std::unique_ptr<StaticAccessToStatusHandler>>;

}  // namespace internal
}  // namespace korvel

// Registers status-handler class `name` under its qualified name.
#define REGISTER_STATUS_HANDLER(name)                                          \
  KORVEL_REGISTER_FACTORY_FUNCTION_QUALIFIED(                                  \
      ::korvel::internal::StaticAccessToStatusHandlerRegistry,                 \
      status_handler_registration, name,                                       \
      []() -> std::unique_ptr<::korvel::internal::StaticAccessToStatusHandler> { \
        return std::make_unique<                                               \
            ::korvel::internal::StaticAccessToStatusHandlerTyped<name>>();     \
      })

#endif  // KORVEL_FRAMEWORK_STATUS_HANDLER_H_
