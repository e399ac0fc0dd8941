#ifndef RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_FRAMING_CALCULATOR_UTILS_H_
#define RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_FRAMING_CALCULATOR_UTILS_H_

// Contract and input helpers shared by the framing calculators.

#include <cstdint>

#include "absl/status/status.h"
#include "korvel/framework/formats/video_header.h"
#include "korvel/framework/input_stream.h"
#include "korvel/framework/packet_type.h"

namespace quillon {

// Declares `tag` of `set` as carrying T when the node has that tag.
template <typename T>
void SetIfPresent(const char* tag, korvel::PacketTypeSet* set) {
  if (set->HasTag(tag)) set->Tag(tag).Set<T>();
}

// Declares the "SMART_FRAMING_CONTEXT" input and output where the node has
// them; refuses an output of that tag without the input.
absl::Status DeclareSmartFramingContext(korvel::PacketTypeSet* inputs,
                                        korvel::PacketTypeSet* outputs);

// Whether the node has the bool input `tag` and this invocation holds true
// on it.
bool HoldsTrue(const korvel::InputStreamSet& inputs, const char* tag);

// The frame size of `header`; fails unless both sides are positive, and then
// leaves the outputs as they were.
absl::Status ReadFrameSize(const korvel::VideoHeader& header, int32_t* width,
                           int32_t* height);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_FRAMING_CALCULATOR_UTILS_H_
