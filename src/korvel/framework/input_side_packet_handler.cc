/*
 * Tracks a node's input side packets for one run. PrepareForRun keeps the previous set, fills a
 * new one from the known side packets and records how many are still missing. Each Set from an
 * upstream producer checks the packet and stores it. The Set that fills the last missing slot runs
 * the ready callback. Errors from Set go to the error callback instead of being returned.
 */
#include "korvel/framework/input_side_packet_handler.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "korvel/framework/tool/fill_packet_set.h"
#include "util/task/status_builder.h"
#include "util/task/status_macros.h"

namespace korvel {
namespace {

// Same tags with the same ids, and the same payload objects id by id.
bool SamePackets(const PacketSet& a, const PacketSet& b) {
  // Holders are compared by identity, so equal values held in separate packets count as different.
  if (!a.TagMap()->SameAs(*b.TagMap())) return false;
  for (CollectionItemId id = a.BeginId(); id < a.EndId(); ++id) {
    if (packet_internal::GetHolder(a.Get(id)) !=
        packet_internal::GetHolder(b.Get(id))) {
      return false;
    }
  }
  return true;
}

}  // namespace

absl::Status InputSidePacketHandler::PrepareForRun(
    const PacketTypeSet* input_side_packet_types,
    const std::map<std::string, Packet>& all_side_packets,
    std::function<void()> input_side_packets_ready_callback,
    std::function<void(absl::Status)> error_callback) {
  // The old set is moved out first. If FillPacketSet then fails, the current set is left null.
  prev_input_side_packets_ = std::move(input_side_packets_);
  int missing_count = 0;
  ASSIGN_OR_RETURN(input_side_packets_,
                   tool::FillPacketSet(*input_side_packet_types,
                                       all_side_packets, &missing_count));
  input_side_packet_types_ = input_side_packet_types;
  missing_input_side_packet_count_ = missing_count;
  input_side_packets_ready_callback_ =
      std::move(input_side_packets_ready_callback);
  error_callback_ = std::move(error_callback);
  return absl::OkStatus();
}

bool InputSidePacketHandler::InputSidePacketsChanged() const {
  // The first run, where there is no previous set, always counts as changed.
  return prev_input_side_packets_ == nullptr ||
         input_side_packets_ == nullptr ||
         !SamePackets(*prev_input_side_packets_, *input_side_packets_);
}

void InputSidePacketHandler::Set(CollectionItemId id, const Packet& packet) {
  absl::Status status = SetInternal(id, packet);
  if (!status.ok()) TriggerErrorCallback(status);
}

absl::Status InputSidePacketHandler::SetInternal(CollectionItemId id,
                                                 const Packet& packet) {
  // A Set arriving when nothing is missing is rejected, so the counter never goes below zero.
  RET_CHECK_GT(missing_input_side_packet_count_, 0);
  Packet& slot = input_side_packets_->Get(id);
  if (!slot.IsEmpty()) {
    return absl::AlreadyExistsError(absl::StrCat(
        "Input side packet with id ", id.value(), " was already set."));
  }
  absl::Status status = input_side_packet_types_->Get(id).Validate(packet);
  if (!status.ok()) {
    return util::StatusBuilder(std::move(status), KV_LOC).SetPrepend()
           << "Packet type mismatch on calculator input side packet with id "
           << id.value() << ": ";
  }
  slot = packet;
  // fetch_sub returns the value from before the decrement. With 2 missing, the first Set sees 2
  // and the second sees 1 and runs the callback, so only one thread ever calls it.
  if (missing_input_side_packet_count_.fetch_sub(1) == 1) {
    input_side_packets_ready_callback_();
  }
  return absl::OkStatus();
}

void InputSidePacketHandler::TriggerErrorCallback(
    const absl::Status& status) const {
  // The process aborts if a Set fails before any PrepareForRun has installed an error callback.
  CHECK(error_callback_);
  error_callback_(status);
}

}  // namespace korvel
