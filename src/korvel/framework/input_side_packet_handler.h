#ifndef KORVEL_FRAMEWORK_INPUT_SIDE_PACKET_HANDLER_H_
#define KORVEL_FRAMEWORK_INPUT_SIDE_PACKET_HANDLER_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "korvel/framework/collection_item_id.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/packet_type.h"

namespace korvel {

// A node's input side packets for one run: those known when the run starts,
// and the count of those still to come from other nodes' output side
// packets. Tells the node once all are there. Set may run on several
// producers' threads at once; the missing count is atomic so that exactly
// one of them calls the ready callback.
class InputSidePacketHandler {
 public:
  InputSidePacketHandler() = default;

  // Fills the set from `all_side_packets` for the types in
  // `input_side_packet_types` (not owned; must outlive the run). On failure
  // the set stays empty and the callbacks are not replaced.
  absl::Status PrepareForRun(
      const PacketTypeSet* input_side_packet_types,
      const std::map<std::string, Packet>& all_side_packets,
      std::function<void()> input_side_packets_ready_callback,
      std::function<void(absl::Status)> error_callback);

  // The current set; null before the first successful PrepareForRun.
  const PacketSet& InputSidePackets() const { return *input_side_packets_; }

  // True unless this run's set holds the very packets of the previous run.
  bool InputSidePacketsChanged() const;

  // Stores a packet that an upstream node produced during the run. Errors
  // go to the error callback.
  void Set(CollectionItemId id, const Packet& packet);

  int MissingInputSidePacketCount() const {
    return missing_input_side_packet_count_;
  }

 private:
  absl::Status SetInternal(CollectionItemId id, const Packet& packet);
  void TriggerErrorCallback(const absl::Status& status) const;

  const PacketTypeSet* input_side_packet_types_ = nullptr;
  std::unique_ptr<PacketSet> input_side_packets_;
  std::unique_ptr<PacketSet> prev_input_side_packets_;
  std::atomic<int> missing_input_side_packet_count_{0};
  std::function<void()> input_side_packets_ready_callback_;
  std::function<void(absl::Status)> error_callback_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_INPUT_SIDE_PACKET_HANDLER_H_
