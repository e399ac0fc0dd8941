/*
 * Copies detection records into face and person box records, and builds per-device image records
 * from a frame's detections. The face path goes through FaceDetectionToFaceParams, which picks
 * landmark types from two fixed lists, turns float coordinates into int32 pixels through ToPixel,
 * prefers the unclipped box and appends signatures. FaceDetectionToFaceBoxInfo attaches those
 * parameters only when something counted was copied. DetectionsToImageMetadata walks the
 * detections in order and routes each face or person into its device's record, making either full
 * or box-only copies.
 */
#include "vision/face/tessary/whole_person/detection_conversions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/logging.h"

namespace quillon {
namespace {

using ::albumen_vision_service_face::FaceParams;
using ::albumen_vision_service_face::VersionedFaceSignature;
using ::vision_face_tessary::whole_person::FaceBoxInfo;
using ::vision_face_tessary::whole_person::ImageMetadata;
using ::vision_face_tessary::whole_person::PersonBoxInfo;

// These type numbers are copied as landmark positions. Each number is cast straight to the target
// enum, so both enums must share the numbering.
constexpr std::array<int, 13> kLandmarks = {0, 1, 2, 3, 4, 5, 6,
                                            9, 10, 11, 12, 13, 45};
// These type numbers are copied as extended landmarks, also by direct cast. A type in neither list
// is not copied.
constexpr std::array<int, 23> kExtendedLandmarks = {
    43,  44,  200, 220, 221, 222, 223, 224, 225, 226, 227, 300,
    302, 240, 241, 304, 305, 312, 314, 315, 316, 238, 239};

// A linear search is used for these short fixed lists.
template <size_t N>
bool Contains(const std::array<int, N>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Truncates toward zero; values beyond int32 are clamped and NaN reads 0.
int32_t ToPixel(float value) {
  // NaN has no integer value, so it maps to 0 before clamping.
  if (std::isnan(value)) return 0;
  // -2^31 is exactly representable as a float, so this lower bound is the true int32 minimum.
  constexpr float kMin = static_cast<float>(std::numeric_limits<int32_t>::min());
  constexpr float kMax = 2147483520.0f;  // the largest float below 2^31
  // Converting a float outside the int32 range is undefined behavior, so the value is clamped
  // first. The cast then drops the fraction toward zero: -2.7 becomes -2, and 3e10 becomes
  // 2147483520.
  return static_cast<int32_t>(std::clamp(value, kMin, kMax));
}

// The min corner goes to x1/y1 and the max corner to x2/y2.
void SetBox(const Rect& box, FaceParams::BoundingBox* out) {
  out->set_x1(box.x_min());
  out->set_y1(box.y_min());
  out->set_x2(box.x_max());
  out->set_y2(box.y_max());
}

bool CopyFloats(const FaceDetection& face, FaceParams* params) {
  bool copied = false;
  // A field is set only when the source has it, so absent values stay unset in `params` instead of
  // being written as 0. Any field set makes the result true.
  const auto copy = [&copied](bool has, float value, auto setter) {
    if (!has) return;
    setter(value);
    copied = true;
  };
  copy(face.has_roll_angle(), face.roll_angle(),
       [params](float v) { params->set_roll_angle(v); });
  copy(face.has_pan_angle(), face.pan_angle(),
       [params](float v) { params->set_pan_angle(v); });
  copy(face.has_tilt_angle(), face.tilt_angle(),
       [params](float v) { params->set_tilt_angle(v); });
  copy(face.has_detection_confidence(), face.detection_confidence(),
       [params](float v) { params->set_detection_confidence(v); });
  copy(face.has_landmarking_confidence(), face.landmarking_confidence(),
       [params](float v) { params->set_landmarking_confidence(v); });
  copy(face.has_quality_score(), face.quality_score(),
       [params](float v) { params->set_quality_score(v); });
  copy(face.has_eyes_closed_probability(), face.eyes_closed_probability(),
       [params](float v) { params->set_eyes_closed_probability(v); });
  return copied;
}

void CopySignature(const FaceDetection& face, FaceParams* params) {
  // This appends rather than replaces, so each call adds one more versioned signature.
  VersionedFaceSignature* versioned = params->add_versioned_signatures();
  versioned->set_signature(face.signature().signature());
  // Only these three versions map across; any other version leaves converter_version unset.
  switch (face.signature().converter_version()) {
    case FaceSignature::FACENET_7:
      versioned->set_converter_version(VersionedFaceSignature::FACENET_7);
      break;
    case FaceSignature::FACENET_8:
      versioned->set_converter_version(VersionedFaceSignature::FACENET_8);
      break;
    case FaceSignature::FACENET_9:
      versioned->set_converter_version(VersionedFaceSignature::FACENET_9);
      break;
    default:
      break;
  }
  // Scans from the last confidence backward and takes the first with a known source. With [0.25
  // from a known source, 0.75 with unknown source], the confidence becomes 0.25.
  for (int i = face.embedding_confidences_size() - 1; i >= 0; --i) {
    const EmbeddingConfidence& confidence = face.embedding_confidences(i);
    if (confidence.confidence_source_type() !=
        EmbeddingConfidence::UNKNOWN_SOURCE) {
      versioned->set_confidence(static_cast<float>(confidence.confidence()));
      break;
    }
  }
}

}  // namespace

vision_face_tessary_core::Rect QuillonRectToTessaryRect(const Rect& rect) {
  vision_face_tessary_core::Rect out;
  out.set_x_min(rect.x_min());
  out.set_x_max(rect.x_max());
  out.set_y_min(rect.y_min());
  out.set_y_max(rect.y_max());
  return out;
}

Rect TessaryRectToQuillonRect(const vision_face_tessary_core::Rect& rect) {
  Rect out;
  out.set_x_min(rect.x_min());
  out.set_x_max(rect.x_max());
  out.set_y_min(rect.y_min());
  out.set_y_max(rect.y_max());
  return out;
}

// Returns true for any landmark entry, even one whose type is in neither list. It also returns
// true for any angle, confidence or score present, a signature, or a signature layer. A box and a
// crop alone leave it false.
bool FaceDetectionToFaceParams(const FaceDetection& face, FaceParams* params) {
  bool copied = false;
  for (const FaceDetection::FaceLandmark& landmark : face.landmarks()) {
    const int type = landmark.type();
    if (Contains(kLandmarks, type)) {
      FaceParams::LandmarkPosition* position = params->add_landmark_positions();
      position->set_landmark(
          static_cast<FaceParams::LandmarkPosition::Landmark>(type));
      position->set_x(ToPixel(landmark.center().x()));
      position->set_y(ToPixel(landmark.center().y()));
      // z stays a float; only x and y go through ToPixel.
      position->set_z(landmark.center().z());
    } else if (Contains(kExtendedLandmarks, type)) {
      FaceParams::ExtendedLandmark* extended = params->add_extended_landmarks();
      extended->set_id(
          static_cast<FaceParams::ExtendedLandmark::LandmarkId>(type));
      extended->set_x(ToPixel(landmark.center().x()));
      extended->set_y(ToPixel(landmark.center().y()));
      extended->set_z(landmark.center().z());
    }
    copied = true;
  }
  // The unclipped box is used first, then the clipped one. With neither, no box is written.
  const Rect* box = face.has_unclipped_bounding_box()
                        ? &face.unclipped_bounding_box()
                        : face.has_bounding_box() ? &face.bounding_box()
                                                  : nullptr;
  if (box != nullptr) {
    // The same box fills both box fields.
    SetBox(*box, params->mutable_bounding_box());
    SetBox(*box, params->mutable_fd_bounding_box());
  }
  // The crop is copied but does not make the result true.
  if (face.has_face_crop_v8()) {
    FaceParams::FaceCropV8* crop = params->mutable_face_crop_v8();
    crop->set_center_x(face.face_crop_v8().center_x());
    crop->set_center_y(face.face_crop_v8().center_y());
    crop->set_scale(face.face_crop_v8().scale());
    crop->set_rotation(face.face_crop_v8().rotation());
  }
  if (CopyFloats(face, params)) copied = true;
  if (face.has_signature()) {
    CopySignature(face, params);
    copied = true;
  }
  // Each layer adds a versioned signature tagged with the layer name, with no converter version or
  // confidence.
  for (const FaceDetection::FaceNetLayer& layer : face.face_net_layer()) {
    VersionedFaceSignature* versioned = params->add_versioned_signatures();
    versioned->set_signature(layer.signature().signature());
    versioned->set_signature_source(layer.layer_name());
    copied = true;
  }
  return copied;
}

// Uses the clipped bounding_box, while the parameters prefer the unclipped one. The signature
// record is always created, and stays empty when the face has no signature.
void FaceDetectionToFaceBoxInfo(const FaceDetection& face, FaceBoxInfo* info) {
  *info->mutable_bounding_box() =
      QuillonRectToTessaryRect(face.bounding_box());
  info->mutable_face_signature()->set_signature(face.signature().signature());
  FaceParams params;
  // Parameters are attached only when the conversion reported a copy, so a face with just a box
  // and a crop gets no face_params.
  if (FaceDetectionToFaceParams(face, &params)) {
    *info->mutable_face_params() = std::move(params);
  }
}

// Landmark types are cast by number to the whole-person enum. Coordinates are truncated by
// ToPixel, and confidence is narrowed to float.
void PersonDetectionToPersonBoxInfo(const PersonDetection& person,
                                    PersonBoxInfo* info) {
  *info->mutable_bounding_box() =
      QuillonRectToTessaryRect(person.bounding_box());
  *info->mutable_embedding() = person.signature();
  info->set_confidence(person.detection_confidence());
  for (const PersonDetection::PersonLandmark& landmark : person.landmarks()) {
    vision_face_tessary::whole_person::PersonLandmark* out =
        info->add_person_landmarks();
    out->set_type(
        static_cast<vision_face_tessary::whole_person::PersonLandmark::LandmarkType>(
            landmark.type()));
    out->set_center_x(ToPixel(landmark.center().x()));
    out->set_center_y(ToPixel(landmark.center().y()));
    out->set_score(static_cast<float>(landmark.confidence()));
  }
}

// Reverses PersonDetectionToPersonBoxInfo. Integer centers become floats, so fractions lost on the
// way in stay lost: 12.9 comes back as 12.
void PersonBoxInfoToPersonDetection(const PersonBoxInfo& info,
                                    PersonDetection* person) {
  *person->mutable_signature() = info.embedding();
  *person->mutable_bounding_box() =
      TessaryRectToQuillonRect(info.bounding_box());
  person->set_detection_confidence(info.confidence());
  for (const auto& landmark : info.person_landmarks()) {
    PersonDetection::PersonLandmark* out = person->add_landmarks();
    out->set_type(
        static_cast<PersonDetection::PersonLandmark::LandmarkType>(
            landmark.type()));
    out->mutable_center()->set_x(static_cast<float>(landmark.center_x()));
    out->mutable_center()->set_y(static_cast<float>(landmark.center_y()));
    out->set_confidence(landmark.score());
  }
}

absl::Status DetectionsToImageMetadata(
    const std::vector<Detection>& detections, const std::vector<int>& left_out,
    absl::btree_map<int, ImageMetadata>* images, ConvertedParts parts) {
  // A null map aborts the process instead of returning an error status.
  CHECK(images != nullptr);
  images->clear();
  for (int i = 0; i < static_cast<int>(detections.size()); ++i) {
    const Detection& detection = detections[i];
    // binary_search needs `left_out` sorted ascending; an unsorted list can miss indices.
    if (std::binary_search(left_out.begin(), left_out.end(), i)) continue;
    if (!detection.has_face_detection() && !detection.has_person_detection()) {
      continue;
    }
    // A device record is created on that device's first detection. Detections with no device id
    // set fall under id 0.
    auto [it, inserted] = images->try_emplace(detection.associated_device_id());
    ImageMetadata& image = it->second;
    // The timestamp comes from the device's first detection; later detections do not change it.
    if (inserted) image.set_timestamp(detection.timestamp());
    // A detection holding both a face and a person is treated as a face only.
    if (detection.has_face_detection()) {
      FaceBoxInfo* face = image.add_original_faces();
      if (parts == ConvertedParts::kAll) {
        FaceDetectionToFaceBoxInfo(detection.face_detection(), face);
      } else {
        *face->mutable_bounding_box() =
            QuillonRectToTessaryRect(detection.face_detection().bounding_box());
      }
      // box_id is the index in `detections`, so the ids keep gaps where detections were skipped.
      face->set_box_id(i);
    } else {
      const PersonDetection& source = detection.person_detection();
      PersonBoxInfo* person = image.add_original_persons();
      if (parts == ConvertedParts::kAll) {
        PersonDetectionToPersonBoxInfo(source, person);
      } else {
        *person->mutable_bounding_box() =
            QuillonRectToTessaryRect(source.bounding_box());
        person->set_confidence(source.detection_confidence());
      }
      person->set_box_id(i);
    }
  }
  return absl::OkStatus();
}

}  // namespace quillon
