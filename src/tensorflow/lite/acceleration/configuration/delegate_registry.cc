/*
 * The delegate plugin registry: a mutex-guarded map from plugin name to creator function, living
 * in a heap singleton that is never deleted. Registrations made while static objects are built
 * find the map ready on first use.
 */
#include "tensorflow/lite/acceleration/configuration/delegate_registry.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace tflite {
namespace delegates {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, DelegatePluginRegistry::CreatorFunction>
      creators;
};

Registry& GetRegistry() {
  // Built on first use, so a Register object in another file can use it during static
  // initialization.
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

std::unique_ptr<DelegatePluginInterface> DelegatePluginRegistry::CreateByName(
    const std::string& name, const ::tflite::TFLiteSettings& settings) {
  CreatorFunction creator;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.creators.find(name);
    if (it == registry.creators.end()) return nullptr;
    // The creator is copied so it can be called after the lock is released; a creator may then use
    // the registry itself without deadlocking on the non-recursive mutex.
    creator = it->second;
  }
  return creator(settings);
}

DelegatePluginRegistry::Register::Register(const std::string& name,
                                           CreatorFunction creator_function) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // operator[] overwrites an earlier creator with the same name.
  registry.creators[name] = std::move(creator_function);
}

}  // namespace delegates
}  // namespace tflite
