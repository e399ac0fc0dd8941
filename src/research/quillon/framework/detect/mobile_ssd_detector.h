// The SSD detector: converts the image to the size and channels of an SSD
// model, runs its SSD client and turns every box into a detection record
// whose kind follows from the class label (face, person, general object,
// body part, animal). Faces get their landmarks, a face box fitted to them
// and a head pose; persons get their body keypoints and a facing-camera
// flag. Registered as "MobileSSDDetector".
#ifndef RESEARCH_QUILLON_FRAMEWORK_DETECT_MOBILE_SSD_DETECTOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_DETECT_MOBILE_SSD_DETECTOR_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "albumen/vision/object_detection/mobile/client.h"
#include "albumen/vision/object_detection/mobile/proto/detections.pb.h"
#include "opencv2/core.hpp"
#include "research/quillon/framework/detect/detector.h"
#include "research/quillon/framework/detect/detector_config.pb.h"
#include "research/quillon/framework/detect/mobile_ssd_detector.pb.h"
#include "research/quillon/proto/detection_label_mapping.pb.h"

namespace quillon {

class MobileSSDDetector : public Detector {
 public:
  // Builds from the config's mobile_ssd_detector_config (an empty one for
  // another case). Fails when the client options make no client.
  static absl::StatusOr<std::unique_ptr<Detector>> Create(const DetectorConfig& config);

  // `image` must be GRAY8, SRGB or SRGBA with a row stride of at least one
  // row; `options` is not read.
  absl::Status Detect(korvel::Timestamp timestamp, const korvel::ImageFrame& image,
                      const DetectionOptions& options,
                      std::vector<Detection>* detections) override;

 private:
  // A class's display name and the mapping of its upper-cased name.
  struct ClassMapping {
    std::string label;
    const DetectionLabelMapping* mapping = nullptr;
  };

  MobileSSDDetector(std::unique_ptr<mobile_ssd::Client> client,
                    MobileSSDDetectorConfig config);

  // Writes the model's input made from `image` (resized and converted) into
  // the client's lent input or model_input_; returns where it is.
  absl::StatusOr<const uint8_t*> FillModelInput(const korvel::ImageFrame& image);
  void ReadLabelMappings();
  const DetectionLabelMapping& GetDetectionTypeAndConfidenceForClassLabel(
      const std::string& label) const;
  ClassMapping MapClass(int class_index) const;
  absl::StatusOr<Detection> SSDDetectionToQuillonDetection(
      const mobile_ssd::Detection& box, int class_position, korvel::Timestamp timestamp,
      int64_t latency_us, int width, int height, bool raw);
  absl::Status SetFaceLandmarksAndHeadPose(const mobile_ssd::Detection& detection,
                                           int width, int height, FaceDetection* face);
  absl::Status SetPersonLandmarks(const mobile_ssd::Detection& detection, int width,
                                  int height, PersonDetection* person);
  absl::Status SetGeneralLandmarks(const mobile_ssd::Detection& detection, int width,
                                   int height, GeneralDetection* general);

  std::unique_ptr<mobile_ssd::Client> client_;
  MobileSSDDetectorConfig config_;
  int face_landmark_count_;
  int person_landmark_count_;
  std::map<std::string, DetectionLabelMapping> label_map_;
  // The mapping of each class of the client's label map, by class index, so
  // that boxes are not resolved by name one by one.
  std::vector<ClassMapping> class_mappings_;
  // The model input, resized and converted, when the client lends no input
  // buffer; the intermediate image of a resize followed by a conversion; the
  // client's boxes of the last image; and the list the records of an image
  // are made in before they move to the caller's: kept so that the next
  // image reuses their buffers.
  cv::Mat model_input_;
  cv::Mat resized_input_;
  mobile_ssd::DetectionResults results_;
  std::vector<Detection> records_;
};

// Whether the person faces the camera, from its left shoulder, right
// shoulder and left hip (collinear counts as facing). NOT_FOUND when one of
// them is missing.
absl::StatusOr<bool> IsPersonFacingCamera(const PersonDetection& person);
absl::StatusOr<bool> AreLandmarksFacingCamera(
    const std::vector<PersonDetection::PersonLandmark>& landmarks);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_DETECT_MOBILE_SSD_DETECTOR_H_
