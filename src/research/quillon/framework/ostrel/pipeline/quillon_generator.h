#ifndef RESEARCH_QUILLON_FRAMEWORK_OSTREL_PIPELINE_QUILLON_GENERATOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_OSTREL_PIPELINE_QUILLON_GENERATOR_H_

#include "absl/status/status.h"
#include "korvel/framework/packet_generator.pb.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/packet_type.h"
#include "research/quillon/proto/config.pb.h"
#include "research/quillon/proto/gallery.pb.h"

namespace quillon {

// The packet generator "quillon.QuillonGenerator": builds the modules of the
// detection-and-tracking pipeline from a `quillon.QuillonConfig` and hands
// each one on as an output side packet that owns it ("DETECTORS",
// "TRACKER", analyzer lists, ...). Only the tags the node declares are
// built. The configuration comes from a "CONFIG" side packet, else from the
// `[quillon.QuillonGeneratorOptions.ext]` extension of an "OPTIONS" side
// packet or of the node's own options. A "RESET" side packet is accepted and
// not read. Keeps no state; every call builds everything anew.
class QuillonGenerator {
 public:
  static absl::Status FillExpectations(
      const ostrel::PacketGeneratorOptions& options,
      korvel::PacketTypeSet* input_side_packets,
      korvel::PacketTypeSet* output_side_packets);

  // Logs a configuration that breaks a cross-field rule as a warning and
  // builds it all the same. A failed step ends the generation with its
  // error, "QuillonError: " lines in front.
  static absl::Status Generate(const ostrel::PacketGeneratorOptions& options,
                               const korvel::PacketSet& input_side_packets,
                               korvel::PacketSet* output_side_packets);

  // Builds the modules of `config` for the declared outputs, in order;
  // stops at the first failed step (outputs already set stay set).
  static absl::Status CreateModules(const QuillonConfig& config,
                                    korvel::PacketSet* output_side_packets);

 private:
  static absl::Status CreateGallery(const GalleryEnrollerConfig& config,
                                    Gallery* gallery);
  static absl::Status CreateTrackerModules(const QuillonConfig& config,
                                           const Gallery& gallery,
                                           korvel::PacketSet* outputs);
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_OSTREL_PIPELINE_QUILLON_GENERATOR_H_
