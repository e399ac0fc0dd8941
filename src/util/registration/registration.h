// Per-family access to the named-factory registries (registry.h).
//
// A family of components (detectors, trackers, ...) is identified by its
// creator type (a repeatable callback that builds one object) and its
// interface type. At load each concrete class calls
//   RegisterStatically<FamilyRegisterer>(class_name, header_path, creator);
//   GetAliasRegistry<Interface>().Insert(class_name, class_name, header_path);
// and a factory later does
//   if (!GetAliasRegistry<Interface>().Contains(alias)) return error;
//   const std::string& name = GetAliasRegistry<Interface>().Lookup(alias).first;
//   auto& entry = GetRegistry<Creator>().Lookup(name);
//   entry.used = true;
//   return static_cast<Creator*>(entry.object)->Run(config);
#ifndef UTIL_REGISTRATION_REGISTRATION_H_
#define UTIL_REGISTRATION_REGISTRATION_H_

#include <string_view>

#include "util/registration/registry.h"

namespace util_registration {

// The result of a static registration.
class StaticRegistrationToken {
 public:
  explicit StaticRegistrationToken(bool inserted) : inserted_(inserted) {}
  bool inserted() const { return inserted_; }

 private:
  bool inserted_;
};

namespace internal {

// The registry of the family whose creators have type `Creator`.
template <typename Creator>
Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// The alias registry of the family with interface `Interface`.
template <typename Interface>
AliasRegistry& GetAliasRegistry() {
  static AliasRegistry* registry = new AliasRegistry;
  return *registry;
}

// Registers `creator` (owned; a virtual destructor frees it) under `name`
// from `file` in its family's registry. A repeated registration from the same
// file keeps the first creator and frees this one.
template <typename Registerer, typename Creator>
StaticRegistrationToken RegisterStatically(std::string_view name,
                                           std::string_view file,
                                           Creator* creator) {
  const bool inserted = GetRegistry<Creator>().Insert(name, creator, file);
  if (!inserted && creator != nullptr) delete creator;
  return StaticRegistrationToken(inserted);
}

}  // namespace internal
}  // namespace util_registration

#endif  // UTIL_REGISTRATION_REGISTRATION_H_
