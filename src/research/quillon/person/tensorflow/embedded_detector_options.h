// Options of the embedded model shared by tests and benchmarks: the client
// options the embedded pipeline configuration gives it, and the anchor
// generation its anchor file was made with.
#ifndef RESEARCH_QUILLON_PERSON_TENSORFLOW_EMBEDDED_DETECTOR_OPTIONS_H_
#define RESEARCH_QUILLON_PERSON_TENSORFLOW_EMBEDDED_DETECTOR_OPTIONS_H_

#include "albumen/vision/object_detection/mobile/proto/anchor_generation_options.pb.h"
#include "albumen/vision/object_detection/mobile/proto/mobile_ssd_client_options.pb.h"

namespace mobile_ssd {

ClientOptions EmbeddedPersonDetectorOptions();
AnchorGenerationOptions EmbeddedPersonDetectorAnchorOptions();

}  // namespace mobile_ssd

#endif  // RESEARCH_QUILLON_PERSON_TENSORFLOW_EMBEDDED_DETECTOR_OPTIONS_H_
