// Rescales face and person detections from the detection image, whose size
// each detection records in its image_params, to the full frame given by two
// side packets. Both rectangles and the landmark centres are rescaled; every
// other field keeps its detection-image value. The input payload is never
// changed where anyone can see it: the detections are moved out of an input
// packet that no other packet shares, and copied otherwise.
//
// Input side packets: "IMAGE_WIDTH" and "IMAGE_HEIGHT" (int, each 100 to
// 10000). Input: std::unique_ptr<std::vector<quillon::Detection>>. Output:
// std::vector<quillon::Detection> at the input timestamp. A detection that is
// neither a face nor a person, or whose image_params lack a positive size,
// fails the invocation.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "korvel/framework/calculator_framework.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/util/region_utils.h"

namespace lumo {

using ::quillon::Detection;

constexpr char kImageWidthTag[] = "IMAGE_WIDTH";
constexpr char kImageHeightTag[] = "IMAGE_HEIGHT";

namespace {

constexpr int kMinFrameSize = 100;
constexpr int kMaxFrameSize = 10000;

absl::Status CheckFrameSize(const char* name, int size) {
  if (size < kMinFrameSize || size > kMaxFrameSize) {
    return absl::InvalidArgumentError(absl::StrCat(
        name, " must be in [", kMinFrameSize, ", ", kMaxFrameSize, "], got ",
        size));
  }
  return absl::OkStatus();
}

// The detections of `input`: moved out when no other packet shares its
// payload, copied when one does.
std::unique_ptr<std::vector<Detection>> TakeOrCopy(korvel::Packet& input) {
  using Input = std::unique_ptr<std::vector<Detection>>;
  Input* owned = input.GetMutableIfUnshared<Input>();
  if (owned != nullptr && *owned != nullptr) return std::move(*owned);
  const Input& shared = input.Get<Input>();
  return shared != nullptr ? std::make_unique<std::vector<Detection>>(*shared)
                           : std::make_unique<std::vector<Detection>>();
}

// value * to / from, truncated toward zero, saturated to int32.
int32_t Scale(int32_t value, int32_t to, int32_t from) {
  return quillon::ClampToInt32(int64_t{value} * to / from);
}

}  // namespace

class DetectionScalerCalculator : public korvel::CalculatorBase {
 public:
  static absl::Status GetContract(korvel::CalculatorContract* cc) {
    cc->InputSidePackets().Tag(kImageWidthTag).Set<int>();
    cc->InputSidePackets().Tag(kImageHeightTag).Set<int>();
    cc->Inputs().Index(0).Set<std::unique_ptr<std::vector<Detection>>>();
    cc->Outputs().Index(0).Set<std::vector<Detection>>();
    return absl::OkStatus();
  }

  absl::Status Open(korvel::CalculatorContext* cc) override {
    width_ = cc->InputSidePackets().Tag(kImageWidthTag).Get<int>();
    height_ = cc->InputSidePackets().Tag(kImageHeightTag).Get<int>();
    if (absl::Status status = CheckFrameSize(kImageWidthTag, width_);
        !status.ok()) {
      return status;
    }
    return CheckFrameSize(kImageHeightTag, height_);
  }

  absl::Status Process(korvel::CalculatorContext* cc) override {
    std::unique_ptr<std::vector<Detection>> detections =
        TakeOrCopy(cc->Inputs().Index(0).Value());
    for (Detection& detection : *detections) {
      if (absl::Status status = Rescale(&detection); !status.ok()) {
        return status;
      }
    }
    cc->Outputs().Index(0).Add(detections.release(), cc->InputTimestamp());
    return absl::OkStatus();
  }

 private:
  absl::Status Rescale(Detection* detection) const {
    const int32_t w = detection->image_params().image_width();
    const int32_t h = detection->image_params().image_height();
    if (w <= 0 || h <= 0) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Detection without a positive image size: ", w, "x", h));
    }
    detection->mutable_image_params()->set_image_width(width_);
    detection->mutable_image_params()->set_image_height(height_);
    switch (detection->detection_case()) {
      case Detection::kPersonDetection: {
        quillon::PersonDetection* person =
            detection->mutable_person_detection();
        RescaleRect(w, h, person->mutable_bounding_box());
        RescaleRect(w, h, person->mutable_unclipped_bounding_box());
        for (auto& landmark : *person->mutable_landmarks()) {
          RescalePoint(w, h, landmark.mutable_center());
        }
        return absl::OkStatus();
      }
      case Detection::kFaceDetection: {
        quillon::FaceDetection* face = detection->mutable_face_detection();
        RescaleRect(w, h, face->mutable_bounding_box());
        RescaleRect(w, h, face->mutable_unclipped_bounding_box());
        for (auto& landmark : *face->mutable_landmarks()) {
          RescalePoint(w, h, landmark.mutable_center());
        }
        for (auto& landmark : *face->mutable_face_landmarks()) {
          RescalePoint(w, h, landmark.mutable_center());
        }
        return absl::OkStatus();
      }
      default:
        return absl::InvalidArgumentError(absl::StrCat(
            "Unknown detection case: ",
            static_cast<int>(detection->detection_case())));
    }
  }

  void RescaleRect(int32_t w, int32_t h, quillon::Rect* rect) const {
    rect->set_x_min(Scale(rect->x_min(), width_, w));
    rect->set_y_min(Scale(rect->y_min(), height_, h));
    rect->set_x_max(Scale(rect->x_max(), width_, w));
    rect->set_y_max(Scale(rect->y_max(), height_, h));
  }

  void RescalePoint(int32_t w, int32_t h, quillon::Point3D* point) const {
    point->set_x(static_cast<float>(width_) * point->x() /
                 static_cast<float>(w));
    point->set_y(static_cast<float>(height_) * point->y() /
                 static_cast<float>(h));
    point->set_z(point->z());
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
};

REGISTER_CALCULATOR(::lumo::DetectionScalerCalculator);

}  // namespace lumo
