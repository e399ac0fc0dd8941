/*
 * Builds the two option messages for the embedded model. The test compares the anchor file byte
 * for byte with the generator's output for these anchor options, so the options and the file must
 * change together.
 */
#include "research/quillon/person/tensorflow/embedded_detector_options.h"

namespace mobile_ssd {

ClientOptions EmbeddedPersonDetectorOptions() {
  ClientOptions options;
  options.set_mobile_ssd_client_name(
      "VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient");
  options.set_max_detections(100);
  options.set_score_threshold(-0.5f);
  options.set_iou_threshold(0.3f);
  options.set_num_keypoints(23);
  return options;
}

AnchorGenerationOptions EmbeddedPersonDetectorAnchorOptions() {
  AnchorGenerationOptions options;
  options.set_image_width(569);
  options.set_image_height(320);
  options.set_base_anchor_width(320);
  options.set_base_anchor_height(320);
  options.set_min_anchor_scale(0.2f);
  options.set_max_anchor_scale(0.95f);
  for (float a : {1.0f, 2.0f, 0.5f, 3.0f, 0.3333f}) options.add_anchor_aspect_ratios(a);
  // Each stride gets its own offset of 0, so the two lists stay the same length.
  for (int stride : {16, 32, 64, 128, 256, 512}) {
    options.add_anchor_strides(stride);
    options.add_anchor_offsets(0);
  }
  return options;
}

}  // namespace mobile_ssd
