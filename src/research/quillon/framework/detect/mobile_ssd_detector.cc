/*
 * Runs an SSD client on one image and turns its boxes into detection records. Detect checks the
 * image, and FillModelInput resizes and converts it into the client's lent input or into member
 * buffers. The client then fills results_, and each box goes through
 * SSDDetectionToQuillonDetection; in raw mode each class score of a box does. That function uses
 * the per-class mappings built once in the constructor. Records are made in records_ and moved to
 * the caller's list at the end. Per-image buffers live in members, so calls on one instance must
 * not overlap.
 */
#include "research/quillon/framework/detect/mobile_ssd_detector.h"

#include <cmath>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "albumen/vision/face/util/face_from_person_pose.h"
#include "albumen/vision/face/util/face_geometry.h"
#include "base/logging.h"
#include "korvel/framework/formats/image_frame_opencv.h"
#include "opencv2/core/utility.hpp"
#include "research/quillon/framework/module_factory.h"
#include "research/quillon/util/detection_utils.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"
#include "vision/face/tessary/utils/image_utils.h"

namespace quillon {
namespace {

// Degrees per radian; it scales the pan, tilt and roll angles before they are stored.
constexpr double kRadiansToDegrees = 57.29577951308232;

// Used when the config lists no face landmarks. The position in this list gives the type of face
// keypoint k.
constexpr facenet::LandmarkType kDefaultFaceLandmarks[] = {
    facenet::LEFT_EYE, facenet::RIGHT_EYE, facenet::NOSE_TIP,
    facenet::MOUTH_CENTER, facenet::LEFT_EAR_TRAGION, facenet::RIGHT_EAR_TRAGION};


// The model's input made from `image` on the calling thread, in `resized` or
// `converted` (reused from image to image). OpenCV runs a parallel_for_ nested in another
// one serially; spread over its worker pool, the resize of one small image
// costs more CPU (workers spinning awake) than the time it saves.
absl::StatusOr<cv::Mat> ModelInputOnThisThread(const cv::Mat& image, int width,
                                               int height, int depth,
                                               cv::Mat* resized,
                                               cv::Mat* converted) {
  // Both paths call the same helper; they differ only in where it runs.
  const auto convert = [&] {
    return vision_face_tessary_utils::ResizeAndColorConvertMat(image, width, height, depth,
                                                               resized, converted);
  };
  // Nothing to resize or convert: no parallel_for_ to pay for.
  if (image.cols == width && image.rows == height && image.channels() == depth) {
    return convert();
  }
  // Written by the lambda; parallel_for_ returns only after the body has run.
  absl::StatusOr<cv::Mat> input;
  // A range of one element runs the body exactly once. OpenCV loops inside the helper are then
  // nested and run serially, as the comment above explains.
  cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) { input = convert(); });
  return input;
}

Rect PixelBox(const mobile_ssd::BoxCornerEncoding& box, int width, int height) {
  Rect rect;
  rect.set_x_min(std::max(0, static_cast<int>(box.xmin(0) * width)));
  rect.set_y_min(std::max(0, static_cast<int>(box.ymin(0) * height)));
  rect.set_x_max(std::min(width - 1, static_cast<int>(box.xmax(0) * width)));
  rect.set_y_max(std::min(height - 1, static_cast<int>(box.ymax(0) * height)));
  return rect;
}

// A fraction becomes a pixel by truncation, without clamping, so keypoints outside the image keep
// out-of-range coordinates. For example, 0.5 at width 641 gives 320. z is always 0.
void SetPixelCenter(float x, float y, int width, int height, Point3D* center) {
  center->set_x(static_cast<int>(x * width));
  center->set_y(static_cast<int>(y * height));
  center->set_z(0);
}

// The x and y keypoint lists must pair up one to one. Otherwise this returns the status that
// RetCheckFailSlowPath builds from `condition` at this location.
absl::Status CheckKeypointLists(const mobile_ssd::BoxCornerEncoding& box,
                                const char* condition) {
  if (box.keypoint_x_size() != box.keypoint_y_size()) {
    return util::internal_status_macros_ret_check::RetCheckFailSlowPath(KV_LOC, condition);
  }
  return absl::OkStatus();
}

// Runs before any pixel is read. It rejects unsupported formats, empty images and row strides too
// short to hold a packed row.
absl::Status CheckImage(const korvel::ImageFrame& image) {
  const auto format = image.Format();
  if (format != ostrel::ImageFormat::GRAY8 && format != ostrel::ImageFormat::SRGB &&
      format != ostrel::ImageFormat::SRGBA) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Unsupported detection image format ", ostrel::ImageFormat::Format_Name(format),
        ": GRAY8, SRGB or SRGBA expected"));
  }
  if (image.IsEmpty() || image.Width() <= 0 || image.Height() <= 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Empty detection image of size ", image.Width(), "x", image.Height()));
  }
  // For example, an SRGB image of width 100 needs a WidthStep of at least 300 bytes.
  if (image.WidthStep() < image.Width() * image.NumberOfChannels()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Detection image row stride ", image.WidthStep(), " is shorter than a row of ",
        image.Width() * image.NumberOfChannels(), " bytes"));
  }
  return absl::OkStatus();
}

// The facing-camera test over any range of landmarks.
template <typename Landmarks>
absl::StatusOr<bool> FacingCamera(const Landmarks& landmarks) {
  auto find = [&](PersonDetection::PersonLandmark::LandmarkType type)
      -> const PersonDetection::PersonLandmark* {
    for (const auto& landmark : landmarks) {
      if (landmark.type() == type) return &landmark;
    }
    return nullptr;
  };
  const auto* left_shoulder = find(PersonDetection::PersonLandmark::LEFT_SHOULDER);
  const auto* right_shoulder = find(PersonDetection::PersonLandmark::RIGHT_SHOULDER);
  const auto* left_hip = find(PersonDetection::PersonLandmark::LEFT_HIP);
  if (left_shoulder == nullptr || right_shoulder == nullptr || left_hip == nullptr) {
    return absl::NotFoundError("Unknown if facing camera -- one or more pose points missing.");
  }
  const float lx = left_shoulder->center().x(), ly = left_shoulder->center().y();
  const float rx = right_shoulder->center().x(), ry = right_shoulder->center().y();
  const float gx = left_hip->center().x(), gy = left_hip->center().y();
  // Cross product of (right shoulder - left shoulder) and (hip - left shoulder). Example: left
  // (200,100), right (100,100), hip (200,200) give 100*(-100) - 0*0 = -10000, which is not
  // positive, so the person faces the camera.
  const float cross = (gy - ly) * (rx - lx) - (gx - lx) * (ry - ly);
  return !(cross > 0);
}

}  // namespace

absl::StatusOr<std::unique_ptr<Detector>> MobileSSDDetector::Create(
    const DetectorConfig& config) {
  MobileSSDDetectorConfig ssd_config;
  // For another config case ssd_config stays empty, so the client is built from default options.
  if (config.has_mobile_ssd_detector_config()) ssd_config = config.mobile_ssd_detector_config();
  std::unique_ptr<mobile_ssd::Client> client =
      mobile_ssd::Client::CreateFromOptions(ssd_config.ssd_client_options());
  // A null client is the only failure reported here; the constructor then relies on client_ being
  // set.
  if (client == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Could not create MobileSSD client from the provided ssd_client_options: ",
        ssd_config.ssd_client_options().ShortDebugString()));
  }
  // The constructor is private, so every instance comes through this check.
  return std::unique_ptr<Detector>(
      new MobileSSDDetector(std::move(client), std::move(ssd_config)));
}

MobileSSDDetector::MobileSSDDetector(std::unique_ptr<mobile_ssd::Client> client,
                                     MobileSSDDetectorConfig config)
    : client_(std::move(client)), config_(std::move(config)) {
  // Defaults are written into config_ itself. Later code then reads config_.face_landmarks(k)
  // whether the list came from the config or from the defaults.
  if (config_.face_landmarks_size() == 0) {
    for (facenet::LandmarkType type : kDefaultFaceLandmarks) config_.add_face_landmarks(type);
  }
  if (config_.person_landmarks_size() == 0) {
    // Each integer from NOSE to RIGHT_ANKLE is cast to the enum and added in numeric order.
    for (int type = PersonDetection::PersonLandmark::NOSE;
         type <= PersonDetection::PersonLandmark::RIGHT_ANKLE; ++type) {
      config_.add_person_landmarks(
          static_cast<PersonDetection::PersonLandmark::LandmarkType>(type));
    }
  }
  // These counts decide later how a box's keypoint list splits into face and person parts.
  face_landmark_count_ = config_.face_landmarks_size();
  person_landmark_count_ = config_.person_landmarks_size();
  // Must come before the loop below. class_mappings_ keeps pointers into label_map_'s values, and
  // std::map keeps them stable as long as no entry is erased.
  ReadLabelMappings();
  // Covers every class index the client reports; any other index is mapped by name when a box uses
  // it.
  for (int i = 0; i < client_->GetNumberOfLabels(); ++i) class_mappings_.push_back(MapClass(i));
}

void MobileSSDDetector::ReadLabelMappings() {
  for (const DetectionLabelMapping& mapping : config_.label_mappings()) {
    // Entries without a type or without a label are logged and dropped, so they never shadow the
    // defaults below.
    if (mapping.detection_type() == DetectionLabelMapping::UNKNOWN) {
      LOG(WARNING) << "Label mapping detection type not set for label: "
                   << mapping.class_label();
      continue;
    }
    if (mapping.class_label().empty()) {
      LOG(WARNING) << "No class label set for label mapping to "
                   << DetectionLabelMapping::DetectionType_Name(mapping.detection_type());
      continue;
    }
    // Keys are upper-cased to match the upper-cased lookup in MapClass. A later mapping for the
    // same label replaces an earlier one.
    label_map_[absl::AsciiStrToUpper(mapping.class_label())] = mapping;
  }
  for (const auto& [label, type] :
       {std::pair<const char*, DetectionLabelMapping::DetectionType>{
            kDefaultFaceClassLabel, DetectionLabelMapping::FACE_DETECTION},
        {kDefaultPersonClassLabel, DetectionLabelMapping::PERSON_DETECTION}}) {
    // FACE and PERSON get their types only when the config did not map them, so a configured
    // mapping wins. Only the type is set on these defaults.
    if (!label_map_.contains(label)) label_map_[label].set_detection_type(type);
  }
}

const DetectionLabelMapping& MobileSSDDetector::GetDetectionTypeAndConfidenceForClassLabel(
    const std::string& label) const {
  // Every unmapped label shares this one GENERAL_DETECTION mapping. It is built once and never
  // freed, so pointers to it stay valid.
  static const DetectionLabelMapping* const general = [] {
    auto* mapping = new DetectionLabelMapping;
    mapping->set_detection_type(DetectionLabelMapping::GENERAL_DETECTION);
    return mapping;
  }();
  auto it = label_map_.find(label);
  // Returns a reference, not a copy. The reference is valid while label_map_ is unchanged, or for
  // the object's lifetime in the general case.
  return it == label_map_.end() ? *general : it->second;
}

MobileSSDDetector::ClassMapping MobileSSDDetector::MapClass(int class_index) const {
  // The display name keeps its own case for the record but is looked up upper-cased. For example,
  // "Face" is labelled "Face" and mapped via "FACE".
  std::string label = client_->GetLabelDisplayName(class_index);
  const DetectionLabelMapping* mapping =
      &GetDetectionTypeAndConfidenceForClassLabel(absl::AsciiStrToUpper(label));
  return {std::move(label), mapping};
}

absl::Status MobileSSDDetector::Detect(korvel::Timestamp timestamp,
                                       const korvel::ImageFrame& image,
                                       const DetectionOptions& options,
                                       std::vector<Detection>* detections) {
  // A null output list is a crash here, not a returned status.
  CHECK(detections != nullptr);
  RETURN_IF_ERROR(CheckImage(image));
  absl::StatusOr<const uint8_t*> pixels = FillModelInput(image);
  // Input errors are wrapped with this location; nothing has been appended yet.
  if (!pixels.ok()) return QuillonError(pixels.status(), KV_LOC);

  // results_ is reused from call to call; Clear empties it but keeps its allocated memory.
  mobile_ssd::DetectionResults& results = results_;
  results.Clear();
  // The latency covers only the client's Detect, not input preparation or record building.
  const absl::Time start = absl::Now();
  if (absl::Status status = client_->Detect(*pixels, &results); !status.ok()) {
    return QuillonError(status, KV_LOC);
  }
  const int64_t latency_us = absl::ToInt64Microseconds(absl::Now() - start);

  const int width = image.Width(), height = image.Height();
  // In raw mode every class score of a box becomes a record, and no confidence threshold applies.
  // Otherwise only class position 0 of each box is used.
  const bool raw = config_.ssd_client_options().output_raw_detections();
  records_.clear();
  int group = 0;
  for (const mobile_ssd::Detection& box : results.detection()) {
    // A box without a class or a score is skipped, and it does not advance `group`.
    if (box.class_index_size() == 0 || box.score_size() == 0) continue;
    const int classes = raw ? box.score_size() : 1;
    // Bounded by both lists, so a class_index list shorter than score ends the loop early.
    for (int i = 0; i < classes && i < box.class_index_size(); ++i) {
      absl::StatusOr<Detection> record =
          SSDDetectionToQuillonDetection(box, i, timestamp, latency_us, width, height, raw);
      // Every rejection is logged here as an unsupported type, including ignored classes and
      // scores below the threshold. The box's other classes still run.
      if (!record.ok()) {
        LOG(WARNING) << "Unsupported detection type for class "
                     << client_->GetLabelDisplayName(box.class_index(i));
        continue;
      }
      // All raw records of one box share its group number. For example, the records of the third
      // box that has classes and scores get group 2.
      if (raw) record->add_group_memberships()->set_detection_id_group(group);
      records_.push_back(*std::move(record));
    }
    // A box advances `group` even when all its classes were rejected.
    ++group;
  }
  // The caller's list grows once, after the records' own small allocations:
  // a block of over a kilobyte makes malloc merge its small free chunks
  // first, and fewer are left once the records took theirs.
  detections->reserve(detections->size() + records_.size());
  // Records are moved out; the next call's clear() empties records_ while keeping its capacity.
  for (Detection& record : records_) detections->push_back(std::move(record));
  return absl::OkStatus();
}

absl::StatusOr<const uint8_t*> MobileSSDDetector::FillModelInput(
    const korvel::ImageFrame& image) {
  const int width = client_->GetInputWidth();
  const int height = client_->GetInputHeight();
  const int depth = client_->GetInputDepth();
  // The last step (resize or colour conversion) writes straight into the
  // client's input when the client lends it.
  const absl::Span<uint8_t> lent = client_->MutableInput();
  // The lent buffer is used only when its size is exactly width*height*depth bytes; for example,
  // 300x300x3 needs 270000.
  const bool in_place = lent.size() == static_cast<size_t>(width) * height * depth;
  cv::Mat lent_input;
  if (in_place) lent_input = cv::Mat(height, width, CV_8UC(depth), lent.data());
  // `last` is where the final step must write: the lent buffer when possible, otherwise
  // model_input_.
  cv::Mat* const last = in_place ? &lent_input : &model_input_;
  const cv::Mat view = korvel::formats::MatViewX(&image);
  // A channel change puts the resize into resized_input_ and the conversion into `last`. Without
  // one, the resize goes to `last` and resized_input_ fills the conversion slot.
  const bool converts = view.channels() != depth;
  absl::StatusOr<cv::Mat> converted = ModelInputOnThisThread(
      view, width, height, depth, converts ? &resized_input_ : last,
      converts ? last : &resized_input_);
  if (!converted.ok()) return converted.status();
  cv::Mat pixels = *std::move(converted);
  // When no step wrote into the lent buffer, its data pointer differs, so the pixels are copied
  // in.
  if (in_place && pixels.data != lent.data()) {
    // The caller's own image, already of the model's size.
    pixels.copyTo(cv::Mat(height, width, CV_8UC(depth), lent.data()));
    return lent.data();
  }
  if (!pixels.isContinuous()) {
    // Only the caller's own padded image can be; its rows are packed here.
    pixels.copyTo(model_input_);
    return model_input_.data;
  }
  // The pointer may point into model_input_, resized_input_, the lent buffer or the caller's
  // image. It stays valid only until the next call, and only while that image lives.
  return pixels.data;
}

absl::StatusOr<Detection> MobileSSDDetector::SSDDetectionToQuillonDetection(
    const mobile_ssd::Detection& box, int class_position, korvel::Timestamp timestamp,
    int64_t latency_us, int width, int height, bool raw) {
  const int class_index = box.class_index(class_position);
  // Class indices outside the cached table, negative ones included, are mapped by name on the
  // spot.
  const bool listed =
      class_index >= 0 && class_index < static_cast<int>(class_mappings_.size());
  // `unlisted` lives in this frame, so `mapped` may refer to it for the rest of the call.
  const ClassMapping unlisted = listed ? ClassMapping() : MapClass(class_index);
  const ClassMapping& mapped = listed ? class_mappings_[class_index] : unlisted;
  const std::string& label = mapped.label;
  const DetectionLabelMapping& mapping = *mapped.mapping;
  // The raw score goes through the logistic function. For example, score 0 gives 0.5 and score 2
  // gives about 0.88.
  const double confidence = 1.0 / (1.0 + std::exp(-static_cast<double>(box.score(class_position))));
  // IGNORE always rejects. The threshold rejects only outside raw mode, so raw output keeps low
  // scores. With threshold 0.9, confidence 0.88 is dropped.
  if (mapping.detection_type() == DetectionLabelMapping::IGNORE ||
      (mapping.detection_confidence_threshold() > confidence && !raw)) {
    return absl::InvalidArgumentError("Detection ignored");
  }
  // Checked before an id is taken: a kind that is not converted takes none.
  switch (mapping.detection_type()) {
    case DetectionLabelMapping::FACE_DETECTION:
    case DetectionLabelMapping::PERSON_DETECTION:
    case DetectionLabelMapping::GENERAL_DETECTION:
    case DetectionLabelMapping::BODYPART_DETECTION:
    case DetectionLabelMapping::ANIMAL_DETECTION:
      break;
    default:
      return absl::InvalidArgumentError("Invalid detection type.");
  }
  Detection record;
  record.set_class_label(label);
  record.set_timestamp(timestamp.Value());
  if (config_.set_detection_latency()) record.set_detection_latency(latency_us);
  // Only converted records take an id, so the ids of kept records stay consecutive.
  record.set_tracklet_id(NextTrackletId());
  record.mutable_image_params()->set_image_height(height);
  record.mutable_image_params()->set_image_width(width);
  record.mutable_provenance()->set_detection_source_type(Detection::Provenance::DETECTOR);
  const Rect rect = PixelBox(box.box(), width, height);
  switch (mapping.detection_type()) {
    case DetectionLabelMapping::FACE_DETECTION: {
      FaceDetection* face = record.mutable_face_detection();
      *face->mutable_bounding_box() = rect;
      // The unclipped box starts as the SSD box. SetFaceLandmarksAndHeadPose may then replace it
      // with a box fitted to the landmarks.
      SetUnclippedBoundingBox(rect.x_min(), rect.x_max(), rect.y_min(), rect.y_max(), face);
      face->set_detection_confidence(confidence);
      // Landmark or pose failures are only logged; the record keeps its SSD box.
      if (absl::Status status = SetFaceLandmarksAndHeadPose(box, width, height, face);
          !status.ok()) {
        LOG(WARNING) << "Error while populating face landmarks and head pose: "
                     << status.message();
      }
      break;
    }
    case DetectionLabelMapping::PERSON_DETECTION: {
      PersonDetection* person = record.mutable_person_detection();
      *person->mutable_bounding_box() = rect;
      person->set_detection_confidence(confidence);
      if (absl::Status status = SetPersonLandmarks(box, width, height, person); !status.ok()) {
        LOG(WARNING) << "Error while populating person landmarks: " << status.message();
        // Without person landmarks the facing check is skipped.
        break;
      }
      // Even after an OK return the list may be empty when the keypoint count matched no layout.
      // The check then returns NOT_FOUND.
      absl::StatusOr<bool> facing = IsPersonFacingCamera(*person);
      // NOT_FOUND leaves is_facing_camera unset, which is not the same as false.
      if (facing.ok()) record.mutable_detection_attributes()->set_is_facing_camera(*facing);
      break;
    }
    case DetectionLabelMapping::GENERAL_DETECTION: {
      GeneralDetection* general = record.mutable_general_detection();
      *general->mutable_bounding_box() = rect;
      general->set_detection_confidence(confidence);
      general->set_detection_class(label);
      if (absl::Status status = SetGeneralLandmarks(box, width, height, general);
          !status.ok()) {
        LOG(WARNING) << "Error while populating general landmarks: " << status.message();
      }
      break;
    }
    case DetectionLabelMapping::BODYPART_DETECTION: {
      BodyPartDetection* part = record.mutable_body_part_detection();
      *part->mutable_bounding_box() = rect;
      part->set_detection_confidence(confidence);
      // Every body part gets the type AMBIGUOUS_HAND, whatever its label.
      part->set_body_part_type(AMBIGUOUS_HAND);
      break;
    }
    case DetectionLabelMapping::ANIMAL_DETECTION: {
      AnimalDetection* animal = record.mutable_animal_detection();
      *animal->mutable_bounding_box() = rect;
      animal->set_detection_confidence(confidence);
      AnimalDetection::AnimalType type = AnimalDetection::ANIMAL_TYPE_UNKNOWN;
      // The label is parsed as an AnimalType enum name. The return value is not checked, and
      // `type` starts as ANIMAL_TYPE_UNKNOWN.
      AnimalDetection::AnimalType_Parse(label, &type);
      animal->set_type(type);
      break;
    }
    default:
      break;
  }
  return record;
}

absl::Status MobileSSDDetector::SetFaceLandmarksAndHeadPose(
    const mobile_ssd::Detection& detection, int width, int height, FaceDetection* face) {
  RETURN_IF_ERROR(CheckKeypointLists(
      detection.box(), "detection.box().keypoint_x_size() == detection.box().keypoint_y_size()"));
  const int count = detection.box().keypoint_x_size();
  // Only two layouts are read: face keypoints alone, or face keypoints followed by person
  // keypoints. Any other count leaves the face without landmarks and returns OK. For example, with
  // 6 face and 10 person types, counts 6 and 16 qualify.
  if (count != face_landmark_count_ && count != face_landmark_count_ + person_landmark_count_) {
    return absl::OkStatus();
  }
  albumen_vision_face_util::LandmarkMap landmarks;
  face->mutable_landmarks()->Reserve(face_landmark_count_);
  // In both layouts the face keypoints are the first face_landmark_count_ entries.
  for (int k = 0; k < face_landmark_count_; ++k) {
    // The geometry uses float pixel positions, while the stored centers are truncated to integers.
    const float x = detection.box().keypoint_x(k) * width;
    const float y = detection.box().keypoint_y(k) * height;
    FaceDetection::FaceLandmark* landmark = face->add_landmarks();
    landmark->set_type(config_.face_landmarks(k));
    SetPixelCenter(detection.box().keypoint_x(k), detection.box().keypoint_y(k), width,
                   height, landmark->mutable_center());
    landmarks.emplace(config_.face_landmarks(k), Eigen::Vector3f(x, y, 0));
  }
  using albumen_vision_face_util::kFaceBottomScale;
  using albumen_vision_face_util::kFaceLeftScale;
  using albumen_vision_face_util::kFaceRightScale;
  using albumen_vision_face_util::kFaceTopScale;
  albumen_vision_face_util::R2BoundingBox bounding_box;
  // A failed fit returns an error before the pose is set. The caller logs it, and the landmarks
  // already added stay.
  RET_CHECK(albumen_vision_face_util::ComputeFaceBoundingBox(
      landmarks, kFaceTopScale, kFaceBottomScale, kFaceLeftScale, kFaceRightScale,
      &bounding_box));
  SetUnclippedBoundingBox(bounding_box.min_x, bounding_box.max_x, bounding_box.min_y,
                          bounding_box.max_y, face);
  double pan, tilt, roll;
  // The angles are set only when the pose is solved; otherwise the fields stay unset.
  if (albumen_vision_face_util::ComputeFacePose(landmarks, &pan, &tilt, &roll)) {
    face->set_pan_angle(pan * kRadiansToDegrees);
    face->set_tilt_angle(tilt * kRadiansToDegrees);
    face->set_roll_angle(roll * kRadiansToDegrees);
  }
  // Rebuilds the bounding box from the fitted unclipped box for this image size. A failure is only
  // logged at verbose level.
  if (!UpdateBoundingBoxFromUnclipped(face, width, height).ok()) {
    VLOG(1) << "Quillon Logs: Unclipped Bounding Box is missing.";
  }
  return absl::OkStatus();
}

absl::Status MobileSSDDetector::SetPersonLandmarks(const mobile_ssd::Detection& detection,
                                                   int width, int height,
                                                   PersonDetection* person) {
  RETURN_IF_ERROR(CheckKeypointLists(
      detection.box(), "detection.box().keypoint_x_size() == detection.box().keypoint_y_size()"));
  const int count = detection.box().keypoint_x_size();
  int first;
  // Person keypoints come alone or after the face keypoints. For example, 6 face and 10 person
  // types make 16 keypoints, and entries 6 to 15 are read. Other counts add nothing and return OK.
  if (count == person_landmark_count_) {
    first = 0;
  } else if (count == face_landmark_count_ + person_landmark_count_) {
    first = face_landmark_count_;
  } else {
    return absl::OkStatus();
  }
  person->mutable_landmarks()->Reserve(person_landmark_count_);
  for (int k = 0; k < person_landmark_count_; ++k) {
    PersonDetection::PersonLandmark* landmark = person->add_landmarks();
    landmark->set_type(config_.person_landmarks(k));
    SetPixelCenter(detection.box().keypoint_x(first + k), detection.box().keypoint_y(first + k),
                   width, height, landmark->mutable_center());
  }
  return absl::OkStatus();
}

absl::Status MobileSSDDetector::SetGeneralLandmarks(const mobile_ssd::Detection& detection,
                                                    int width, int height,
                                                    GeneralDetection* general) {
  RETURN_IF_ERROR(CheckKeypointLists(
      detection.box(), "detection_box.keypoint_x_size() == detection_box.keypoint_y_size()"));
  // Every keypoint becomes an untyped landmark, whatever the count.
  for (int k = 0; k < detection.box().keypoint_x_size(); ++k) {
    SetPixelCenter(detection.box().keypoint_x(k), detection.box().keypoint_y(k), width, height,
                   general->add_landmarks()->mutable_center());
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> IsPersonFacingCamera(const PersonDetection& person) {
  // Both entry points share the template, which needs only a range of landmarks with type() and
  // center().
  return FacingCamera(person.landmarks());
}

absl::StatusOr<bool> AreLandmarksFacingCamera(
    const std::vector<PersonDetection::PersonLandmark>& landmarks) {
  return FacingCamera(landmarks);
}

namespace {

// Registers Create when the program loads, under the name that the alias table lists as entry 12.
const auto kRegistration = RegisterModule<DetectorRegisterer>(
    "MobileSSDDetector", __FILE__, &MobileSSDDetector::Create);

}  // namespace

}  // namespace quillon
