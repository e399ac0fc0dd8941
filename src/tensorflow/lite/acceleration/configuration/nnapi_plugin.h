// The "NnapiPlugin" delegate plugin. This platform has no NNAPI: the plugin
// makes a delegate that refuses every graph, so applying it fails cleanly
// (kTfLiteDelegateError, with a report) and callers fall back to the CPU.
#ifndef TENSORFLOW_LITE_ACCELERATION_CONFIGURATION_NNAPI_PLUGIN_H_
#define TENSORFLOW_LITE_ACCELERATION_CONFIGURATION_NNAPI_PLUGIN_H_

#include <memory>

#include "tensorflow/lite/acceleration/configuration/delegate_registry.h"

namespace tflite {
namespace delegates {

class NnapiPlugin : public DelegatePluginInterface {
 public:
  static std::unique_ptr<DelegatePluginInterface> New(
      const ::tflite::TFLiteSettings& settings);

  TfLiteDelegatePtr Create() override;
  // Always 0: no NNAPI call is ever made.
  int GetDelegateErrno(TfLiteDelegate* from_delegate) override;
};

}  // namespace delegates
}  // namespace tflite

#endif  // TENSORFLOW_LITE_ACCELERATION_CONFIGURATION_NNAPI_PLUGIN_H_
