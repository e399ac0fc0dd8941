// Test helpers: face signatures with chosen similarities, and the exemplars,
// entries and collections built from them.
#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_TESTING_COLLECTION_BUILDERS_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_TESTING_COLLECTION_BUILDERS_H_

#include <string>
#include <vector>

#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/object_collection.pb.h"
#include "research/quillon/proto/object_exemplar.pb.h"

namespace quillon::testing {

// The unit embedding cos(t) e_a + sin(t) e_b with cos(t) = `cosine`. Two
// embeddings with cosine c between them have face similarity about
// (1 + c) / 2, up to the int8 rounding of their templates.
std::vector<float> Direction(int a, int b = 127, double cosine = 1.0);

// A BYTE face template of `values` (normalised first), with its 20-byte
// header unless `with_header` is false.
FaceSignature FaceSignatureOf(const std::vector<float>& values,
                              bool with_header = true);

// A face detection holding `signature`, `box_width` pixels wide.
Detection SignedFace(const FaceSignature& signature, int box_width = 40);
// The same holding the face signature of Direction(axis).
Detection SignedFace(int axis, int box_width = 40);

// An exemplar whose appearance holds `detections`.
ObjectIdentityExemplar ExemplarOf(
    const std::vector<Detection>& detections,
    ObjectIdentityExemplar::ObjectEnrollmentStatus status =
        ObjectIdentityExemplar::DISCOVERED);

// An exemplar holding one signed face of Direction(axis).
ObjectIdentityExemplar SignedExemplar(int axis);

// An appearance holding `detections`.
Appearance AppearanceOf(const std::vector<Detection>& detections);

// A Signature holding the face signature of `values`.
Signature FaceQuery(const std::vector<float>& values);

// The face similarity of the templates of `a` and `b`.
double Similarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace quillon::testing

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_TESTING_COLLECTION_BUILDERS_H_
