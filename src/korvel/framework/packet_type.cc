/*
 * Implements PacketType as a variant that holds nothing, one exact TypeId, a span of allowed
 * TypeIds, a same-as link to another entry, or a pointer to a special type, of which "any" is the
 * only one defined here. Validation, comparison and naming all first follow same-as links to the
 * end of the chain, so a linked entry always reflects its target's current declaration. The error
 * handler lazily keeps one fallback entry per missed "tag:index" lookup and turns the non-optional
 * ones into messages exactly once. The two free validators collect every fault into one status
 * instead of stopping at the first.
 */
#include "korvel/framework/packet_type.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "korvel/framework/tool/status_util.h"
#include "util/task/status_builder.h"

namespace korvel {

// IsAny recognizes this entry by its accept function rather than by its address.
const PacketType::SpecialType PacketType::kAny = {"[Any Type]",
                                                  &PacketType::AcceptAny};

// Accepts every spec, including an undeclared one, which is why IsConsistentWith reports "any" as
// consistent even with an undefined entry.
absl::Status PacketType::AcceptAny(const TypeSpec& type) {
  return absl::OkStatus();
}

PacketType& PacketType::SetAny() {
  type_spec_ = &kAny;
  return *this;
}

// The link stores the already-resolved end of `other`'s chain, so b->a then c->b leaves c pointing
// straight at a. `other` is dereferenced and must not be null.
PacketType& PacketType::SetSameAs(const PacketType* other) {
  const PacketType* end = other->GetSameAs();
  // For example, with b->a and c->b, calling a.SetSameAs(&c) resolves to a itself, so a becomes
  // "any" instead of forming a loop.
  if (end == this) {
    SetAny();
  } else {
    type_spec_ = SameAs{end};
  }
  return *this;
}

bool PacketType::IsInitialized() const {
  // A same-as link counts as initialized even when its target is undeclared; Validate is what
  // rejects that case.
  return !std::holds_alternative<std::monostate>(type_spec_);
}

bool PacketType::IsAny() const {
  const SpecialType* const* special = std::get_if<const SpecialType*>(&type_spec_);
  return special != nullptr && (*special)->accept_fn == &AcceptAny;
}

bool PacketType::IsOneOf() const {
  return std::holds_alternative<MultiType>(type_spec_);
}

bool PacketType::IsExactType() const {
  return std::holds_alternative<TypeId>(type_spec_);
}

const PacketType* PacketType::GetSameAs() const {
  const PacketType* entry = this;
  // The walk stops at a link whose target is null and returns that link entry, so callers must
  // still check for a SameAs result.
  while (const SameAs* same_as = std::get_if<SameAs>(&entry->type_spec_)) {
    if (same_as->other == nullptr) break;
    entry = same_as->other;
  }
  return entry;
}

std::string PacketType::TypeNameForOneOf(absl::Span<const TypeId> types) {
  return absl::StrCat(
      "OneOf<",
      absl::StrJoin(types, ", ",
                    [](std::string* out, TypeId type) {
                      // Uses the registered name when one exists, e.g. "::test::Named", and
                      // otherwise the demangled C++ name.
                      absl::StrAppend(out, OstrelTypeStringOrDemangled(type));
                    }),
      ">");
}

std::string PacketType::TypeNameOf(const TypeSpec& spec) {
  if (const TypeId* type = std::get_if<TypeId>(&spec)) {
    return OstrelTypeStringOrDemangled(*type);
  }
  if (const MultiType* multi = std::get_if<MultiType>(&spec)) {
    return TypeNameForOneOf(multi->types);
  }
  if (const SameAs* same_as = std::get_if<SameAs>(&spec)) {
    // The text shows the chain's end, not the direct target, so it nests: a link to an "any" entry
    // prints "[Same Type As [Any Type]]".
    const std::string target =
        same_as->other == nullptr
            ? std::string("[Undefined Type]")
            : same_as->other->GetSameAs()->DebugTypeName();
    return absl::StrCat("[Same Type As ", target, "]");
  }
  if (const SpecialType* const* special = std::get_if<const SpecialType*>(&spec)) {
    return (*special)->name;
  }
  // Reached only for std::monostate, i.e. an entry that was never declared.
  return "[Undefined Type]";
}

std::string PacketType::DebugTypeName() const { return TypeNameOf(type_spec_); }

absl::Span<const TypeId> PacketType::TypesOf(const TypeSpec& spec) {
  if (const TypeId* type = std::get_if<TypeId>(&spec)) {
    // The one-element span points into `spec` itself, so it stays valid only while that variant is
    // alive and unchanged.
    return absl::Span<const TypeId>(type, 1);
  }
  if (const MultiType* multi = std::get_if<MultiType>(&spec)) {
    return multi->types;
  }
  return {};
}

absl::Status PacketType::Validate(const Packet& packet) const {
  const PacketType* resolved = GetSameAs();
  const TypeSpec& spec = resolved->type_spec_;
  // The end of a chain can still be a SameAs when the chain ends in a null target; both cases
  // count as undeclared.
  if (std::holds_alternative<std::monostate>(spec) ||
      std::holds_alternative<SameAs>(spec)) {
    return absl::InvalidArgumentError(
        "Uninitialized PacketType was used for validation.");
  }
  if (const TypeId* type = std::get_if<TypeId>(&spec)) {
    // An exact type hands empty packets to the packet's own check, which is why an empty packet
    // gives INTERNAL here but INVALID_ARGUMENT for one-of and "any".
    return packet.ValidateAsType(*type);
  }
  if (packet.IsEmpty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Empty packets are not allowed for type: ",
                     resolved->DebugTypeName()));
  }
  if (const SpecialType* const* special = std::get_if<const SpecialType*>(&spec)) {
    return (*special)->accept_fn(packet.GetTypeId());
  }
  // std::get cannot throw here, because every other alternative has already returned.
  const absl::Span<const TypeId> types = std::get<MultiType>(spec).types;
  for (TypeId type : types) {
    if (type == packet.GetTypeId()) return absl::OkStatus();
  }
  return absl::InvalidArgumentError(absl::StrCat(
      "The Packet stores \"", packet.DebugTypeName(), "\", but one of ",
      absl::StrJoin(types, ", ",
                    [](std::string* out, TypeId type) {
                      absl::StrAppend(out, "\"",
                                      OstrelTypeStringOrDemangled(type), "\"");
                    }),
      " was requested."));
}

bool PacketType::IsConsistentWith(const PacketType& other) const {
  const TypeSpec& mine = GetSameAs()->type_spec_;
  const TypeSpec& theirs = other.GetSameAs()->type_spec_;
  const absl::Span<const TypeId> my_types = TypesOf(mine);
  const absl::Span<const TypeId> their_types = TypesOf(theirs);
  // When both sides list concrete types, the answer is whether the two lists share a TypeId; e.g.
  // int vs OneOf<int, float> is true and bool vs the same list is false.
  if (!my_types.empty() && !their_types.empty()) {
    for (TypeId a : my_types) {
      for (TypeId b : their_types) {
        if (a == b) return true;
      }
    }
    return false;
  }
  // A special type on either side decides by applying its accept function to the other spec, which
  // keeps the result symmetric.
  if (const SpecialType* const* special = std::get_if<const SpecialType*>(&mine)) {
    return (*special)->accept_fn(theirs).ok();
  }
  if (const SpecialType* const* special = std::get_if<const SpecialType*>(&theirs)) {
    return (*special)->accept_fn(mine).ok();
  }
  // Undefined vs exact and undefined vs undefined both end here as false.
  return false;
}

PacketType& PacketTypeSetErrorHandler::Fallback(absl::string_view tag,
                                                int index) const {
  // The store is created on the first miss, so its mere existence is what HasError reports.
  if (missing_ == nullptr) missing_ = std::make_unique<Missing>();
  // Once the messages have been built, a further lookup would no longer be reflected in them, so
  // it is fatal.
  CHECK(!missing_->initialized_errors);
  // std::map::operator[] creates a default entry on the first miss and returns that same entry on
  // repeats. Node-based storage keeps the returned reference valid as more keys are added.
  return missing_->entries[absl::StrCat(tag, ":", index)];
}

PacketType& PacketTypeSetErrorHandler::GetFallback(absl::string_view tag,
                                                   int index) {
  return Fallback(tag, index);
}

const PacketType& PacketTypeSetErrorHandler::GetFallback(absl::string_view tag,
                                                         int index) const {
  return Fallback(tag, index);
}

const std::vector<std::string>& PacketTypeSetErrorHandler::ErrorMessages()
    const {
  CHECK(missing_ != nullptr)
      << "ErrorMessages() can only be called if errors have occurred.  Call "
         "HasError() before calling this function.";
  // The messages are built once and cached. Map order is string order, so "EXTRA:0" sorts before
  // "EXTRA:2", but "X:10" would sort before "X:2".
  if (!missing_->initialized_errors) {
    for (const auto& [key, packet_type] : missing_->entries) {
      if (packet_type.IsOptional()) continue;
      // Splitting at the last colon makes the index the text after it, even when the tag itself
      // contains a colon.
      const size_t colon = key.rfind(':');
      missing_->errors.push_back(absl::StrCat(
          "Failed to get tag \"", key.substr(0, colon), "\" index ",
          key.substr(colon + 1)));
    }
    missing_->initialized_errors = true;
  }
  return missing_->errors;
}

absl::Status ValidatePacketTypeSet(const PacketTypeSet& packet_type_set) {
  std::vector<std::string> errors;
  if (packet_type_set.GetErrorHandler().HasError()) {
    // Messages about missed lookups come first, followed by one message per entry that was never
    // declared.
    errors = packet_type_set.GetErrorHandler().ErrorMessages();
  }
  for (CollectionItemId id = packet_type_set.BeginId();
       id < packet_type_set.EndId(); ++id) {
    if (!packet_type_set.Get(id).IsInitialized()) {
      const auto [tag, index] = packet_type_set.TagAndIndexFromId(id);
      errors.push_back(absl::StrCat("Tag \"", tag, "\" index ", index,
                                    " was not expected."));
    }
  }
  if (errors.empty()) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrCat(
      "ValidatePacketTypeSet failed:\n", absl::StrJoin(errors, "\n")));
}

absl::Status ValidatePacketSet(const PacketTypeSet& packet_type_set,
                               const PacketSet& packet_set) {
  // When the tag maps differ, no entry is validated, because the ids of the two sets would not
  // correspond.
  if (!packet_type_set.TagMap()->SameAs(*packet_set.TagMap())) {
    return absl::InvalidArgumentError(absl::StrCat(
        "TagMaps do not match.  PacketTypeSet TagMap:\n",
        packet_type_set.TagMap()->DebugString(), "\n\nPacketSet TagMap:\n",
        packet_set.TagMap()->DebugString()));
  }
  std::vector<absl::Status> errors;
  for (CollectionItemId id = packet_type_set.BeginId();
       id < packet_type_set.EndId(); ++id) {
    absl::Status status = packet_type_set.Get(id).Validate(packet_set.Get(id));
    if (!status.ok()) {
      const auto [tag, index] = packet_type_set.TagAndIndexFromId(id);
      errors.push_back(
          util::StatusBuilder(std::move(status), KV_LOC).SetPrepend()
          << "Packet \"" << packet_type_set.TagMap()->Names()[id.value()]
          << "\" with tag \"" << tag << "\" and index " << index
          << " failed validation.  ");
    }
  }
  if (errors.empty()) return absl::OkStatus();
  return tool::CombinedStatus("ValidatePacketSet failed:", errors);
}

}  // namespace korvel
