#ifndef KORVEL_FRAMEWORK_PACKET_H_
#define KORVEL_FRAMEWORK_PACKET_H_

// A packet is the unit of data of a graph: a shared, immutable, type-erased
// payload with a timestamp. Copying a packet shares its payload (an atomic
// reference count); `At` gives a handle with another timestamp without
// touching the payload. The payload is deleted with the last packet that
// shares it. Packets may be copied, read and destroyed on any thread.
//
//   Packet p = MakePacket<int>(5).At(Timestamp(10));
//   int v = p.Get<int>();

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/base/optimization.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/logging.h"
#include "google/protobuf/message_lite.h"
#include "korvel/framework/registration.h"
#include "korvel/framework/timestamp.h"
#include "korvel/framework/type_id.h"
#include "korvel/framework/type_map.h"

namespace korvel {

class Packet;

namespace packet_internal {

// The typed holder of a payload, seen without its type.
class HolderBase {
 public:
  HolderBase(const HolderBase&) = delete;
  HolderBase& operator=(const HolderBase&) = delete;
  virtual ~HolderBase();

  // The registered type name of the payload, else its run-time name.
  virtual std::string DebugTypeName() const;
  // The registered type name of the payload, or "".
  virtual std::string RegisteredTypeName() const;
  // The payload's type identity (kept here, so checking it is one load).
  TypeId GetTypeId() const { return type_id_; }
  // The payload when it is a protobuf message, else null.
  virtual const google::protobuf::MessageLite* GetProtoMessageLite() const = 0;
  // The elements when the payload is a vector of protobuf messages.
  virtual absl::StatusOr<std::vector<const google::protobuf::MessageLite*>>
  GetVectorOfProtoMessageLite() const = 0;
  // Whether the payload is owned elsewhere; no holder here does that.
  virtual bool HasForeignOwner() const { return false; }

 protected:
  explicit HolderBase(TypeId type_id) : type_id_(type_id) {}

  // The INVALID_ARGUMENT error of a payload that is not a message vector.
  absl::Status NotAMessageVectorError() const;

 private:
  const TypeId type_id_;
};

template <typename T>
class Holder;

// The registration of message type T by its full name, so that a packet of
// it can be made by name. Instantiated by every holder of a message type.
using MessageHolderRegistry =
    GlobalFactoryRegistry<std::unique_ptr<HolderBase>>;

template <typename T>
struct MessageRegistrationImpl {
  static RegistrationToken registration;
};

template <typename T>
RegistrationToken MessageRegistrationImpl<T>::registration =
    MessageHolderRegistry::Register(T::default_instance().GetTypeName(), []() {
      return std::unique_ptr<HolderBase>(new Holder<T>(new T));
    });

template <typename T>
class InlineHolder;

template <typename T>
inline constexpr bool kIsMessage =
    std::is_base_of_v<google::protobuf::MessageLite, T>;

template <typename T>
struct IsMessageVector : std::false_type {};
template <typename T, typename A>
struct IsMessageVector<std::vector<T, A>>
    : std::bool_constant<kIsMessage<T>> {};

// Owns one heap T and deletes it when destroyed.
template <typename T>
class Holder : public HolderBase {
 public:
  explicit Holder(const T* ptr) : HolderBase(kTypeId<T>), ptr_(ptr) {
    if constexpr (kIsMessage<T>) (void)&MessageRegistrationImpl<T>::registration;
  }
  ~Holder() override { delete ptr_; }

  const T& data() const { return *ptr_; }

  const google::protobuf::MessageLite* GetProtoMessageLite() const final {
    if constexpr (kIsMessage<T>) {
      return ptr_;
    } else {
      return nullptr;
    }
  }

  absl::StatusOr<std::vector<const google::protobuf::MessageLite*>>
  GetVectorOfProtoMessageLite() const final {
    if constexpr (IsMessageVector<T>::value) {
      std::vector<const google::protobuf::MessageLite*> result;
      result.reserve(ptr_->size());
      for (const auto& message : *ptr_) result.push_back(&message);
      return result;
    } else {
      return NotAMessageVectorError();
    }
  }

 private:
  friend class InlineHolder<T>;

  const T* ptr_;
};

// A holder that keeps its T in the same allocation (MakePacket), so that a
// new packet costs one allocation for holder, payload and reference count.
template <typename T>
class InlineHolder final : public Holder<T> {
 public:
  template <typename... Args>
  explicit InlineHolder(Args&&... args)
      : Holder<T>(nullptr), value_(std::forward<Args>(args)...) {
    this->ptr_ = &value_;
  }
  // `value_` is destroyed as a member; the base then deletes nothing.
  ~InlineHolder() override { this->ptr_ = nullptr; }

 private:
  T value_;
};

// A packet that owns `holder`, with timestamp Unset.
Packet Create(HolderBase* holder);
inline Packet Create(std::shared_ptr<HolderBase> holder);
// The packet's holder, or null when it is empty.
const HolderBase* GetHolder(const Packet& packet);

}  // namespace packet_internal

class Packet {
 public:
  // An empty packet at Timestamp::Unset().
  Packet() = default;
  Packet(const Packet&) = default;
  Packet& operator=(const Packet&) = default;
  Packet(Packet&& other) noexcept = default;
  Packet& operator=(Packet&& other) noexcept = default;

  ::korvel::Timestamp Timestamp() const { return timestamp_; }

  // A packet sharing this payload at `timestamp`. On an expiring packet the
  // handle itself is reused.
  Packet At(::korvel::Timestamp timestamp) const& {
    Packet result(*this);
    result.timestamp_ = timestamp;
    return result;
  }
  Packet At(::korvel::Timestamp timestamp) && {
    timestamp_ = timestamp;
    return std::move(*this);
  }

  bool IsEmpty() const { return holder_ == nullptr; }

  // The payload. Requires that the packet holds a T: a mismatch or an empty
  // packet ends the process with "Packet::Get() failed: ".
  template <typename T>
  const T& Get() const;

  // The payload for the caller to change or move from, when no other packet
  // shares it: then nobody else can see the change. Null while another packet
  // shares it. Requires a T as Get does.
  template <typename T>
  T* GetMutableIfUnshared();

  // The payload for the caller to rewrite: in place when no other packet
  // shares it. Otherwise, and when the packet is empty, the packet first takes
  // a new payload, the T that `remake()` returns, and keeps its timestamp; the
  // other holders keep the old payload, so `remake` may read it. Requires an
  // empty packet or one holding a T.
  template <typename T, typename Remake>
  T* GetMutableOrRemake(Remake&& remake);

  // OK when the packet holds a T (or the type `type_id`); INTERNAL for an
  // empty packet and INVALID_ARGUMENT for another type.
  absl::Status ValidateAsType(TypeId type_id) const;
  template <typename T>
  absl::Status ValidateAsType() const {
    return ValidateAsType(kTypeId<T>);
  }

  // Requires a non-empty packet.
  TypeId GetTypeId() const;
  // The payload's type name, or "{empty}".
  std::string DebugTypeName() const;
  // The payload's registered type name, or "" (also when empty).
  std::string RegisteredTypeName() const;
  std::string DebugString() const;

  // The payload when it is a protobuf message; requires one (fatal).
  const google::protobuf::MessageLite& GetProtoMessageLite() const;
  // The elements when the payload is a vector of protobuf messages.
  absl::StatusOr<std::vector<const google::protobuf::MessageLite*>>
  GetVectorOfProtoMessageLitePtrs() const;

 private:
  friend Packet packet_internal::Create(std::shared_ptr<packet_internal::HolderBase>);
  friend const packet_internal::HolderBase* packet_internal::GetHolder(
      const Packet&);

  explicit Packet(std::shared_ptr<packet_internal::HolderBase> holder)
      : holder_(std::move(holder)) {}

  [[noreturn]] void GetFailed(TypeId type_id) const;
  // True when this packet holds the only reference to its payload.
  bool HoldsOnlyReference() const;

  std::shared_ptr<packet_internal::HolderBase> holder_;
  ::korvel::Timestamp timestamp_ = ::korvel::Timestamp::Unset();
};

std::ostream& operator<<(std::ostream& os, const Packet& packet);

inline Packet packet_internal::Create(std::shared_ptr<HolderBase> holder) {
  return Packet(std::move(holder));
}

template <typename T>
const T& Packet::Get() const {
  const packet_internal::HolderBase* holder = holder_.get();
  if (ABSL_PREDICT_FALSE(holder == nullptr ||
                         holder->GetTypeId() != kTypeId<T>)) {
    GetFailed(kTypeId<T>);
  }
  return static_cast<const packet_internal::Holder<T>*>(holder)->data();
}

template <typename T>
T* Packet::GetMutableIfUnshared() {
  const T& payload = Get<T>();
  return HoldsOnlyReference() ? const_cast<T*>(&payload) : nullptr;
}

// A packet owning a new T made from `args`, at Timestamp::Unset().
template <typename T, typename... Args>
Packet MakePacket(Args&&... args) {
  return packet_internal::Create(
      std::make_shared<packet_internal::InlineHolder<T>>(
          std::forward<Args>(args)...));
}

template <typename T, typename Remake>
T* Packet::GetMutableOrRemake(Remake&& remake) {
  if (holder_ != nullptr) {
    if (T* unshared = GetMutableIfUnshared<T>()) return unshared;
  }
  *this = MakePacket<T>(std::forward<Remake>(remake)()).At(timestamp_);
  return const_cast<T*>(&Get<T>());
}

// A packet that owns the heap object `ptr`; a null `ptr` is fatal.
template <typename T>
Packet Adopt(const T* ptr) {
  CHECK(ptr != nullptr);
  return packet_internal::Create(
      std::make_shared<packet_internal::Holder<T>>(ptr));
}

// A packet whose payload is a unique pointer owning `ptr`; the object is
// deleted with the last copy of the packet.
template <typename T>
Packet AdoptAsUniquePtr(T* ptr) {
  return Adopt(new std::unique_ptr<T>(ptr));
}

// The object owned by a packet made with AdoptAsUniquePtr; ownership stays
// with the packet. Another payload type is fatal as in Packet::Get.
template <typename T>
T* GetFromUniquePtr(const Packet& packet) {
  return packet.Get<std::unique_ptr<T>>().get();
}

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_PACKET_H_
