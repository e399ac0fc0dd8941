/*
 * Makes the generic TensorFlow Lite SSD client take its anchors, label map and model from the
 * compiled-in tables instead of option files, and fixes the layout hooks to this model. The
 * registration at the end makes the class available under its own name, which is the name
 * EmbeddedPersonDetectorOptions selects.
 */
#include "research/quillon/person/tensorflow/vavozo_quantized_gray320p_dm025_person_face_pose_detector_tflite_client.h"

#include "research/quillon/person/tensorflow/embedded_files.h"
#include "tensorflow/lite/kernels/register.h"

namespace mobile_ssd {
namespace {

// Uses the record's size rather than a terminator, so zero bytes inside the binary data do not cut
// it short.
absl::string_view Bytes(const EmbeddedFile* file) {
  return absl::string_view(file->data, file->size);
}

}  // namespace

absl::Status VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient::LoadAnchors() {
  static const EmbeddedFile* const anchors =
      vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_anchors_embed_create();
  return ParseFile("embedded anchors", Bytes(anchors), &anchors_);
}

absl::Status VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient::LoadLabelMap() {
  static const EmbeddedFile* const labelmap = vavozo_person_face_ssd_labelmap_embed_create();
  return ParseFile("embedded label map", Bytes(labelmap), &labelmap_);
}

const EmbeddedFile*
VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient::CreateModelFileTocUsingEmbeddedFlatBuffer() {
  return vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_embed_create();
}

std::unique_ptr<tflite::OpResolver>
VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient::CreateOpResolver() {
  return std::make_unique<tflite::ops::builtin::BuiltinOpResolver>();
}

BoxCoder VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient::GetBoxCoder() {
  BoxCoder coder;
  // Calling the mutable accessor is what selects the center-size offset coder in the BoxCoder's
  // oneof, with default fields.
  coder.mutable_center_size_offset_coder();
  return coder;
}

void VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient::SetImageNormalizationParams() {
  image_mean_ = 127.5f;
  image_std_ = 127.5f;
}

REGISTER_MOBILE_SSD_CLIENT(VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient);

}  // namespace mobile_ssd
