// Delegate plugins by name: a plugin makes delegates of one kind from the
// TFLiteSettings of the acceleration configuration. Plugins register at load
// time with TFLITE_REGISTER_DELEGATE_FACTORY_FUNCTION; look-ups are
// thread-safe.
#ifndef TENSORFLOW_LITE_ACCELERATION_CONFIGURATION_DELEGATE_REGISTRY_H_
#define TENSORFLOW_LITE_ACCELERATION_CONFIGURATION_DELEGATE_REGISTRY_H_

#include <functional>
#include <memory>
#include <string>

#include "tensorflow/lite/acceleration/configuration/configuration_generated.h"
#include "tensorflow/lite/c/common.h"

namespace tflite {
namespace delegates {

// A delegate owned together with the function that destroys it.
using TfLiteDelegatePtr =
    std::unique_ptr<TfLiteDelegate, void (*)(TfLiteDelegate*)>;

class DelegatePluginInterface {
 public:
  virtual ~DelegatePluginInterface() = default;
  // A new delegate, or one holding null when the plugin cannot make one.
  virtual TfLiteDelegatePtr Create() = 0;
  // The platform error number of the last failure of `from_delegate` (0 when
  // there is none).
  virtual int GetDelegateErrno(TfLiteDelegate* from_delegate) = 0;
};

class DelegatePluginRegistry {
 public:
  using CreatorFunction = std::function<std::unique_ptr<DelegatePluginInterface>(
      const ::tflite::TFLiteSettings&)>;

  // The plugin registered under `name`, made from `settings`; null when no
  // plugin has that name.
  static std::unique_ptr<DelegatePluginInterface> CreateByName(
      const std::string& name, const ::tflite::TFLiteSettings& settings);

  // Registers `creator_function` under `name` when constructed (a later
  // registration of the same name replaces the earlier one).
  struct Register {
    Register(const std::string& name, CreatorFunction creator_function);
  };
};

}  // namespace delegates
}  // namespace tflite

#define TFLITE_REGISTER_DELEGATE_FACTORY_FUNCTION_VNAME(name, f) \
  static ::tflite::delegates::DelegatePluginRegistry::Register    \
      g_delegate_plugin_##name##_(#name, f)
#define TFLITE_REGISTER_DELEGATE_FACTORY_FUNCTION(name, f) \
  TFLITE_REGISTER_DELEGATE_FACTORY_FUNCTION_VNAME(name, f)

#endif  // TENSORFLOW_LITE_ACCELERATION_CONFIGURATION_DELEGATE_REGISTRY_H_
