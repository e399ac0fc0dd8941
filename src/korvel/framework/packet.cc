/*
 * Implements the out-of-line parts of Packet and its type-erased holder: type names, the type
 * check behind Get, the only-reference test behind the mutable accessors, and protobuf access. It
 * also registers Packet, Timestamp and a few Packet containers under the given type names. Checks
 * report problems as statuses, while a failed Get or protobuf access on a wrong payload ends the
 * process.
 */
#include "korvel/framework/packet.h"

#include <atomic>
#include <map>

#include "absl/strings/str_cat.h"

namespace korvel {
namespace packet_internal {

HolderBase::~HolderBase() = default;

std::string HolderBase::DebugTypeName() const {
  // Falls back to the demangled run-time name when the type was not registered.
  return OstrelTypeStringOrDemangled(GetTypeId());
}

std::string HolderBase::RegisteredTypeName() const {
  const std::string* name = OstrelTypeStringFromTypeId(GetTypeId());
  // An unregistered type gives an empty string, not an error.
  return name == nullptr ? std::string() : *name;
}

absl::Status HolderBase::NotAMessageVectorError() const {
  return absl::InvalidArgumentError(absl::StrCat(
      "The Packet stores \"", DebugTypeName(), "\"",
      "which is not convertible to vector<proto_ns::MessageLite*>."));
}

Packet Create(HolderBase* holder) {
  // The new shared_ptr takes ownership, so `holder` must be a fresh heap object that nothing else
  // owns.
  return Create(std::shared_ptr<HolderBase>(holder));
}

const HolderBase* GetHolder(const Packet& packet) {
  return packet.holder_.get();
}

}  // namespace packet_internal

absl::Status Packet::ValidateAsType(TypeId type_id) const {
  // An empty packet gives INTERNAL and a wrong type gives INVALID_ARGUMENT, so callers can tell
  // the two apart.
  if (ABSL_PREDICT_FALSE(IsEmpty())) {
    return absl::InternalError(absl::StrCat(
        "Expected a Packet of type: ", OstrelTypeStringOrDemangled(type_id),
        ", but received an empty Packet."));
  }
  if (ABSL_PREDICT_FALSE(holder_->GetTypeId() != type_id)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The Packet stores \"", holder_->DebugTypeName(), "\", but \"",
        OstrelTypeStringOrDemangled(type_id), "\" was requested."));
  }
  return absl::OkStatus();
}

void Packet::GetFailed(TypeId type_id) const {
  // Builds the reason through ValidateAsType, so the fatal message matches the status callers
  // would see.
  LOG(FATAL) << "Packet::Get() failed: " << ValidateAsType(type_id).message();
  // Ends the process even if the fatal log returns, which keeps the [[noreturn]] declaration true.
  abort();
}

bool Packet::HoldsOnlyReference() const {
  // Another packet sharing the holder, or an owner outside the packet, means a change could be
  // seen elsewhere, so the answer is false.
  if (holder_.use_count() != 1 || holder_->HasForeignOwner()) return false;
  // The count was read relaxed: this orders the reads of packets released
  // on other threads before the caller's changes.
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

TypeId Packet::GetTypeId() const {
  CHECK(holder_);
  return holder_->GetTypeId();
}

std::string Packet::DebugTypeName() const {
  // An empty packet has no holder to ask, hence the fixed "{empty}".
  return IsEmpty() ? "{empty}" : holder_->DebugTypeName();
}

std::string Packet::RegisteredTypeName() const {
  return IsEmpty() ? std::string() : holder_->RegisteredTypeName();
}

std::string Packet::DebugString() const {
  std::string result = absl::StrCat("ostrel::Packet with timestamp: ",
                                    timestamp_.DebugString());
  if (IsEmpty()) {
    absl::StrAppend(&result, " and no data");
  } else {
    absl::StrAppend(&result, " and type: ", holder_->DebugTypeName());
  }
  return result;
}

const google::protobuf::MessageLite& Packet::GetProtoMessageLite() const {
  // An empty packet and a non-message payload are both fatal here, unlike
  // GetVectorOfProtoMessageLitePtrs, which returns an error.
  CHECK(holder_ != nullptr) << "The packet is empty.";
  const google::protobuf::MessageLite* message = holder_->GetProtoMessageLite();
  CHECK(message != nullptr) << "The Packet stores \"" << holder_->DebugTypeName()
                            << "\", which is not convertible to "
                               "proto_ns::MessageLite.";
  return *message;
}

absl::StatusOr<std::vector<const google::protobuf::MessageLite*>>
Packet::GetVectorOfProtoMessageLitePtrs() const {
  if (IsEmpty()) {
    return absl::InternalError("Packet is empty.");
  }
  // The holder returns pointers to the elements inside the payload, or INVALID_ARGUMENT when the
  // payload is not a message vector.
  return holder_->GetVectorOfProtoMessageLite();
}

std::ostream& operator<<(std::ostream& os, const Packet& packet) {
  return os << packet.DebugString();
}

using PacketVector = std::vector<Packet>;
using PacketPair = std::pair<Packet, Packet>;
using PacketMap = std::map<std::string, Packet>;

// Gives these types the names that RegisteredTypeName and DebugTypeName look up by type identity.
KORVEL_REGISTER_TYPE(::korvel::Packet, "::ostrel::Packet", nullptr, nullptr);
KORVEL_REGISTER_TYPE(PacketVector, "::std::vector<::ostrel::Packet>", nullptr,
                     nullptr);
KORVEL_REGISTER_TYPE(::korvel::Timestamp, "::ostrel::Timestamp", nullptr,
                     nullptr);
KORVEL_REGISTER_TYPE(PacketPair,
                     "::std::pair<::ostrel::Packet,::ostrel::Packet>", nullptr,
                     nullptr);
KORVEL_REGISTER_TYPE(PacketMap, "::std::map<std::string,::ostrel::Packet>",
                     nullptr, nullptr);

}  // namespace korvel
