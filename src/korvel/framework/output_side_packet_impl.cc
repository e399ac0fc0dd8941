/*
 * Holds one set-once output side packet per run: Initialize records the name and type,
 * PrepareForRun installs the run's error callback and re-arms Set, and Set validates the packet,
 * stores it and passes it on to each registered mirror. Failures never reach the caller; they go
 * through the error callback, so PrepareForRun has to come before any Set that can fail.
 */
#include "korvel/framework/output_side_packet_impl.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "korvel/framework/timestamp.h"
#include "util/task/status_builder.h"

namespace korvel {

absl::Status OutputSidePacketImpl::Initialize(const std::string& name,
                                              const PacketType* packet_type) {
  name_ = name;
  packet_type_ = packet_type;
  return absl::OkStatus();
}

void OutputSidePacketImpl::PrepareForRun(
    std::function<void(absl::Status)> error_callback) {
  error_callback_ = std::move(error_callback);
  // Only the flag is cleared. packet_ is kept, so GetPacket returns the last run's value until a
  // new Set succeeds.
  initialized_ = false;
}

void OutputSidePacketImpl::Set(const Packet& packet) {
  absl::Status status = SetInternal(packet);
  if (!status.ok()) TriggerErrorCallback(status);
}

void OutputSidePacketImpl::AddMirror(
    InputSidePacketHandler* input_side_packet_handler, CollectionItemId id) {
  CHECK(input_side_packet_handler);
  mirrors_.push_back({input_side_packet_handler, id});
}

// The checks run in this order, and the first failure returns at once, leaving packet_, the flag
// and the mirrors untouched.
absl::Status OutputSidePacketImpl::SetInternal(const Packet& packet) {
  if (initialized_) {
    return absl::AlreadyExistsError(
        absl::StrCat("Output side packet \"", name_, "\" was already set."));
  }
  if (packet.IsEmpty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Empty packet set on output side packet \"", name_, "\"."));
  }
  // A side packet must carry no timestamp at all, so a packet stamped with any value is refused,
  // including a special one such as PreStream.
  if (packet.Timestamp() != Timestamp::Unset()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Output side packet \"", name_, "\" has a timestamp ",
                     packet.Timestamp().DebugString(), "."));
  }
  absl::Status status = packet_type_->Validate(packet);
  if (!status.ok()) {
    return util::StatusBuilder(std::move(status), KV_LOC).SetPrepend()
           << "Packet type mismatch on calculator output side packet \""
           << name_ << "\": ";
  }
  // The packet is committed and the flag raised before the mirrors are fed, in AddMirror order.
  packet_ = packet;
  initialized_ = true;
  for (const Mirror& mirror : mirrors_) {
    mirror.input_side_packet_handler->Set(mirror.id, packet_);
  }
  return absl::OkStatus();
}

void OutputSidePacketImpl::TriggerErrorCallback(
    const absl::Status& status) const {
  // A failing Set with no callback installed by PrepareForRun stops the process here.
  CHECK(error_callback_);
  error_callback_(status);
}

}  // namespace korvel
