#ifndef KORVEL_FRAMEWORK_PACKET_TYPE_H_
#define KORVEL_FRAMEWORK_PACKET_TYPE_H_

// What a stream or side packet of a node may carry. A calculator declares
// one `PacketType` per input, output and side packet in its contract; graph
// validation checks that connected streams agree (`IsConsistentWith`) and
// the runtime checks side packets against their types (`Validate`).
// `PacketTypeSet` holds the packet types of one of a node's lists, indexed
// by the list's tag map. Declaring is not thread-safe; reading is.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "korvel/framework/collection.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/type_id.h"

namespace korvel {

class PacketType {
 public:
  // A fresh entry declares nothing yet ("[Undefined Type]").
  PacketType() = default;
  PacketType(const PacketType&) = delete;
  PacketType& operator=(const PacketType&) = delete;

  // Exactly T.
  template <typename T>
  PacketType& Set() {
    type_spec_ = kTypeId<T>;
    return *this;
  }
  // Any one of the listed types.
  template <typename... T>
  PacketType& SetOneOf() {
    static constexpr TypeId kTypes[] = {kTypeId<T>...};
    type_spec_ = MultiType{kTypes};
    return *this;
  }
  // Every type, also an empty packet's absence of one.
  PacketType& SetAny();
  // The type of the end of `other`'s same-as chain; becomes "any" when that
  // end is this entry, so no cycle forms.
  PacketType& SetSameAs(const PacketType* other);
  // The configuration may leave the entry out.
  PacketType& Optional() {
    optional_ = true;
    return *this;
  }

  bool IsInitialized() const;
  bool IsOptional() const { return optional_; }
  bool IsAny() const;
  bool IsOneOf() const;
  bool IsExactType() const;
  // The end of the same-as chain: the first entry that is not same-as (or
  // whose target is missing).
  const PacketType* GetSameAs() const;

  // "[Undefined Type]", the type's name, "OneOf<...>", "[Any Type]" or
  // "[Same Type As ...]".
  std::string DebugTypeName() const;

  // OK when `packet` is acceptable; INVALID_ARGUMENT (or the packet's INTERNAL
  // error for an exact type and an empty packet) otherwise.
  absl::Status Validate(const Packet& packet) const;

  // Whether a packet could satisfy both types.
  bool IsConsistentWith(const PacketType& other) const;

  // "OneOf<" + the type names joined by ", " + ">".
  static std::string TypeNameForOneOf(absl::Span<const TypeId> types);

 private:
  struct SameAs {
    const PacketType* other;
  };
  struct MultiType {
    absl::Span<const TypeId> types;
  };
  struct SpecialType;
  using TypeSpec =
      std::variant<std::monostate, TypeId, MultiType, SameAs, const SpecialType*>;
  using AcceptsTypeFn = absl::Status (*)(const TypeSpec& type);
  struct SpecialType {
    const char* name;
    AcceptsTypeFn accept_fn;
  };

  static absl::Status AcceptAny(const TypeSpec& type);
  static const SpecialType kAny;

  static std::string TypeNameOf(const TypeSpec& spec);
  // The identities of an exact or one-of type; empty otherwise.
  static absl::Span<const TypeId> TypesOf(const TypeSpec& spec);

  TypeSpec type_spec_;
  bool optional_ = false;
};

// Records the lookups of a packet-type set that miss its tag map and hands
// out a fallback entry for each, so that a calculator may declare a type for
// a stream the configuration did not give; the misses become errors in
// `ValidatePacketTypeSet` unless the entries were marked optional.
class PacketTypeSetErrorHandler {
 public:
  PacketType& GetFallback(absl::string_view tag, int index);
  const PacketType& GetFallback(absl::string_view tag, int index) const;

  // A lookup has missed.
  bool HasError() const { return missing_ != nullptr; }
  // One "Failed to get tag ..." message per non-optional miss, in (tag,
  // index) order. Requires HasError(); no lookup may follow the first call.
  const std::vector<std::string>& ErrorMessages() const;

 private:
  struct Missing {
    // Keyed by "tag:index".
    std::map<std::string, PacketType> entries;
    std::vector<std::string> errors;
    bool initialized_errors = false;
  };
  PacketType& Fallback(absl::string_view tag, int index) const;

  mutable std::unique_ptr<Missing> missing_;
};

using PacketTypeSet =
    internal::Collection<PacketType, internal::CollectionStorage::kStoreValue,
                         PacketTypeSetErrorHandler>;

// OK when every lookup found its entry (or was optional) and every entry of
// `packet_type_set` was declared; else INVALID_ARGUMENT listing each fault.
absl::Status ValidatePacketTypeSet(const PacketTypeSet& packet_type_set);

// OK when the tag maps agree and every packet validates against its type.
absl::Status ValidatePacketSet(const PacketTypeSet& packet_type_set,
                               const PacketSet& packet_set);

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_PACKET_TYPE_H_
