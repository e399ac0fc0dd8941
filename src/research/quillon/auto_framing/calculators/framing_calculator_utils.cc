/*
 * Free helpers the framing calculators share to declare stream types and read inputs; they keep no
 * state, so they may be called in any order.
 */
#include "research/quillon/auto_framing/calculators/framing_calculator_utils.h"

#include "research/quillon/proto/smart_framing.pb.h"
#include "util/task/status_macros.h"

namespace quillon {

constexpr char kSmartFramingContextTag[] = "SMART_FRAMING_CONTEXT";

absl::Status DeclareSmartFramingContext(korvel::PacketTypeSet* inputs,
                                        korvel::PacketTypeSet* outputs) {
  if (outputs->HasTag(kSmartFramingContextTag)) {
    RET_CHECK(inputs->HasTag(kSmartFramingContextTag))
        << "Input and output streams must both contain "
           "SMART_FRAMING_CONTEXT tag";
  }
  // These run only after the check passes, so a refused node declares nothing, and a node with
  // neither tag is left unchanged.
  SetIfPresent<SmartFramingContext>(kSmartFramingContextTag, inputs);
  SetIfPresent<SmartFramingContext>(kSmartFramingContextTag, outputs);
  return absl::OkStatus();
}

bool HoldsTrue(const korvel::InputStreamSet& inputs, const char* tag) {
  // Absent and empty both give false rather than an error, so a node without the tag behaves as if
  // it never got true.
  return inputs.HasTag(tag) && !inputs.Tag(tag).IsEmpty() &&
         inputs.Tag(tag).Get<bool>();
}

absl::Status ReadFrameSize(const korvel::VideoHeader& header, int32_t* width,
                           int32_t* height) {
  RET_CHECK_GT(header.width, 0);
  RET_CHECK_GT(header.height, 0);
  *width = header.width;
  *height = header.height;
  return absl::OkStatus();
}

}  // namespace quillon
