// Conversions between the detection records and the whole-person records:
// faces and persons to their box records and back, and a frame's detections
// to one image record per device. The conversions add to the target record
// and never clear it (except `DetectionsToImageMetadata`'s map).
#ifndef VISION_FACE_TESSARY_WHOLE_PERSON_DETECTION_CONVERSIONS_H_
#define VISION_FACE_TESSARY_WHOLE_PERSON_DETECTION_CONVERSIONS_H_

#include <vector>

#include "absl/container/btree_map.h"
#include "absl/status/status.h"
#include "albumen/vision/service/proto/face.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "vision/face/tessary/core/rect.pb.h"
#include "vision/face/tessary/whole_person/image_metadata.pb.h"
#include "vision/face/tessary/whole_person/person_parts.pb.h"

namespace quillon {

// The four bounds copied between the two rectangle records.
vision_face_tessary_core::Rect QuillonRectToTessaryRect(const Rect& rect);
Rect TessaryRectToQuillonRect(const vision_face_tessary_core::Rect& rect);

// Copies the face's landmarks, box, crop, angles, confidences, quality and
// signatures into `params`. Returns whether any landmark, angle, confidence,
// score, signature or signature layer was copied.
bool FaceDetectionToFaceParams(const FaceDetection& face,
                               albumen_vision_service_face::FaceParams* params);

// The face's box, signature bytes and, when there are any, parameters.
// `box_id` is left to the caller.
void FaceDetectionToFaceBoxInfo(
    const FaceDetection& face,
    vision_face_tessary::whole_person::FaceBoxInfo* info);

// The person's box, signature, confidence and keypoints (pixel coordinates
// truncated toward zero). `box_id` is left to the caller.
void PersonDetectionToPersonBoxInfo(
    const PersonDetection& person,
    vision_face_tessary::whole_person::PersonBoxInfo* info);

void PersonBoxInfoToPersonDetection(
    const vision_face_tessary::whole_person::PersonBoxInfo& info,
    PersonDetection* person);

// What `DetectionsToImageMetadata` converts of each face and person: all of
// it (the conversions above), or only the face's `bounding_box` and the
// person's `bounding_box` and `confidence`. An attachment declares which it
// reads (`PersonFaceAssociator::ReadParts`).
enum class ConvertedParts { kAll, kBoxes };

// Clears `images` and fills it with one record per device id holding the
// device's faces and persons in detection order, each with its index in
// `detections` as `box_id`. Indices in `left_out` (sorted) and detections of
// other kinds are skipped. Devices come in ascending id.
absl::Status DetectionsToImageMetadata(
    const std::vector<Detection>& detections, const std::vector<int>& left_out,
    absl::btree_map<int, vision_face_tessary::whole_person::ImageMetadata>*
        images,
    ConvertedParts parts = ConvertedParts::kAll);

}  // namespace quillon

#endif  // VISION_FACE_TESSARY_WHOLE_PERSON_DETECTION_CONVERSIONS_H_
