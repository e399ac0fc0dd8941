#ifndef KORVEL_FRAMEWORK_CALLBACK_POINTER_REGISTRY_H_
#define KORVEL_FRAMEWORK_CALLBACK_POINTER_REGISTRY_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "korvel/framework/packet.h"

namespace korvel {

// The allow-list of addresses that a graph configuration may name, as "%p"
// text in its options, for a callback to write packets into (the callback
// packet factory and the callback packet calculator). Only code inside the
// process can register an address, so a configuration supplied from outside
// can never make the framework write to memory nobody offered.
//
// Usage:
//   std::vector<korvel::Packet> dump;
//   auto registration = CallbackPointerRegistry::Register(&dump);
//   options.set_pointer(registration.pointer_text());
//   ... build and run the graph; `registration` must outlive it ...
//
// Thread-safe. The registered object stays owned by its caller; whoever runs
// the callback and whoever reads the object must not overlap.
class CallbackPointerRegistry {
 public:
  // Keeps one address on the allow-list until it is destroyed.
  class Registration {
   public:
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

    // The address as "%p" text, for the options' `pointer` field.
    const std::string& pointer_text() const { return pointer_text_; }

   private:
    friend class CallbackPointerRegistry;
    Registration(const void* target, int kind);
    void Release();

    const void* target_ = nullptr;
    int kind_ = 0;
    std::string pointer_text_;
  };

  // Offers `target` (not null) as a vector that collects packets.
  static Registration Register(std::vector<Packet>* target);
  // Offers `target` (not null) as the place of a post-stream packet.
  static Registration Register(Packet* target);

  // The registered vector or packet whose address `pointer_text` names.
  // INVALID_ARGUMENT "Stored pointer value in options is invalid." when the
  // text is not one address, or the address is not registered as that kind.
  static absl::StatusOr<std::vector<Packet>*> GetVector(
      absl::string_view pointer_text);
  static absl::StatusOr<Packet*> GetPacket(absl::string_view pointer_text);
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_CALLBACK_POINTER_REGISTRY_H_
