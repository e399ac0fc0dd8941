/*
 * Builds face test data from chosen directions in embedding space. Direction makes a vector on the
 * plane of two axes, and FaceSignatureOf normalises it and encodes it as a BYTE face template.
 * SignedFace, ExemplarOf, AppearanceOf and FaceQuery wrap that template in the protos the identify
 * code reads. Similarity runs the encoded templates through ComputeEmbeddingSimilarity, so tests
 * can compare against the value after int8 rounding rather than the ideal cosine. Encoding
 * failures are recorded with EXPECT_TRUE, which only works inside a running gtest.
 */
#include "research/quillon/framework/identify/testing/collection_builders.h"

#include <cmath>

#include "albumen/vision/facenet/face_sdk_template_header.h"
#include "albumen/vision/facenet/face_template_utils.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/common_variables.h"
#include "research/quillon/framework/util/exemplar_utils.h"

namespace quillon::testing {

// Indices a and b must lie below GetIdentityEmbeddingSize(). For cosine 0.6 and a != b, the vector
// holds 0.6 at a and 0.8 at b. When b == a only values[a] is set, so the length is |cosine| rather
// than 1.
std::vector<float> Direction(int a, int b, double cosine) {
  std::vector<float> values(GetIdentityEmbeddingSize(), 0.0f);
  values[a] = cosine;
  // std::max keeps the radicand from going negative when |cosine| exceeds 1, giving 0 instead of
  // NaN.
  if (b != a) values[b] = std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
  return values;
}

FaceSignature FaceSignatureOf(const std::vector<float>& values,
                              bool with_header) {
  // Dividing by the Euclidean norm makes the template independent of scale: {3, 4} is encoded as
  // {0.6, 0.8}.
  double norm = 0;
  for (float v : values) norm += v * v;
  norm = std::sqrt(norm);
  albumen_vision_facenet::FeatureFloatArray features;
  for (float v : values) features.add_values(v / norm);
  auto face_template = albumen_vision_facenet::ToFaceSDKTemplate(
      features, albumen_vision_facenet::FaceNetOptions::BYTE);
  EXPECT_TRUE(face_template.ok()) << face_template.status();
  FaceSignature signature;
  signature.set_compression_method(FaceSignature::BYTE);
  // Each branch pairs the payload with the converter version that matches its form, with or
  // without the header.
  if (with_header) {
    signature.set_signature(*face_template);
    signature.set_converter_version(FaceSignature::FACENET_8);
  } else {
    signature.set_signature(
        albumen_vision_facenet::RemoveFaceSDKHeader(*face_template));
    signature.set_converter_version(FaceSignature::FACENET_MOBILE_V1_8BITS);
  }
  return signature;
}

// The box is a square anchored at (10, 10); box_width 40 gives x and y from 10 to 50.
Detection SignedFace(const FaceSignature& signature, int box_width) {
  Detection detection;
  FaceDetection* face = detection.mutable_face_detection();
  *face->mutable_signature() = signature;
  face->mutable_bounding_box()->set_x_min(10);
  face->mutable_bounding_box()->set_x_max(10 + box_width);
  face->mutable_bounding_box()->set_y_min(10);
  face->mutable_bounding_box()->set_y_max(10 + box_width);
  detection.set_class_label("FACE");
  return detection;
}

// With the default b and cosine 1.0, Direction(axis) is the unit vector along axis.
Detection SignedFace(int axis, int box_width) {
  return SignedFace(FaceSignatureOf(Direction(axis)), box_width);
}

ObjectIdentityExemplar ExemplarOf(
    const std::vector<Detection>& detections,
    ObjectIdentityExemplar::ObjectEnrollmentStatus status) {
  ObjectIdentityExemplar exemplar;
  exemplar.set_enrollment_status(status);
  for (const Detection& detection : detections) {
    *exemplar.mutable_appearance()->add_detections() = detection;
  }
  return exemplar;
}

Signature FaceQuery(const std::vector<float>& values) {
  Signature signature;
  *signature.mutable_face_signature() = FaceSignatureOf(values);
  return signature;
}

ObjectIdentityExemplar SignedExemplar(int axis) {
  return ExemplarOf({SignedFace(axis)});
}

Appearance AppearanceOf(const std::vector<Detection>& detections) {
  Appearance appearance;
  for (const Detection& detection : detections) {
    *appearance.add_detections() = detection;
  }
  return appearance;
}

// Both sides go through the same encoding, so the result includes the int8 rounding that (1 + c) /
// 2 leaves out.
double Similarity(const std::vector<float>& a, const std::vector<float>& b) {
  return ComputeEmbeddingSimilarity(FaceSignatureOf(a).signature(),
                                    FaceSignatureOf(b).signature());
}

}  // namespace quillon::testing
