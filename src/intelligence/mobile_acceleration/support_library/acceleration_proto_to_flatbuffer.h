// Conversion of the acceleration settings (allowlist.proto) into TensorFlow
// Lite's acceleration-configuration flatbuffer, whose TFLiteSettings table
// the delegate plugins read. Scalars equal to the flatbuffer defaults are
// left out; nested settings tables are always written, one per settings
// message.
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

}  // namespace acceleration

#endif  // INTELLIGENCE_MOBILE_ACCELERATION_SUPPORT_LIBRARY_ACCELERATION_PROTO_TO_FLATBUFFER_H_
