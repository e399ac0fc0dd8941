/*
 * Implements the allow-list behind CallbackPointerRegistry. Each Registration prints its address
 * with "%p", adds the (address, kind) pair to a process-wide counted set, and takes one count away
 * when released. GetVector and GetPacket scan the text back with "%p" and hand out the address
 * only while that pair is still counted, so a vector's address cannot be read as a packet's.
 */
#include "korvel/framework/callback_pointer_registry.h"

#include <cstdio>
#include <map>
#include <utility>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"

namespace korvel {
namespace {

enum Kind { kVector = 1, kPacket = 2 };

// Registered (address, kind) pairs with their registration counts.
class AllowList {
 public:
  void Add(const void* target, int kind) {
    absl::MutexLock lock(&mutex_);
    // The set keeps counts, not flags: an address registered twice as one kind needs two removals
    // before lookups fail.
    ++counts_[{target, kind}];
  }
  void Remove(const void* target, int kind) {
    absl::MutexLock lock(&mutex_);
    auto it = counts_.find({target, kind});
    // Removing a pair that is not present does nothing.
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
  }
  bool Contains(const void* target, int kind) {
    absl::MutexLock lock(&mutex_);
    return counts_.contains({target, kind});
  }

 private:
  absl::Mutex mutex_;
  std::map<std::pair<const void*, int>, int> counts_ ABSL_GUARDED_BY(mutex_);
};

AllowList& GetAllowList() {
  // Created once and never freed, so registrations released during static destruction still find
  // it.
  static AllowList* const allow_list = new AllowList;
  return *allow_list;
}

absl::Status InvalidPointer() {
  return absl::InvalidArgumentError(
      "Stored pointer value in options is invalid.");
}

absl::StatusOr<void*> Lookup(absl::string_view pointer_text, int kind) {
  // The text is parsed the way it was printed: one "%p" conversion.
  const std::string text(pointer_text);
  void* target = nullptr;
  // sscanf must convert exactly one field; empty or non-address text converts none and fails here,
  // just as an unregistered address does.
  if (std::sscanf(text.c_str(), "%p", &target) != 1 ||
      !GetAllowList().Contains(target, kind)) {
    return InvalidPointer();
  }
  return target;
}

}  // namespace

CallbackPointerRegistry::Registration::Registration(const void* target,
                                                    int kind)
    : target_(target), kind_(kind) {
  CHECK(target != nullptr);
  char text[32];
  std::snprintf(text, sizeof(text), "%p", target);
  pointer_text_ = text;
  GetAllowList().Add(target_, kind_);
}

// The moved-from registration is left with a null target, so its destructor removes nothing.
CallbackPointerRegistry::Registration::Registration(
    Registration&& other) noexcept
    : target_(std::exchange(other.target_, nullptr)),
      kind_(other.kind_),
      pointer_text_(std::move(other.pointer_text_)) {}

CallbackPointerRegistry::Registration&
CallbackPointerRegistry::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Drops this object's own entry before taking over the other's; the self-move check keeps the
    // entry from being dropped while still in use.
    Release();
    target_ = std::exchange(other.target_, nullptr);
    kind_ = other.kind_;
    pointer_text_ = std::move(other.pointer_text_);
  }
  return *this;
}

CallbackPointerRegistry::Registration::~Registration() { Release(); }

void CallbackPointerRegistry::Registration::Release() {
  // A null target means the registration was already released or moved from, and clearing it makes
  // a second call harmless.
  if (target_ != nullptr) GetAllowList().Remove(target_, kind_);
  target_ = nullptr;
}

CallbackPointerRegistry::Registration CallbackPointerRegistry::Register(
    std::vector<Packet>* target) {
  return Registration(target, kVector);
}

CallbackPointerRegistry::Registration CallbackPointerRegistry::Register(
    Packet* target) {
  return Registration(target, kPacket);
}

absl::StatusOr<std::vector<Packet>*> CallbackPointerRegistry::GetVector(
    absl::string_view pointer_text) {
  absl::StatusOr<void*> target = Lookup(pointer_text, kVector);
  if (!target.ok()) return target.status();
  return static_cast<std::vector<Packet>*>(*target);
}

absl::StatusOr<Packet*> CallbackPointerRegistry::GetPacket(
    absl::string_view pointer_text) {
  absl::StatusOr<void*> target = Lookup(pointer_text, kPacket);
  if (!target.ok()) return target.status();
  return static_cast<Packet*>(*target);
}

}  // namespace korvel
