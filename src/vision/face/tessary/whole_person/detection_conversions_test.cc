/*
 * Checks the detection conversions: landmark routing by type and pixel truncation, when
 * FaceDetectionToFaceParams reports a copy, the box preference, signature versions and the
 * confidence choice, a person round trip, grouping of detections per device, and that the box-only
 * conversion keeps exactly the fields it promises. Records are built by hand with few fields, so
 * each expectation traces to one branch of the conversion code.
 */
#include "vision/face/tessary/whole_person/detection_conversions.h"

#include <limits>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quillon {
namespace {

using ::albumen_vision_service_face::FaceParams;
using ::albumen_vision_service_face::VersionedFaceSignature;
using ::testing::ElementsAre;
using ::vision_face_tessary::whole_person::FaceBoxInfo;
using ::vision_face_tessary::whole_person::ImageMetadata;
using ::vision_face_tessary::whole_person::PersonBoxInfo;

// Adds a face landmark with the given type number and center. The number is cast to the landmark
// enum unchecked, so unlisted types can be tested.
FaceDetection::FaceLandmark* AddLandmark(FaceDetection* face, int type, float x,
                                         float y) {
  auto* landmark = face->add_landmarks();
  landmark->set_type(static_cast<facenet::LandmarkType>(type));
  landmark->mutable_center()->set_x(x);
  landmark->mutable_center()->set_y(y);
  return landmark;
}

// Types 6 and 0 are in the position list and 240 is in the extended list. 15000 is in neither and
// is dropped, yet any landmark entry still makes the result true.
TEST(DetectionConversionsTest, FaceLandmarksGoByType) {
  FaceDetection face;
  // -2.7 truncates toward zero to -2, not down to -3, and 3.9 gives 3.
  AddLandmark(&face, 6, -2.7f, 3.9f);   // MIDPOINT_BETWEEN_EYES
  AddLandmark(&face, 240, 10, 20);      // LEFT_EAR_TRAGION
  AddLandmark(&face, 15000, 1, 1);      // UNKNOWN_LANDMARK
  // Positions keep input order, so this one lands at index 1, after type 6.
  AddLandmark(&face, 0, 3e10f, std::numeric_limits<float>::quiet_NaN());
  FaceParams params;
  EXPECT_TRUE(FaceDetectionToFaceParams(face, &params));
  ASSERT_EQ(params.landmark_positions_size(), 2);
  EXPECT_EQ(params.landmark_positions(0).landmark(),
            FaceParams::LandmarkPosition::MIDPOINT_BETWEEN_EYES);
  EXPECT_EQ(params.landmark_positions(0).x(), -2);
  EXPECT_EQ(params.landmark_positions(0).y(), 3);
  // Values beyond int32 are clamped, NaN reads 0.
  EXPECT_EQ(params.landmark_positions(1).x(), 2147483520);
  EXPECT_EQ(params.landmark_positions(1).y(), 0);
  ASSERT_EQ(params.extended_landmarks_size(), 1);
  EXPECT_EQ(params.extended_landmarks(0).id(),
            FaceParams::ExtendedLandmark::LEFT_EAR_TRAGION);
}

// A box and a crop alone copy nothing that counts, so no face_params is attached. The signature
// record is still created.
TEST(DetectionConversionsTest, ResultSaysWhetherParametersWereCopied) {
  FaceDetection box_and_crop;
  box_and_crop.mutable_bounding_box()->set_x_max(10);
  box_and_crop.mutable_face_crop_v8()->set_scale(2);
  FaceBoxInfo info;
  FaceDetectionToFaceBoxInfo(box_and_crop, &info);
  EXPECT_FALSE(info.has_face_params());
  EXPECT_TRUE(info.has_face_signature());

  FaceDetection pan_only;
  pan_only.set_pan_angle(12);
  FaceParams params;
  // One set angle is enough to make the result true.
  EXPECT_TRUE(FaceDetectionToFaceParams(pan_only, &params));
  EXPECT_EQ(params.pan_angle(), 12);
}

// The unclipped box wins in both bounding_box and fd_bounding_box, even though the clipped box is
// set too.
TEST(DetectionConversionsTest, BoxPrefersTheUnclippedOne) {
  FaceDetection face;
  face.mutable_bounding_box()->set_x_min(0);
  face.mutable_unclipped_bounding_box()->set_x_min(-20);
  face.mutable_unclipped_bounding_box()->set_y_max(90);
  FaceParams params;
  FaceDetectionToFaceParams(face, &params);
  EXPECT_EQ(params.bounding_box().x1(), -20);
  EXPECT_EQ(params.bounding_box().y2(), 90);
  EXPECT_EQ(params.fd_bounding_box().x1(), -20);
}

TEST(DetectionConversionsTest, SignatureVersions) {
  struct Case {
    FaceSignature::Version in;
    bool has_out;
    VersionedFaceSignature::Converter out;
  };
  // FACENET_9_TPU has no mapping, so the converter version stays unset and reads its default
  // UNKNOWN.
  for (const Case& c :
       {Case{FaceSignature::FACENET_9, true, VersionedFaceSignature::FACENET_9},
        Case{FaceSignature::FACENET_7, true, VersionedFaceSignature::FACENET_7},
        Case{FaceSignature::FACENET_9_TPU, false,
             VersionedFaceSignature::UNKNOWN}}) {
    FaceDetection face;
    face.mutable_signature()->set_signature("abc");
    face.mutable_signature()->set_converter_version(c.in);
    // The last confidence has an unknown source and is skipped, so 0.25 from the first is
    // expected.
    auto* first = face.add_embedding_confidences();
    first->set_confidence(0.25);
    first->set_confidence_source_type(EmbeddingConfidence::UNARY_EMBEDDING);
    face.add_embedding_confidences()->set_confidence(0.75);  // unknown source
    FaceParams params;
    ASSERT_TRUE(FaceDetectionToFaceParams(face, &params));
    ASSERT_EQ(params.versioned_signatures_size(), 1);
    const VersionedFaceSignature& out = params.versioned_signatures(0);
    EXPECT_EQ(out.signature(), "abc");
    EXPECT_EQ(out.has_converter_version(), c.has_out) << c.in;
    EXPECT_EQ(out.converter_version(), c.out) << c.in;
    EXPECT_EQ(out.confidence(), 0.25f);
  }
}

// 12.9 and -3.5 truncate toward zero to 12 and -3. The round trip then returns 12 as a float.
TEST(DetectionConversionsTest, PersonRoundTrip) {
  PersonDetection person;
  person.mutable_bounding_box()->set_x_min(5);
  person.mutable_bounding_box()->set_y_max(50);
  person.set_detection_confidence(0.75);
  auto* landmark = person.add_landmarks();
  landmark->set_type(PersonDetection::PersonLandmark::LEFT_WRIST);
  landmark->mutable_center()->set_x(12.9f);
  landmark->mutable_center()->set_y(-3.5f);
  landmark->set_confidence(0.5);
  PersonBoxInfo info;
  PersonDetectionToPersonBoxInfo(person, &info);
  // The embedding is present even though the person's signature was never set, because the
  // conversion always writes the field.
  EXPECT_TRUE(info.has_embedding());
  ASSERT_EQ(info.person_landmarks_size(), 1);
  EXPECT_EQ(info.person_landmarks(0).center_x(), 12);
  EXPECT_EQ(info.person_landmarks(0).center_y(), -3);

  PersonDetection back;
  PersonBoxInfoToPersonDetection(info, &back);
  EXPECT_EQ(back.bounding_box().x_min(), 5);
  EXPECT_EQ(back.bounding_box().y_max(), 50);
  EXPECT_EQ(back.detection_confidence(), 0.75);
  EXPECT_EQ(back.landmarks(0).type(), PersonDetection::PersonLandmark::LEFT_WRIST);
  EXPECT_EQ(back.landmarks(0).center().x(), 12);
  EXPECT_EQ(back.landmarks(0).confidence(), 0.5);
}

// There are five detections: 0 is a face on device 0, 1 is a person on device 1, 2 is a gesture
// and is skipped, 3 is left out, and 4 is a face on device 1.
TEST(DetectionConversionsTest, ImagesPerDevice) {
  std::vector<Detection> detections(5);
  detections[0].mutable_face_detection();
  detections[0].set_timestamp(7);
  detections[1].mutable_person_detection();
  detections[1].set_associated_device_id(1);
  detections[1].set_timestamp(8);
  detections[2].mutable_gesture_detection();
  detections[3].mutable_person_detection();
  detections[4].mutable_face_detection();
  detections[4].set_associated_device_id(1);
  absl::btree_map<int, ImageMetadata> images;
  // A stale entry checks that the map is cleared before it is filled.
  images[5];  // cleared first
  ASSERT_TRUE(DetectionsToImageMetadata(detections, {3}, &images).ok());
  ASSERT_EQ(images.size(), 2u);
  const ImageMetadata& device0 = images[0];
  EXPECT_EQ(device0.timestamp(), 7);
  ASSERT_EQ(device0.original_faces_size(), 1);
  EXPECT_EQ(device0.original_faces(0).box_id(), 0);
  EXPECT_EQ(device0.original_persons_size(), 0);
  const ImageMetadata& device1 = images[1];
  // Device 1's timestamp comes from detection 1, its first; detection 4's unset timestamp does not
  // replace it.
  EXPECT_EQ(device1.timestamp(), 8);
  // box_id keeps the indices from `detections`, so device 1 holds 1 and 4.
  EXPECT_EQ(device1.original_persons(0).box_id(), 1);
  EXPECT_EQ(device1.original_faces(0).box_id(), 4);
}

// The box-only result must equal a record built from only the full result's box, confidence and
// box_id. The comparison is by serialized bytes, so any extra field fails it.
TEST(DetectionConversionsTest, BoxesOnlyKeepWhatTheOverlapAttachmentReads) {
  // A face whose unclipped box differs from its box, with a landmark and a
  // signature; a person with a keypoint and a signature.
  std::vector<Detection> detections(2);
  FaceDetection* face = detections[0].mutable_face_detection();
  face->mutable_bounding_box()->set_x_max(30);
  face->mutable_bounding_box()->set_y_max(40);
  *face->mutable_unclipped_bounding_box() = face->bounding_box();
  // The unclipped box now differs from the clipped one, so a box-only copy that took the unclipped
  // box would fail the comparison.
  face->mutable_unclipped_bounding_box()->set_x_min(-5);
  face->set_detection_confidence(0.8f);
  face->mutable_signature()->set_signature("sig");
  AddLandmark(face, /*nose tip*/ 9, 20, 30);
  PersonDetection* person = detections[1].mutable_person_detection();
  person->mutable_bounding_box()->set_x_max(50);
  person->mutable_bounding_box()->set_y_max(100);
  person->set_detection_confidence(0.7);
  person->mutable_signature();
  person->add_landmarks()->set_type(PersonDetection::PersonLandmark::NOSE);

  absl::btree_map<int, ImageMetadata> all;
  absl::btree_map<int, ImageMetadata> boxes;
  ASSERT_TRUE(DetectionsToImageMetadata(detections, {}, &all).ok());
  ASSERT_TRUE(DetectionsToImageMetadata(detections, {}, &boxes,
                                        ConvertedParts::kBoxes)
                  .ok());
  // Both detections have device id 0, so there is a single record.
  ASSERT_EQ(boxes.size(), 1u);
  const ImageMetadata& full = all[0];
  const ImageMetadata& light = boxes[0];
  EXPECT_EQ(light.timestamp(), full.timestamp());
  ASSERT_EQ(light.original_faces_size(), 1);
  ASSERT_EQ(light.original_persons_size(), 1);

  FaceBoxInfo face_fields;
  *face_fields.mutable_bounding_box() = full.original_faces(0).bounding_box();
  face_fields.set_box_id(full.original_faces(0).box_id());
  EXPECT_EQ(light.original_faces(0).SerializeAsString(),
            face_fields.SerializeAsString());
  PersonBoxInfo person_fields;
  *person_fields.mutable_bounding_box() =
      full.original_persons(0).bounding_box();
  person_fields.set_confidence(full.original_persons(0).confidence());
  person_fields.set_box_id(full.original_persons(0).box_id());
  EXPECT_EQ(light.original_persons(0).SerializeAsString(),
            person_fields.SerializeAsString());
}

}  // namespace
}  // namespace quillon
