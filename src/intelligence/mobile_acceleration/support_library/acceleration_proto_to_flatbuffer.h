// Conversion of the acceleration settings (allowlist.proto) into TensorFlow
// Lite's acceleration-configuration flatbuffer, whose TFLiteSettings table
// the delegate plugins read. Scalars equal to the flatbuffer defaults are
// left out; nested settings tables are always written.
#ifndef INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_ACCELERATION_PROTO_TO_FLATBUFFER_H_
#define INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_ACCELERATION_PROTO_TO_FLATBUFFER_H_

#include "flatbuffers/flatbuffers.h"
#include "intelligence/mobile_acceleration/proto/allowlist.pb.h"
#include "tensorflow/lite/acceleration/configuration/configuration_generated.h"

namespace acceleration {

// Builds the root table of `settings` into `builder` (neither cleared nor
// finished) and returns it. The pointer is valid until `builder` is next
// written to or destroyed.
const tflite::ComputeSettings* AccelerationProtoToTfliteFlatbuffer(
    flatbuffers::FlatBufferBuilder* builder, const Acceleration& settings);

// One finished table per settings message.
flatbuffers::Offset<tflite::TFLiteSettings> ConvertTfliteSettings(
    flatbuffers::FlatBufferBuilder* builder, const TFLiteSettings& settings);
flatbuffers::Offset<tflite::NNAPISettings> ConvertNNAPISettings(
    flatbuffers::FlatBufferBuilder* builder, const NNAPIDelegateSettings& settings);
flatbuffers::Offset<tflite::GPUSettings> ConvertGpuSettings(
    flatbuffers::FlatBufferBuilder* builder, const GPUDelegateSettings& settings);
flatbuffers::Offset<tflite::HexagonSettings> ConvertHexagonSettings(
    flatbuffers::FlatBufferBuilder* builder, const HexagonDelegateSettings& settings);
flatbuffers::Offset<tflite::XNNPackSettings> ConvertXNNPackSettings(
    flatbuffers::FlatBufferBuilder* builder, const XNNPackSettings& settings);
flatbuffers::Offset<tflite::CoreMLSettings> ConvertCoreMLSettings(
    flatbuffers::FlatBufferBuilder* builder, const CoreMLDelegateSettings& settings);
flatbuffers::Offset<tflite::EdgeTpuSettings> ConvertEdgeTpuSettings(
    flatbuffers::FlatBufferBuilder* builder, const EdgeTpuDelegateSettings& settings);
flatbuffers::Offset<tflite::EdgeTpuDeviceSpec> ConvertEdgeTpuDeviceSpec(
    flatbuffers::FlatBufferBuilder* builder, const EdgeTpuDelegateDeviceSpec& spec);
flatbuffers::Offset<tflite::CoralSettings> ConvertCoralSettings(
    flatbuffers::FlatBufferBuilder* builder, const CoralDelegateSettings& settings);
flatbuffers::Offset<tflite::FallbackSettings> ConvertFallbackSettings(
    flatbuffers::FlatBufferBuilder* builder, const FallbackSettings& settings);

}  // namespace acceleration

#endif  // INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_ACCELERATION_PROTO_TO_FLATBUFFER_H_
