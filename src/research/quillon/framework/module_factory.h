#ifndef RESEARCH_QUILLON_FRAMEWORK_MODULE_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_MODULE_FACTORY_H_

// Pipeline modules (detectors, trackers, analyzers, ...) are found by name.
// Each family has an interface, a configuration message whose oneof names the
// implementation, and two process-wide registries: class name -> creator and
// alias -> class name. An implementation registers itself at load time with
// `RegisterModule`; the family's factory maps the configured oneof case to
// an alias and builds the object with `CreateModule`.
//
// Factories never end the process: an unknown case, an unregistered alias or
// a creator of another type is an INTERNAL error. Registries are read without
// locks; factories may run on any thread.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "util/callback/callback.h"
#include "util/registration/registration.h"
#include "util/task/source_location.h"
#include "util/task/status_macros.h"

namespace quillon {

// The creator of a family: builds one object from its configuration.
template <typename Interface, typename Config>
using ModuleCreator =
    ResultCallback1<absl::StatusOr<std::unique_ptr<Interface>>, const Config&>;

// How a family names its implementations.
struct ModuleFamily {
  // The condition text of a failed alias check.
  const char* alias_check;
  // Put before the alias in that failure, e.g. "Cannot find detector with
  // alias: ".
  const char* alias_error;
  // Alias of each oneof case number; a case without an entry has the empty
  // alias.
  absl::Span<const std::pair<int, const char*>> aliases;
};

// The alias of `config_case` in `family`, or "".
std::string ModuleAlias(const ModuleFamily& family, int config_case);

// The registered alias of `config_case`. INTERNAL (a failed RET_CHECK at
// `location`) when no class registered it.
template <typename Interface>
absl::StatusOr<std::string> GetModuleClassName(const ModuleFamily& family,
                                               int config_case,
                                               util::SourceLocation location) {
  std::string alias = ModuleAlias(family, config_case);
  if (!util_registration::internal::GetAliasRegistry<Interface>().Contains(
          alias)) {
    return util::internal_status_macros_ret_check::RetCheckFailSlowPath(
               location, family.alias_check)
           << family.alias_error << alias;
  }
  return alias;
}

// Builds the implementation that `config_case` names, passing `config` to
// its creator; the creator's error comes back unchanged.
template <typename Interface, typename Config>
absl::StatusOr<std::unique_ptr<Interface>> CreateModule(
    const ModuleFamily& family, int config_case, const Config& config,
    util::SourceLocation location) {
  using Creator = ModuleCreator<Interface, Config>;
  ASSIGN_OR_RETURN(const std::string alias, GetModuleClassName<Interface>(
                                                family, config_case, location));
  const std::string& name =
      util_registration::internal::GetAliasRegistry<Interface>()
          .Lookup(alias)
          .first;
  util_registration::internal::Registry& registry =
      util_registration::internal::GetRegistry<Creator>();
  // An alias whose class registered a creator of another type.
  if (!registry.Contains(name)) {
    return util::internal_status_macros_ret_check::RetCheckFailSlowPath(
               location, family.alias_check)
           << family.alias_error << alias;
  }
  util_registration::internal::Registry::ObjectAndMetadata& entry =
      registry.Lookup(name);
  entry.used = true;
  return static_cast<Creator*>(entry.object)->Run(config);
}

// Registers `create` under `name`, with an alias equal to the name, for the
// family of `Interface`, as defined in `file`. For static initialisers:
//   const auto kToken = RegisterModule<DetectorRegisterer>(
//       "MobileSSDDetector", __FILE__, &MobileSSDDetector::Create);
template <typename Registerer, typename Interface, typename Config>
util_registration::StaticRegistrationToken RegisterModule(
    std::string_view name, std::string_view file,
    absl::StatusOr<std::unique_ptr<Interface>> (*create)(const Config&)) {
  ModuleCreator<Interface, Config>* creator = ::NewPermanentCallback(create);
  util_registration::StaticRegistrationToken token =
      util_registration::internal::RegisterStatically<Registerer>(name, file,
                                                                  creator);
  util_registration::internal::GetAliasRegistry<Interface>().Insert(name, name,
                                                                    file);
  return token;
}

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_MODULE_FACTORY_H_
