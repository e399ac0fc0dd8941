/*
 * Converts an Acceleration proto into TensorFlow Lite's ComputeSettings flatbuffer inside a
 * caller's builder. Each Convert helper writes one nested table and returns its offset.
 * ConvertTfliteSettings builds every child table first and then the TFLiteSettings table that
 * refers to them, and the public function does the same for the root. This order is required
 * because a flatbuffer table can only refer to strings, vectors and tables already finished in the
 * builder. Enum values are handled in three ways: mapped by switch, clamped by range, or cast by
 * number.
 */
#include "intelligence/mobile_acceleration/support_library/acceleration_proto_to_flatbuffer.h"

#include <string>
#include <vector>

#include "base/logging.h"

namespace acceleration {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;

// Maps the delegate case by case rather than by casting. DELEGATE_NONE and any value not listed
// fall to Delegate_NONE.
tflite::Delegate ConvertDelegate(Delegate delegate) {
  switch (delegate) {
    case NNAPI: return tflite::Delegate_NNAPI;
    case GPU: return tflite::Delegate_GPU;
    case HEXAGON: return tflite::Delegate_HEXAGON;
    case EDGETPU: return tflite::Delegate_EDGETPU;
    case EDGETPU_CORAL: return tflite::Delegate_EDGETPU_CORAL;
    case XNNPACK: return tflite::Delegate_XNNPACK;
    case CORE_ML: return tflite::Delegate_CORE_ML;
    default: return tflite::Delegate_NONE;
  }
}

// Values 0 to 3 of the enums whose proto and flatbuffer numbers agree.
int InRangeOrZero(int value) { return value >= 0 && value <= 3 ? value : 0; }

// Proto values 1 to 3 keep their number. 0 and anything outside the range, e.g. 7, become 0, which
// the test reads back as ExecutionPreference_ANY.
tflite::ExecutionPreference ConvertPreference(int preference) {
  return static_cast<tflite::ExecutionPreference>(
      preference >= 1 && preference <= 3 ? preference : 0);
}

tflite::CoreMLSettings_::EnabledDevices ConvertDevices(int devices) {
  // Only the two named device choices are passed through by number. Any other value, e.g. 5, is
  // logged and replaced by DEVICES_ALL.
  if (devices == CoreMLDelegateSettings::DEVICES_ALL ||
      devices == CoreMLDelegateSettings::DEVICES_WITH_NEURAL_ENGINE) {
    return static_cast<tflite::CoreMLSettings_::EnabledDevices>(devices);
  }
  LOG(ERROR) << "Invalid devices enum: " << devices;
  return tflite::CoreMLSettings_::EnabledDevices_DEVICES_ALL;
}

Offset<tflite::CPUSettings> ConvertCpuSettings(FlatBufferBuilder* builder,
                                               const CPUSettings& settings) {
  return tflite::CreateCPUSettings(*builder, settings.num_threads());
}

Offset<tflite::FallbackSettings> ConvertFallbackSettings(
    FlatBufferBuilder* builder, const FallbackSettings& settings) {
  return tflite::CreateFallbackSettings(
      *builder, settings.allow_automatic_fallback_on_compilation_error(),
      settings.allow_automatic_fallback_on_execution_error());
}

Offset<tflite::NNAPISettings> ConvertNNAPISettings(
    FlatBufferBuilder* builder, const NNAPIDelegateSettings& settings) {
  // The strings and the nested fallback table are created before CreateNNAPISettings opens the
  // NNAPI table. Strings are written even when empty, so these fields are never null in the
  // output.
  auto accelerator_name = builder->CreateString(settings.accelerator_name());
  auto cache_directory = builder->CreateString(settings.cache_directory());
  auto model_token = builder->CreateString(settings.model_token());
  auto fallback = ConvertFallbackSettings(builder, settings.fallback_settings());
  // Both NNAPI enums go through InRangeOrZero, so an execution preference of 7 is written as 0
  // (UNDEFINED). allow_nnapi_cpu_on_kestrix_10_plus is always written false, whatever the proto
  // holds.
  return tflite::CreateNNAPISettings(
      *builder, accelerator_name, cache_directory, model_token,
      static_cast<tflite::NNAPIExecutionPreference>(
          InRangeOrZero(settings.execution_preference())),
      settings.no_of_nnapi_instances_to_cache(), fallback,
      /*allow_nnapi_cpu_on_kestrix_10_plus=*/false,
      static_cast<tflite::NNAPIExecutionPriority>(
          InRangeOrZero(settings.execution_priority())),
      settings.allow_dynamic_dimensions(),
      settings.allow_fp16_precision_for_fp32(),
      settings.use_burst_computation(), settings.support_library_handle());
}

Offset<tflite::GPUSettings> ConvertGpuSettings(FlatBufferBuilder* builder,
                                               const GPUDelegateSettings& settings) {
  auto cache_directory = builder->CreateString(settings.cache_directory());
  auto model_token = builder->CreateString(settings.model_token());
  // Backend and the three priorities are cast by number with no check. The usage is chosen by
  // comparison with 1: the value 1 gives SUSTAINED_SPEED, and every other value, including 0,
  // gives FAST_SINGLE_ANSWER.
  return tflite::CreateGPUSettings(
      *builder, settings.is_precision_loss_allowed(),
      settings.enable_quantized_inference(),
      static_cast<tflite::GPUBackend>(settings.force_backend()),
      static_cast<tflite::GPUInferencePriority>(settings.inference_priority1()),
      static_cast<tflite::GPUInferencePriority>(settings.inference_priority2()),
      static_cast<tflite::GPUInferencePriority>(settings.inference_priority3()),
      settings.inference_preference() == 1
          ? tflite::GPUInferenceUsage_GPU_INFERENCE_PREFERENCE_SUSTAINED_SPEED
          : tflite::GPUInferenceUsage_GPU_INFERENCE_PREFERENCE_FAST_SINGLE_ANSWER,
      cache_directory, model_token);
}

Offset<tflite::HexagonSettings> ConvertHexagonSettings(
    FlatBufferBuilder* builder, const HexagonDelegateSettings& /*settings*/) {
  // The message is not read. The table always receives 0, 0, false and false, so an empty proto
  // and a filled one convert alike.
  return tflite::CreateHexagonSettings(*builder, 0, 0, false, false);
}

Offset<tflite::XNNPackSettings> ConvertXNNPackSettings(
    FlatBufferBuilder* builder, const XNNPackSettings& settings) {
  // The flags value is cast by number with no check.
  return tflite::CreateXNNPackSettings(
      *builder, settings.num_threads(),
      static_cast<tflite::XNNPackFlags>(settings.flags()));
}

Offset<tflite::CoreMLSettings> ConvertCoreMLSettings(
    FlatBufferBuilder* builder, const CoreMLDelegateSettings& settings) {
  return tflite::CreateCoreMLSettings(
      *builder, ConvertDevices(settings.enabled_devices()),
      settings.coreml_version(), settings.max_delegated_partitions(),
      settings.min_nodes_per_partition());
}

Offset<tflite::EdgeTpuDeviceSpec> ConvertEdgeTpuDeviceSpec(
    FlatBufferBuilder* builder, const EdgeTpuDelegateDeviceSpec& spec) {
  // A zero offset means the field is absent. The vector is built only when there is at least one
  // path, so an empty repeated field leaves device_paths out rather than writing an empty vector.
  // The paths are copied into a std::vector because CreateVectorOfStrings takes one.
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>
      device_paths = 0;
  if (spec.device_paths_size() > 0) {
    std::vector<std::string> paths(spec.device_paths().begin(),
                                   spec.device_paths().end());
    device_paths = builder->CreateVectorOfStrings(paths);
  }
  return tflite::CreateEdgeTpuDeviceSpec(
      *builder,
      static_cast<tflite::EdgeTpuDeviceSpec_::PlatformType>(spec.platform_type()),
      spec.num_chips(), device_paths, spec.chip_family());
}

Offset<tflite::EdgeTpuSettings> ConvertEdgeTpuSettings(
    FlatBufferBuilder* builder, const EdgeTpuDelegateSettings& settings) {
  // Same pattern as for device paths: each power-config table is finished before the vector
  // listing them, and no vector is written when the proto has none.
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<tflite::EdgeTpuInactivePowerConfig>>>
      power_configs = 0;
  if (settings.inactive_power_configs_size() > 0) {
    std::vector<Offset<tflite::EdgeTpuInactivePowerConfig>> configs;
    for (const EdgeTpuDelegateInactivePowerConfig& config :
         settings.inactive_power_configs()) {
      configs.push_back(tflite::CreateEdgeTpuInactivePowerConfig(
          *builder,
          static_cast<tflite::EdgeTpuPowerState>(config.inactive_power_state()),
          config.inactive_timeout_us()));
    }
    power_configs = builder->CreateVector(configs);
  }
  // The device spec and model token are written only when the proto has them set. Unlike the NNAPI
  // and GPU strings, an unset token therefore reads back as null, not as "".
  Offset<tflite::EdgeTpuDeviceSpec> device_spec = 0;
  if (settings.has_edgetpu_device_spec()) {
    device_spec = ConvertEdgeTpuDeviceSpec(builder, settings.edgetpu_device_spec());
  }
  flatbuffers::Offset<flatbuffers::String> model_token = 0;
  if (settings.has_model_token()) {
    model_token = builder->CreateString(settings.model_token());
  }
  return tflite::CreateEdgeTpuSettings(
      *builder,
      static_cast<tflite::EdgeTpuPowerState>(settings.inference_power_state()),
      power_configs, settings.inference_priority(), device_spec, model_token,
      static_cast<tflite::EdgeTpuSettings_::FloatTruncationType>(
          settings.float_truncation_type()),
      static_cast<tflite::EdgeTpuSettings_::QosClass>(settings.qos_class()));
}

Offset<tflite::CoralSettings> ConvertCoralSettings(
    FlatBufferBuilder* builder, const CoralDelegateSettings& settings) {
  auto device = builder->CreateString(settings.device());
  return tflite::CreateCoralSettings(
      *builder, device,
      static_cast<tflite::CoralSettings_::Performance>(settings.performance()),
      settings.usb_always_dfu(), settings.usb_max_bulk_in_queue_length());
}

Offset<tflite::TFLiteSettings> ConvertTfliteSettings(
    FlatBufferBuilder* builder, const TFLiteSettings& settings) {
  // All nine child tables are built before the parent. Each is written even when its proto message
  // is unset, which is why an empty proto yields non-null pointers for every settings table.
  // disable_default_delegates is always written false.
  auto nnapi = ConvertNNAPISettings(builder, settings.nnapi_settings());
  auto gpu = ConvertGpuSettings(builder, settings.gpu_settings());
  auto hexagon = ConvertHexagonSettings(builder, settings.hexagon_settings());
  auto xnnpack = ConvertXNNPackSettings(builder, settings.xnnpack_settings());
  auto coreml = ConvertCoreMLSettings(builder, settings.coreml_settings());
  auto cpu = ConvertCpuSettings(builder, settings.cpu_settings());
  auto edgetpu = ConvertEdgeTpuSettings(builder, settings.edgetpu_settings());
  auto coral = ConvertCoralSettings(builder, settings.coral_settings());
  auto fallback = ConvertFallbackSettings(builder, settings.fallback_settings());
  return tflite::CreateTFLiteSettings(
      *builder, ConvertDelegate(settings.delegate()), nnapi, gpu, hexagon,
      xnnpack, coreml, cpu, settings.max_delegated_partitions(), edgetpu,
      coral, fallback, /*disable_default_delegates=*/false);
}

}  // namespace

// Builds the TFLite subtree, then the two statistics strings, then the root. The strings are
// always created, so an empty namespace reads back as "" rather than null.
const tflite::ComputeSettings* AccelerationProtoToTfliteFlatbuffer(
    FlatBufferBuilder* builder, const Acceleration& settings) {
  auto tflite_settings = ConvertTfliteSettings(builder, settings.tflite_settings());
  const InferenceToUseFor& identity = settings.model_identifier_for_statistics();
  auto model_namespace = builder->CreateString(identity.model_namespace());
  auto model_id = builder->CreateString(identity.model().model_id());
  auto root = tflite::CreateComputeSettings(
      *builder, ConvertPreference(settings.preference()), tflite_settings,
      model_namespace, model_id);
  // GetTemporaryPointer addresses the root where it currently sits in the unfinished buffer. Any
  // later write can move the buffer, which is what limits the pointer's life.
  return flatbuffers::GetTemporaryPointer(*builder, root);
}

}  // namespace acceleration
