/*
 * Tests of the acceleration settings defaults, registry lookup, and the NNAPI plugin. Settings are
 * built as a flatbuffer with every sub-table at its defaults, then passed to creators looked up by
 * name. The NNAPI test makes a delegate and applies it while building an interpreter for a
 * one-operator convolution model. It expects the build to fail with a reported message, then
 * builds the same model without the delegate and expects success.
 */
#include "tensorflow/lite/acceleration/configuration/delegate_registry.h"

#include <memory>
#include <string>

#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/acceleration/configuration/configuration_generated.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tensorflow/lite/testing/collecting_reporter.h"
#include "tensorflow/lite/testing/single_op_model.h"

namespace tflite {
namespace delegates {
namespace {

using ::testing::HasSubstr;
using ::tflite::testing::CollectingReporter;

// Settings with every table at its defaults.
const TFLiteSettings* DefaultSettings(flatbuffers::FlatBufferBuilder& b) {
  auto cpu = CreateCPUSettings(b);
  auto gpu = CreateGPUSettings(b);
  auto coreml = CreateCoreMLSettings(b);
  auto edgetpu = CreateEdgeTpuSettings(b);
  auto coral = CreateCoralSettings(b);
  TFLiteSettingsBuilder s(b);
  s.add_cpu_settings(cpu);
  s.add_gpu_settings(gpu);
  s.add_coreml_settings(coreml);
  s.add_edgetpu_settings(edgetpu);
  s.add_coral_settings(coral);
  // The returned table points into b's buffer, so b must outlive every use of the result.
  b.Finish(s.Finish());
  return flatbuffers::GetRoot<TFLiteSettings>(b.GetBufferPointer());
}

TEST(ConfigurationTest, SchemaDefaults) {
  flatbuffers::FlatBufferBuilder b;
  const TFLiteSettings* s = DefaultSettings(b);
  // The settings name no delegate by default.
  EXPECT_EQ(s->delegate(), Delegate_NONE);
  // -1 is the default thread count; the registered-plugin test below relies on it.
  EXPECT_EQ(s->cpu_settings()->num_threads(), -1);
  EXPECT_TRUE(s->gpu_settings()->enable_quantized_inference());
  EXPECT_EQ(s->coreml_settings()->min_nodes_per_partition(), 2);
  EXPECT_EQ(s->edgetpu_settings()->inference_priority(), -1);
  EXPECT_EQ(s->coral_settings()->performance(), CoralSettings_::Performance_MAXIMUM);
  EXPECT_EQ(s->max_delegated_partitions(), 0);
  // The delegate kinds in their flatbuffer numbering.
  EXPECT_EQ(Delegate_XNNPACK, 4);
  EXPECT_EQ(Delegate_EDGETPU, 5);
  EXPECT_EQ(Delegate_EDGETPU_CORAL, 6);
}

TEST(DelegateRegistryTest, UnknownPluginIsNull) {
  flatbuffers::FlatBufferBuilder b;
  // No plugin is registered under "GpuPlugin", so the lookup yields null rather than failing.
  EXPECT_EQ(DelegatePluginRegistry::CreateByName("GpuPlugin", *DefaultSettings(b)),
            nullptr);
}

TEST(DelegateRegistryTest, RegisteredPluginIsCreatedWithTheSettings) {
  struct Plugin : DelegatePluginInterface {
    explicit Plugin(int threads) : threads(threads) {}
    TfLiteDelegatePtr Create() override {
      // Returns an empty delegate with a deleter that does nothing; this test never calls Create.
      return TfLiteDelegatePtr(nullptr, [](TfLiteDelegate*) {});
    }
    // Reports the thread count it was built with, so the test can see the settings reached the
    // creator.
    int GetDelegateErrno(TfLiteDelegate*) override { return threads; }
    int threads;
  };
  // Static, so the registration is made once even if the test runs again.
  static DelegatePluginRegistry::Register registration(
      "TestPlugin", [](const TFLiteSettings& s) {
        return std::make_unique<Plugin>(s.cpu_settings()->num_threads());
      });
  flatbuffers::FlatBufferBuilder b;
  auto plugin = DelegatePluginRegistry::CreateByName("TestPlugin", *DefaultSettings(b));
  ASSERT_NE(plugin, nullptr);
  // -1 is the default num_threads, passed from the settings through the creator into the plugin.
  EXPECT_EQ(plugin->GetDelegateErrno(nullptr), -1);
}

// NNAPI does not exist here: its delegate makes the interpreter build fail
// cleanly, and a build without it succeeds.
TEST(DelegateRegistryTest, NnapiDelegateFailsTheBuildCleanly) {
  flatbuffers::FlatBufferBuilder b;
  // "NnapiPlugin" is registered by the registration macro in nnapi_plugin.cc.
  auto plugin = DelegatePluginRegistry::CreateByName("NnapiPlugin", *DefaultSettings(b));
  ASSERT_NE(plugin, nullptr);
  TfLiteDelegatePtr delegate = plugin->Create();
  ASSERT_NE(delegate, nullptr);
  // The NNAPI plugin reports 0 for any delegate.
  EXPECT_EQ(plugin->GetDelegateErrno(delegate.get()), 0);

  auto spec = testing::RandomConvSpec(BuiltinOperator_CONV_2D, TensorType_UINT8,
                                      8, 8, 2, 4, 3, 3, 1);
  const std::string bytes = testing::BuildSingleOpModel(spec);
  CollectingReporter reporter;
  auto model = FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size(), &reporter);
  ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<Interpreter> interpreter;
  InterpreterBuilder with_delegate(*model, resolver);
  with_delegate.AddDelegate(delegate.get());
  // The delegate's Prepare refuses the graph, so building fails and no interpreter is handed back.
  EXPECT_EQ(with_delegate(&interpreter), kTfLiteError);
  EXPECT_EQ(interpreter, nullptr);
  EXPECT_THAT(reporter.messages, HasSubstr("NNAPI is not available on this platform."));
  // The same model and resolver build without the delegate, which shows the failure came from the
  // delegate alone.
  EXPECT_EQ(InterpreterBuilder(*model, resolver)(&interpreter), kTfLiteOk);
  EXPECT_NE(interpreter, nullptr);
}

}  // namespace
}  // namespace delegates
}  // namespace tflite
