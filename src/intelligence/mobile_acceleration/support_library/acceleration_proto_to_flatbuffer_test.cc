/*
 * Checks the conversion by reading back the returned root. An empty proto still yields every
 * nested table with default values, delegates map case by case, out-of-range enums and fixed
 * fields take their forced values, and a second conversion into the same builder appends to it
 * rather than replacing.
 */
#include "intelligence/mobile_acceleration/support_library/acceleration_proto_to_flatbuffer.h"

#include "gtest/gtest.h"

namespace acceleration {
namespace {

// Uses a default-constructed proto, so every value read back is either the converter's own fixed
// choice or the value an unset field carries.
TEST(AccelerationProtoToTfliteFlatbufferTest, EmptySettingsWriteEveryTable) {
  flatbuffers::FlatBufferBuilder builder;
  const tflite::ComputeSettings* root =
      AccelerationProtoToTfliteFlatbuffer(&builder, Acceleration());
  EXPECT_EQ(root->preference(), tflite::ExecutionPreference_ANY);
  ASSERT_NE(root->model_namespace_for_statistics(), nullptr);
  EXPECT_EQ(root->model_namespace_for_statistics()->str(), "");
  ASSERT_NE(root->model_identifier_for_statistics(), nullptr);
  // The converter never writes this table, so it stays null.
  EXPECT_EQ(root->settings_to_test_locally(), nullptr);
  const tflite::TFLiteSettings* settings = root->tflite_settings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->delegate(), tflite::Delegate_NONE);
  // The converter copies max_delegated_partitions as is, so -1 is what the empty proto supplies.
  EXPECT_EQ(settings->max_delegated_partitions(), -1);
  EXPECT_NE(settings->nnapi_settings(), nullptr);
  EXPECT_NE(settings->gpu_settings(), nullptr);
  EXPECT_NE(settings->xnnpack_settings(), nullptr);
  EXPECT_NE(settings->coreml_settings(), nullptr);
  EXPECT_NE(settings->edgetpu_settings(), nullptr);
  EXPECT_NE(settings->coral_settings(), nullptr);
  EXPECT_NE(settings->fallback_settings(), nullptr);
  ASSERT_NE(settings->hexagon_settings(), nullptr);
  // ConvertHexagonSettings always writes 0 here.
  EXPECT_EQ(settings->hexagon_settings()->debug_level(), 0);
  ASSERT_NE(settings->cpu_settings(), nullptr);
  // The thread count equals the flatbuffer default and is left out.
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(settings->cpu_settings())
                   ->CheckField(tflite::CPUSettings::VT_NUM_THREADS));
  // Reading an absent scalar returns the schema default, so -1 is seen even though the field was
  // not stored.
  EXPECT_EQ(settings->cpu_settings()->num_threads(), -1);
  // Both fields are written only when the proto has them set, and the empty proto has neither.
  EXPECT_EQ(settings->edgetpu_settings()->model_token(), nullptr);
  EXPECT_EQ(settings->edgetpu_settings()->edgetpu_device_spec(), nullptr);
  // The field is copied unchanged, so the expected true comes from the empty proto itself.
  EXPECT_EQ(settings->gpu_settings()->enable_quantized_inference(), true);
}

TEST(AccelerationProtoToTfliteFlatbufferTest, DelegatesAreRenumbered) {
  struct Case { Delegate in; tflite::Delegate want; };
  for (const Case& c : {Case{DELEGATE_NONE, tflite::Delegate_NONE},
                        Case{NNAPI, tflite::Delegate_NNAPI},
                        Case{GPU, tflite::Delegate_GPU},
                        Case{HEXAGON, tflite::Delegate_HEXAGON},
                        Case{EDGETPU, tflite::Delegate_EDGETPU},
                        Case{EDGETPU_CORAL, tflite::Delegate_EDGETPU_CORAL},
                        Case{XNNPACK, tflite::Delegate_XNNPACK},
                        Case{CORE_ML, tflite::Delegate_CORE_ML}}) {
    Acceleration settings;
    settings.mutable_tflite_settings()->set_delegate(c.in);
    flatbuffers::FlatBufferBuilder builder;
    EXPECT_EQ(AccelerationProtoToTfliteFlatbuffer(&builder, settings)
                  ->tflite_settings()->delegate(), c.want) << c.in;
  }
  // Pins the flatbuffer numbers of two delegates, so a renumbering on that side fails here as well
  // as in the loop.
  EXPECT_EQ(tflite::Delegate_XNNPACK, 4);
  EXPECT_EQ(tflite::Delegate_EDGETPU, 5);
}

TEST(AccelerationProtoToTfliteFlatbufferTest, OutOfRangeValuesAndFixedFields) {
  Acceleration settings;
  settings.set_preference(FORCE_CPU);
  TFLiteSettings* tflite_settings = settings.mutable_tflite_settings();
  NNAPIDelegateSettings* nnapi = tflite_settings->mutable_nnapi_settings();
  // Reflection sets the raw number 7, which the generated setter would not accept. InRangeOrZero
  // then turns 7 into UNDEFINED.
  nnapi->GetReflection()->SetEnumValue(nnapi, nnapi->GetDescriptor()->FindFieldByName("execution_preference"), 7);
  // Set to true only to show that the converter writes false regardless.
  nnapi->set_allow_nnapi_cpu_on_kestrix_10_plus(true);
  nnapi->set_accelerator_name("npu");
  nnapi->mutable_fallback_settings()->set_allow_automatic_fallback_on_execution_error(true);
  CoreMLDelegateSettings* coreml = tflite_settings->mutable_coreml_settings();
  // 5 is neither named device choice, so ConvertDevices logs it and writes DEVICES_ALL.
  coreml->GetReflection()->SetEnumValue(coreml, coreml->GetDescriptor()->FindFieldByName("enabled_devices"), 5);
  // 3 differs from the default of -1, so unlike in the empty case the field is stored.
  tflite_settings->mutable_cpu_settings()->set_num_threads(3);
  tflite_settings->mutable_edgetpu_settings()->set_model_token("tok");
  // One power config with a 9 µs timeout must come back as a one-entry vector.
  tflite_settings->mutable_edgetpu_settings()->add_inactive_power_configs()->set_inactive_timeout_us(9);
  settings.mutable_model_identifier_for_statistics()->set_model_namespace("ns");
  settings.mutable_model_identifier_for_statistics()->mutable_model()->set_model_id("id");

  flatbuffers::FlatBufferBuilder builder;
  const tflite::ComputeSettings* root = AccelerationProtoToTfliteFlatbuffer(&builder, settings);
  EXPECT_EQ(root->preference(), tflite::ExecutionPreference_FORCE_CPU);
  EXPECT_EQ(root->model_namespace_for_statistics()->str(), "ns");
  EXPECT_EQ(root->model_identifier_for_statistics()->str(), "id");
  const tflite::TFLiteSettings* converted = root->tflite_settings();
  EXPECT_EQ(converted->nnapi_settings()->execution_preference(), tflite::NNAPIExecutionPreference_UNDEFINED);
  EXPECT_FALSE(converted->nnapi_settings()->allow_nnapi_cpu_on_kestrix_10_plus());
  EXPECT_EQ(converted->nnapi_settings()->accelerator_name()->str(), "npu");
  EXPECT_TRUE(converted->nnapi_settings()->fallback_settings()->allow_automatic_fallback_on_execution_error());
  EXPECT_EQ(converted->coreml_settings()->enabled_devices(), tflite::CoreMLSettings_::EnabledDevices_DEVICES_ALL);
  EXPECT_EQ(converted->cpu_settings()->num_threads(), 3);
  EXPECT_EQ(converted->edgetpu_settings()->model_token()->str(), "tok");
  ASSERT_EQ(converted->edgetpu_settings()->inactive_power_configs()->size(), 1u);
  EXPECT_EQ(converted->edgetpu_settings()->inactive_power_configs()->Get(0)->inactive_timeout_us(), 9);
}

// The builder is neither cleared nor finished between calls.
TEST(AccelerationProtoToTfliteFlatbufferTest, SecondConversionAppends) {
  flatbuffers::FlatBufferBuilder builder;
  Acceleration first;
  first.set_preference(LOW_POWER);
  AccelerationProtoToTfliteFlatbuffer(&builder, first);
  const size_t size_after_first = builder.GetSize();
  Acceleration second;
  second.set_preference(LOW_LATENCY);
  const tflite::ComputeSettings* root = AccelerationProtoToTfliteFlatbuffer(&builder, second);
  // The first root stays in the buffer. The second root is returned, and its pointer is read
  // before any further write.
  EXPECT_GT(builder.GetSize(), size_after_first);
  EXPECT_EQ(root->preference(), tflite::ExecutionPreference_LOW_LATENCY);
}

}  // namespace
}  // namespace acceleration
