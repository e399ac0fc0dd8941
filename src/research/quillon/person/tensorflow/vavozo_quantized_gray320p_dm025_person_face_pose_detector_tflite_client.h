// The client of the embedded person, face and pose model: an 8-bit gray
// 569x320 input, 3,648 anchors, the label map Person / face and 23 keypoints
// per box, all compiled in. The options' anchors, label map, keypoint count,
// agnostic mode and box coder do not apply to it; a model given in external
// files still replaces the embedded one.
#ifndef RESEARCH_QUILLON_PERSON_TENSORFLOW_VAVOZO_QUANTIZED_GRAY320P_DM025_PERSON_FACE_POSE_DETECTOR_TFLITE_CLIENT_H_
#define RESEARCH_QUILLON_PERSON_TENSORFLOW_VAVOZO_QUANTIZED_GRAY320P_DM025_PERSON_FACE_POSE_DETECTOR_TFLITE_CLIENT_H_

#include "albumen/vision/object_detection/mobile/mobile_ssd_tflite_client.h"

namespace mobile_ssd {

class VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient
    : public MobileSSDTfLiteClient {
 protected:
  // Both fail when the embedded bytes do not parse.
  absl::Status LoadAnchors() override;
  absl::Status LoadLabelMap() override;
  const EmbeddedFile* CreateModelFileTocUsingEmbeddedFlatBuffer() override;
  std::unique_ptr<tflite::OpResolver> CreateOpResolver() override;
  BoxCoder GetBoxCoder() override;
  bool IsQuantizedModel() const override { return true; }
  void SetImageNormalizationParams() override;
  int GetNumberOfKeypoints() const override { return 23; }
  bool IsAgnosticMode() const override { return false; }
};

}  // namespace mobile_ssd

#endif  // RESEARCH_QUILLON_PERSON_TENSORFLOW_VAVOZO_QUANTIZED_GRAY320P_DM025_PERSON_FACE_POSE_DETECTOR_TFLITE_CLIENT_H_
