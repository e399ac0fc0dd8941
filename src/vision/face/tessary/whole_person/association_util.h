// Helpers of the face-to-person attachment: counting candidate links and
// comparing head keypoints of a person with the landmarks of a face.
#ifndef VISION_FACE_TESSARY_WHOLE_PERSON_ASSOCIATION_UTIL_H_
#define VISION_FACE_TESSARY_WHOLE_PERSON_ASSOCIATION_UTIL_H_

#include <map>
#include <vector>

#include "absl/status/status.h"
#include "albumen/vision/service/proto/face.pb.h"
#include "vision/face/tessary/whole_person/person_parts.pb.h"

namespace vision_face_tessary::whole_person::util {

// Head keypoints by type: NOSE, LEFT_EYE, RIGHT_EYE, LEFT_EAR, RIGHT_EAR.
using HeadLandmarkMap = std::map<PersonLandmark::LandmarkType, PersonLandmark>;

// Per row and per column, the number of entries strictly above `threshold`.
absl::Status CountAssociations(
    const std::vector<std::vector<double>>& associations, double threshold,
    std::vector<int>* attachments_per_row,
    std::vector<int>* attachments_per_col);

// The person's head keypoints (a later one of a type replaces an earlier).
absl::Status HeadLandmarksFromPersonBoxInfo(const PersonBoxInfo& person,
                                            HeadLandmarkMap* head_landmark_map);

// The face's eyes, nose tip and ear tragions as person head keypoints. The
// person's left side is the face's right side.
absl::Status HeadLandmarksFromFaceParams(
    const albumen_vision_service_face::FaceParams& params,
    HeadLandmarkMap* head_landmark_map);

// The mean distance of the types both maps hold with score at least `least`,
// 0 when there is none.
double AveragePointDifferences(const HeadLandmarkMap& a,
                               const HeadLandmarkMap& b, double least);

}  // namespace vision_face_tessary::whole_person::util

#endif  // VISION_FACE_TESSARY_WHOLE_PERSON_ASSOCIATION_UTIL_H_
