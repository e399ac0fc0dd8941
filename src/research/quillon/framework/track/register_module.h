// Registers a tracking module (tracker or associator) by name, with an alias
// equal to the name, so that `CreateModule` of module_factory.h finds it.
// Unlike `RegisterModule` it names the callback factory explicitly: with a
// protobuf configuration, argument-dependent lookup would otherwise also find
// protobuf's own `NewPermanentCallback`.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_REGISTER_MODULE_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_REGISTER_MODULE_H_

#include <memory>
#include <string_view>

#include "absl/status/statusor.h"
#include "research/quillon/framework/module_factory.h"
#include "util/callback/callback.h"
#include "util/registration/registration.h"

namespace quillon {

template <typename Interface, typename Config>
util_registration::StaticRegistrationToken RegisterTrackingModule(
    std::string_view name, std::string_view file,
    absl::StatusOr<std::unique_ptr<Interface>> (*create)(const Config&)) {
  ModuleCreator<Interface, Config>* creator = ::NewPermanentCallback(create);
  util_registration::StaticRegistrationToken token =
      util_registration::internal::RegisterStatically<Interface>(name, file,
                                                                 creator);
  util_registration::internal::GetAliasRegistry<Interface>().Insert(name, name,
                                                                    file);
  return token;
}

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_REGISTER_MODULE_H_
