#ifndef KORVEL_FRAMEWORK_OUTPUT_SIDE_PACKET_IMPL_H_
#define KORVEL_FRAMEWORK_OUTPUT_SIDE_PACKET_IMPL_H_

#include <functional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "korvel/framework/collection_item_id.h"
#include "korvel/framework/input_side_packet_handler.h"
#include "korvel/framework/output_side_packet.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_type.h"

namespace korvel {

// One output side packet of the graph. A node sets it once per run through
// its context; the value goes at once to every consumer's input side packet
// handler (its mirrors) and stays held into the next run. Errors of Set go to
// the run's error callback, never to the caller. Takes no lock: Set runs on
// the thread of the node that sets it.
class OutputSidePacketImpl : public OutputSidePacket {
 public:
  OutputSidePacketImpl() = default;

  // Once per graph; `packet_type` is not owned. Always OK.
  absl::Status Initialize(const std::string& name,
                          const PacketType* packet_type);

  // Before every run: stores the callback and accepts one Set again.
  void PrepareForRun(std::function<void(absl::Status)> error_callback);

  // Checks (first Set of the run, non-empty, no timestamp, type) and hands
  // the packet to every mirror in order.
  void Set(const Packet& packet) override;

  // Registers a consumer; `input_side_packet_handler` must not be null.
  void AddMirror(InputSidePacketHandler* input_side_packet_handler,
                 CollectionItemId id);

  // The packet last set, possibly in an earlier run.
  Packet GetPacket() const { return packet_; }

 private:
  struct Mirror {
    InputSidePacketHandler* input_side_packet_handler;
    CollectionItemId id;
  };

  absl::Status SetInternal(const Packet& packet);
  void TriggerErrorCallback(const absl::Status& status) const;

  std::string name_;
  const PacketType* packet_type_ = nullptr;
  std::function<void(absl::Status)> error_callback_;
  Packet packet_;
  bool initialized_ = false;
  std::vector<Mirror> mirrors_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_OUTPUT_SIDE_PACKET_IMPL_H_
