// The detection model, its anchors and its label map, compiled into the
// library. Each function returns the first record of a read-only table of
// two whose second is all zero.
#ifndef RESEARCH_QUILLON_PERSON_TENSORFLOW_EMBEDDED_FILES_H_
#define RESEARCH_QUILLON_PERSON_TENSORFLOW_EMBEDDED_FILES_H_

#include "albumen/vision/object_detection/mobile/mobile_ssd_tflite_client.h"

namespace mobile_ssd {

// The quantised SSD model, a TensorFlow Lite flatbuffer (16-byte aligned).
const EmbeddedFile* vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_embed_create();
// Its 3,648 anchors, a serialised mobile_ssd.CenterSizeEncoding.
const EmbeddedFile* vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_anchors_embed_create();
// Its label map, a serialised mobile_ssd.StringIntLabelMapProto.
const EmbeddedFile* vavozo_person_face_ssd_labelmap_embed_create();

}  // namespace mobile_ssd

#endif  // RESEARCH_QUILLON_PERSON_TENSORFLOW_EMBEDDED_FILES_H_
