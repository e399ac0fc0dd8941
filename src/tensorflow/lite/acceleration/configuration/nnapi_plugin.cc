/*
 * The NNAPI plugin: its delegate is a default TfLiteDelegate whose Prepare hook reports an error
 * and refuses the graph. The registration macro puts the plugin under the name "NnapiPlugin".
 */
#include "tensorflow/lite/acceleration/configuration/nnapi_plugin.h"

namespace tflite {
namespace delegates {
namespace {

TfLiteStatus RefuseGraph(TfLiteContext* context, TfLiteDelegate*) {
  // The message goes to the context's error reporter, which is where callers read it.
  context->ReportError(context, "NNAPI is not available on this platform.");
  return kTfLiteDelegateError;
}

// Pairs with the new in Create, so the TfLiteDelegatePtr frees the delegate the same way it was
// allocated.
void DeleteDelegate(TfLiteDelegate* delegate) { delete delegate; }

}  // namespace

std::unique_ptr<DelegatePluginInterface> NnapiPlugin::New(
    const ::tflite::TFLiteSettings&) {
  // The settings are ignored; every plugin made this way is the same.
  return std::make_unique<NnapiPlugin>();
}

TfLiteDelegatePtr NnapiPlugin::Create() {
  // Starts from the default delegate and replaces only Prepare.
  auto* delegate = new TfLiteDelegate(TfLiteDelegateCreate());
  delegate->Prepare = RefuseGraph;
  return TfLiteDelegatePtr(delegate, DeleteDelegate);
}

int NnapiPlugin::GetDelegateErrno(TfLiteDelegate*) { return 0; }

TFLITE_REGISTER_DELEGATE_FACTORY_FUNCTION(NnapiPlugin, NnapiPlugin::New);

}  // namespace delegates
}  // namespace tflite
