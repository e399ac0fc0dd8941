// Turns the tracked people of each frame into salient points, the normalised
// points that the framer keeps inside the crop window, and decides when the
// crop window should move. It keeps a list of valid appearances (one per
// track: the people the current framing is built on, each kept as what its
// points are made from) and a re-framing state, MOTION or STATIONARY. Each appearances packet yields the points of every
// person in it, and a stabilised set from the valid list that is rewritten
// only in MOTION (or at a periodic regeneration). Re-framing starts when a
// new person has been seen steadily, a person leaves, a framed face drifts
// into the crop window's margins or moves by more than a fraction of it; it
// stops after a period without such events.
//
// Inputs: "APPEARANCES" (std::vector<quillon::Appearance>),
// "PREVIOUS_CROP_WINDOW" (quillon.Rect); optional "VIDEO_HEADER"
// (korvel::VideoHeader) and "SHOT_BOUNDARY" (bool). Outputs: "SALIENCY"
// (quillon.SalientPoints); optional "SMART_FRAMING_CONTEXT"
// (quillon.SmartFramingContext). Options:
// quillon.SaliencyGeneratorCalculatorOptions. The frame size comes from the
// options or from the first video header.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "albumen/vision/face/util/face_from_person_pose.h"
#include "albumen/vision/facenet/landmark_type.pb.h"
#include "base/logging.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/formats/video_header.h"
#include "research/quillon/auto_framing/calculators/framing_calculator_utils.h"
#include "research/quillon/auto_framing/calculators/saliency_generator_calculator.pb.h"
#include "research/quillon/auto_framing/util/math_util.h"
#include "research/quillon/proto/appearance.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"
#include "research/quillon/util/region_utils.h"
#include "util/task/status_macros.h"
#include "video/content_analysis/motion_stabilization/region_flow.pb.h"

namespace quillon {

using ::video::stabilization::SalientPoint;
using ::video::stabilization::SalientPointFrame;

constexpr char kVideoHeaderTag[] = "VIDEO_HEADER";
constexpr char kAppearancesTag[] = "APPEARANCES";
constexpr char kPreviousCropWindowTag[] = "PREVIOUS_CROP_WINDOW";
constexpr char kShotBoundaryTag[] = "SHOT_BOUNDARY";
constexpr char kSalientPointsTag[] = "SALIENCY";
constexpr char kSmartFramingContextTag[] = "SMART_FRAMING_CONTEXT";

namespace {

// The element of `field` at `*used`, then counted: one it held already, to
// be overwritten, or a new one. A record rewritten in place so reuses its
// elements without clearing each; TrimTo then drops those left over.
template <typename T>
T* NextElement(google::protobuf::RepeatedPtrField<T>* field, int* used) {
  const int index = (*used)++;
  return index < field->size() ? field->Mutable(index) : field->Add();
}

template <typename T>
void TrimTo(int used, google::protobuf::RepeatedPtrField<T>* field) {
  while (field->size() > used) field->RemoveLast();
}

// Writes the points of a frame over those it held. Every point of these
// records is written by Add alone, so overwriting one gives the point a new
// one would be.
class PointWriter {
 public:
  explicit PointWriter(SalientPointFrame* frame) : frame_(frame) {}

  // The next point: (x, y) as floats, weight 1, the type left unset.
  void Add(double x, double y) {
    SalientPoint* point = NextElement(frame_->mutable_point(), &used_);
    point->set_norm_point_x(static_cast<float>(x));
    point->set_norm_point_y(static_cast<float>(y));
    point->set_weight(1.0f);
  }

  // Drops the points left over from before.
  void Finish() { TrimTo(used_, frame_->mutable_point()); }

 private:
  SalientPointFrame* frame_;
  int used_ = 0;
};

// The centre of the last landmark of `type` in `landmarks`, or (0, 0).
template <typename Landmarks, typename Type>
Point3D LastLandmark(const Landmarks& landmarks, Type type) {
  Point3D center;
  for (const auto& landmark : landmarks) {
    if (landmark.type() == type) center = landmark.center();
  }
  return center;
}

// The last detection of `appearance` of the given case, or null.
const Detection* LastDetection(const Appearance& appearance,
                               Detection::DetectionCase detection_case) {
  const Detection* last = nullptr;
  for (const Detection& detection : appearance.detections()) {
    if (detection.detection_case() == detection_case) last = &detection;
  }
  return last;
}

}  // namespace

class SaliencyGeneratorCalculator : public ostrel::Calculator {
 public:
  static absl::Status FillExpectations(
      const ostrel::CalculatorOptions& options, korvel::PacketTypeSet* inputs,
      korvel::PacketTypeSet* outputs,
      korvel::PacketTypeSet* input_side_packets) {
    SetIfPresent<korvel::VideoHeader>(kVideoHeaderTag, inputs);
    inputs->Tag(kAppearancesTag).Set<std::vector<Appearance>>();
    inputs->Tag(kPreviousCropWindowTag).Set<Rect>();
    SetIfPresent<bool>(kShotBoundaryTag, inputs);
    outputs->Tag(kSalientPointsTag).Set<SalientPoints>();
    SetIfPresent<SmartFramingContext>(kSmartFramingContextTag, outputs);
    return absl::OkStatus();
  }

  absl::Status Open() override {
    options_ = Options().GetExtension(SaliencyGeneratorCalculatorOptions::ext);
    if (options_.frame_width() > 0 && options_.frame_height() > 0) {
      frame_width_ = options_.frame_width();
      frame_height_ = options_.frame_height();
      Reset();
    }
    return absl::OkStatus();
  }

  absl::Status Process() override {
    if (Inputs().HasTag(kVideoHeaderTag) &&
        !Inputs().Tag(kVideoHeaderTag).IsEmpty() &&
        (frame_width_ == 0 || frame_height_ == 0)) {
      RETURN_IF_ERROR(ReadFrameSize(
          Inputs().Tag(kVideoHeaderTag).Get<korvel::VideoHeader>(),
          &frame_width_, &frame_height_));
      Reset();
    }
    if (HoldsTrue(Inputs(), kShotBoundaryTag)) {
      VLOG(1) << "Shot boundary detected. Resetting the saliency generator.";
      Reset();
    }
    const korvel::Packet& appearances_packet =
        Inputs().Tag(kAppearancesTag).Value();
    if (appearances_packet.IsEmpty()) return absl::OkStatus();
    const korvel::Timestamp timestamp = appearances_packet.Timestamp();
    const auto& appearances = appearances_packet.Get<std::vector<Appearance>>();
    Rect previous_crop_window;
    if (!Inputs().Tag(kPreviousCropWindowTag).IsEmpty()) {
      previous_crop_window = Inputs().Tag(kPreviousCropWindowTag).Get<Rect>();
    }
    // Nothing changes unless the frame size is known.
    RET_CHECK_GT(frame_width_, 0) << "Frame size unknown: no positive "
                                     "frame_width/frame_height and no header";
    RET_CHECK_GT(frame_height_, 0);
    current_timestamp_ = timestamp.Value();

    SalientPoints* points = RecordForThisPacket();
    GenerateSalientPoints(appearances, previous_crop_window, points);
    Outputs().Tag(kSalientPointsTag).AddPacket(record_.At(timestamp));
    if (Outputs().HasTag(kSmartFramingContextTag)) {
      auto context = std::make_unique<SmartFramingContext>();
      context->set_image_width(frame_width_);
      context->set_image_height(frame_height_);
      context->set_timestamp_usec(current_timestamp_);
      *context->mutable_saliency_output() = *points;
      context->set_stationary(!motion_);
      context->mutable_appearances()->Reserve(appearances.size());
      for (const Appearance& appearance : appearances) {
        *context->add_appearances() = appearance;
      }
      Outputs().Tag(kSmartFramingContextTag).Add(context.release(), timestamp);
    }
    return absl::OkStatus();
  }

 private:
  // What the calculator reads of the face of an appearance.
  struct Face {
    Rect box;
    float pan_angle = 0;
    float tilt_angle = 0;
  };

  // All that the points of an appearance are made from, worked out once per
  // packet; the valid list keeps these instead of the appearances.
  struct Subject {
    int32_t track_id = 0;
    std::optional<Face> face;
    // Pixels; only with a face and when torso points are added.
    std::optional<std::pair<int32_t, int32_t>> torso;
  };

  // Returns to the start state, keeping the frame size.
  void Reset() {
    full_frame_window_.set_x_min(1);
    full_frame_window_.set_x_max(frame_width_ - 2);
    full_frame_window_.set_y_min(1);
    full_frame_window_.set_y_max(frame_height_ - 2);
    valid_subjects_.clear();
    record_ = korvel::Packet();
    last_regeneration_ = -1;
    inactivity_start_ = -1;
    motion_ = false;
    last_seen_.clear();
    eligible_times_.clear();
    current_timestamp_ = 0;
  }

  // The record to fill for this packet: the last one emitted, rewritten in
  // place once no other packet holds it, else a new one that carries the
  // last one's stabilised fields over.
  SalientPoints* RecordForThisPacket() {
    return record_.GetMutableOrRemake<SalientPoints>([this] {
      SalientPoints points;
      if (record_.IsEmpty()) return points;
      const SalientPoints& last = record_.Get<SalientPoints>();
      if (last.has_stabilized_salient_points()) {
        *points.mutable_stabilized_salient_points() =
            last.stabilized_salient_points();
      }
      *points.mutable_stabilized_saliency_groups() =
          last.stabilized_saliency_groups();
      return points;
    });
  }

  void GenerateSalientPoints(const std::vector<Appearance>& appearances,
                             const Rect& previous_crop_window,
                             SalientPoints* points) {
    subjects_.clear();
    for (const Appearance& appearance : appearances) {
      subjects_.push_back(SubjectOf(appearance));
    }
    GenerateSalientPointFrame(/*stabilized=*/false, points);
    if (UpdateValidAppearances(appearances, previous_crop_window)) {
      motion_ = true;
      inactivity_start_ = -1;
      VLOG(1) << "Switching from STATIONARY to MOTION state.";
    } else if (motion_) {
      if (inactivity_start_ == -1) inactivity_start_ = current_timestamp_;
      if (current_timestamp_ - inactivity_start_ >=
          options_.inactivity_duration_for_reframing_state_change_usec_()) {
        inactivity_start_ = -1;
        motion_ = false;
        VLOG(1) << "Switching from MOTION to STATIONARY.";
      }
    }
    const bool periodic_regeneration_due =
        options_.periodic_reframing_during_inactivity() &&
        current_timestamp_ - last_regeneration_ >=
            options_.periodic_reframing_period_during_inactivity_usec();
    if (!motion_ && !periodic_regeneration_due) return;
    for (size_t i = 0; i < appearances.size(); ++i) {
      if (FindValidSubject(subjects_[i].track_id) != nullptr) {
        AddAppearanceToSalientList(appearances[i], subjects_[i]);
      }
    }
    GenerateSalientPointFrame(/*stabilized=*/true, points);
    last_regeneration_ = current_timestamp_;
  }

  // Whether re-framing is triggered by this packet.
  bool UpdateValidAppearances(const std::vector<Appearance>& appearances,
                              const Rect& window) {
    for (const Appearance& appearance : appearances) {
      last_seen_[appearance.associated_track_id()] = current_timestamp_;
      UpdateEligibleAppearancesInMovingWindow(appearance);
    }
    bool trigger = false;
    if (ClearExpiredTracks()) {
      VLOG(1) << "Detected track disappearing from scene. Computing new "
                 "saliency.";
      trigger = true;
    }
    const float side = options_.side_edge_region_buffer_for_crop_window();
    const float vertical =
        options_.vertical_edge_region_buffer_for_crop_window();
    for (size_t i = 0; i < appearances.size(); ++i) {
      const Appearance& appearance = appearances[i];
      const Subject& subject = subjects_[i];
      const std::optional<Face>& face = subject.face;
      if (!face.has_value()) continue;
      const int32_t track_id = subject.track_id;
      const Subject* stored = FindValidSubject(track_id);
      if (stored == nullptr) {
        if (!valid_subjects_.empty()) {
          const auto it = eligible_times_.find(track_id);
          if (it == eligible_times_.end() ||
              static_cast<int64_t>(it->second.size()) <
                  options_.min_num_eligible_appearances_for_new_track()) {
            continue;
          }
          const float edge = options_.edge_region_buffer_for_full_frame();
          if (options_.ignore_new_tracks_at_camera_edges() &&
              IsFaceCrossingWindow(face->box, full_frame_window_, edge,
                                   edge)) {
            continue;
          }
        }
        AddAppearanceToSalientList(appearance, subject);
        const bool joins_quietly =
            window.has_x_min() &&
            !IsFaceCrossingWindow(face->box, window, side, vertical) &&
            valid_subjects_.size() > 1;
        if (!joins_quietly) {
          VLOG(1) << "Detected new track in the scene. Computing new saliency.";
          trigger = true;
        }
        continue;
      }
      if (!stored->face.has_value()) continue;
      // Refreshing the stored subject below replaces its face.
      const Rect stored_box = stored->face->box;
      if (RegionUtils::GetIntersectingArea(stored_box, window) != 0 &&
          IsFaceCrossingWindow(face->box, window, side, vertical)) {
        AddAppearanceToSalientList(appearance, subject);
        VLOG(1) << "Detected face going out of frame. Computing new saliency.";
        trigger = true;
      }
      if (options_.use_face_displacement()) {
        const float tx = static_cast<float>(
            motion_ ? options_.min_face_x_displacement_for_reframing_stop()
                    : options_.min_face_x_displacement_for_reframing());
        const float ty = static_cast<float>(
            motion_ ? options_.min_face_y_displacement_for_reframing_stop()
                    : options_.min_face_y_displacement_for_reframing());
        if (IsFaceDisplacementSignifcant(stored_box, face->box, window, tx,
                                         ty)) {
          AddAppearanceToSalientList(appearance, subject);
          VLOG(1) << "Major face displacement detected. Computing new "
                     "saliency.";
          trigger = true;
        }
      }
    }
    return trigger;
  }

  // Drops tracks unseen for too long; true when the valid list shrank.
  bool ClearExpiredTracks() {
    const size_t valid_before = valid_subjects_.size();
    for (auto it = last_seen_.begin(); it != last_seen_.end();) {
      const int64_t last_seen = it->second;
      const bool expired =
          last_seen < 0 ||
          current_timestamp_ - last_seen >
              options_.track_expiry_duration_usec() ||
          last_seen > current_timestamp_;
      if (!expired) {
        ++it;
        continue;
      }
      const int32_t track_id = it->first;
      eligible_times_.erase(track_id);
      RemoveValidSubjects(track_id);
      it = last_seen_.erase(it);
    }
    return valid_subjects_.size() < valid_before;
  }

  void UpdateEligibleAppearancesInMovingWindow(const Appearance& appearance) {
    const int32_t track_id = appearance.associated_track_id();
    if (IsAppearanceEligible(appearance)) {
      eligible_times_[track_id].push_back(current_timestamp_);
    }
    const auto it = eligible_times_.find(track_id);
    if (it == eligible_times_.end()) return;
    std::vector<int64_t>& times = it->second;
    times.erase(std::remove_if(times.begin(), times.end(),
                               [this](int64_t t) {
                                 return current_timestamp_ - t >=
                                        options_.moving_window_duration_for_eligible_appearances_usec();
                               }),
                times.end());
  }

  bool IsAppearanceEligible(const Appearance& appearance) const {
    const Detection* detection =
        LastDetection(appearance, Detection::kFaceDetection);
    if (detection == nullptr) return false;
    const FaceDetection& face = detection->face_detection();
    return face.bounding_box().x_max() - face.bounding_box().x_min() >=
               options_.min_face_width_for_saliency_px() &&
           face.detection_confidence() >=
               options_.min_detection_confidence_for_new_track();
  }

  const Subject* FindValidSubject(int32_t track_id) const {
    for (const Subject& valid : valid_subjects_) {
      if (valid.track_id == track_id) return &valid;
    }
    return nullptr;
  }

  void RemoveValidSubjects(int32_t track_id) {
    valid_subjects_.erase(
        std::remove_if(valid_subjects_.begin(), valid_subjects_.end(),
                       [track_id](const Subject& valid) {
                         return valid.track_id == track_id;
                       }),
        valid_subjects_.end());
  }

  // Replaces what the valid list holds of the appearance's track (at most
  // one entry per track) by `subject`, made from this appearance, at the
  // end. Does nothing for an appearance without detections.
  void AddAppearanceToSalientList(const Appearance& appearance,
                                  const Subject& subject) {
    if (appearance.detections().empty()) return;
    const auto it = std::find_if(
        valid_subjects_.begin(), valid_subjects_.end(),
        [&](const Subject& valid) { return valid.track_id == subject.track_id; });
    if (it == valid_subjects_.end()) {
      valid_subjects_.push_back(subject);
      return;
    }
    std::rotate(it, it + 1, valid_subjects_.end());
    valid_subjects_.back() = subject;
  }

  Subject SubjectOf(const Appearance& appearance) const {
    Subject subject;
    subject.track_id = appearance.associated_track_id();
    subject.face = GetFaceDetectionFromAppearance(appearance);
    if (subject.face.has_value() && options_.add_torso_point()) {
      subject.torso = TorsoPoint(appearance);
    }
    return subject;
  }

  // The box and angles of the last face detection of the appearance, else
  // of a face made from its last person's pose, else none. The angles of a
  // face from a pose are worked out only for the gaze point, their one use.
  std::optional<Face> GetFaceDetectionFromAppearance(
      const Appearance& appearance) const {
    if (const Detection* detection =
            LastDetection(appearance, Detection::kFaceDetection)) {
      const FaceDetection& face = detection->face_detection();
      return Face{face.bounding_box(), face.pan_angle(), face.tilt_angle()};
    }
    if (const Detection* person =
            LastDetection(appearance, Detection::kPersonDetection)) {
      const absl::StatusOr<PoseFace> fit =
          PoseFace::Fit(person->person_detection());
      if (!fit.ok()) return std::nullopt;
      Face face{fit->box()};
      if (options_.add_saliency_in_gaze_direction()) {
        FaceDetection made;
        fit->MakeFace(&made);
        face.pan_angle = made.pan_angle();
        face.tilt_angle = made.tilt_angle();
      }
      return face;
    }
    return std::nullopt;
  }

  // Rewrites `salient_points` and `saliency_groups` of `points` from the
  // subjects of the packet's appearances, or the stabilised fields from the
  // valid list.
  void GenerateSalientPointFrame(bool stabilized, SalientPoints* points) {
    PointWriter frame(stabilized ? points->mutable_stabilized_salient_points()
                                 : points->mutable_salient_points());
    auto* groups = stabilized
                       ? points->mutable_stabilized_saliency_groups()
                       : points->mutable_saliency_groups();
    int groups_used = 0;
    for (const Subject& subject : stabilized ? valid_subjects_ : subjects_) {
      if (!subject.face.has_value()) continue;
      AddSubjectSaliency(subject, &frame, NextElement(groups, &groups_used));
    }
    frame.Finish();
    TrimTo(groups_used, groups);
  }

  // Adds the points of a subject with a face to `frame`, and writes its
  // group over `group`.
  void AddSubjectSaliency(const Subject& subject, PointWriter* frame,
                          SaliencyGroup* group) const {
    const Face& face = *subject.face;
    const double width = frame_width_;
    const double height = frame_height_;
    const Rect& box = face.box;
    PointWriter group_frame(group->mutable_salient_points());
    for (const auto& [x, y] : {std::pair{box.x_min(), box.y_min()},
                               std::pair{box.x_min(), box.y_max()},
                               std::pair{box.x_max(), box.y_max()},
                               std::pair{box.x_max(), box.y_min()}}) {
      frame->Add(x / width, y / height);
      group_frame.Add(x / width, y / height);
    }
    if (const std::optional<std::pair<int32_t, int32_t>>& torso =
            subject.torso) {
      frame->Add(torso->first / width, torso->second / height);
      group_frame.Add(torso->first / width, torso->second / height);
    }
    if (options_.add_saliency_in_gaze_direction() &&
        options_.pan_angle_limit_for_gaze_framing() >=
            std::fabs(face.pan_angle)) {
      const float m = options_.face_framing_gaze_multiplier();
      const float cx =
          static_cast<float>(((box.x_min() + box.x_max()) * 0.5) / width);
      const float cy =
          static_cast<float>(((box.y_min() + box.y_max()) * 0.5) / height);
      frame->Add(std::clamp(face.pan_angle * m + cx, 0.0f, 1.0f),
                 std::clamp(m * face.tilt_angle / 10 + cy, 0.0f, 1.0f));
    }
    group_frame.Finish();
    group->set_group_id(subject.track_id);
    group->set_group_weight(static_cast<float>(box.x_max() - box.x_min()));
  }

  // From the hips of the last person with a full pose, else estimated from
  // the last face with six landmarks; pixels.
  std::optional<std::pair<int32_t, int32_t>> TorsoPoint(
      const Appearance& appearance) const {
    const Detection* person =
        LastDetection(appearance, Detection::kPersonDetection);
    if (person != nullptr && person->person_detection().landmarks_size() == 17) {
      return GetTorsoPointFromPose(person->person_detection());
    }
    const Detection* face = LastDetection(appearance, Detection::kFaceDetection);
    if (face != nullptr && face->face_detection().landmarks_size() == 6) {
      return EstimateTorsoPointFromFace(face->face_detection());
    }
    return std::nullopt;
  }

  static std::pair<int32_t, int32_t> GetTorsoPointFromPose(
      const PersonDetection& person) {
    const Point3D left = LastLandmark(person.landmarks(),
                                      PersonDetection::PersonLandmark::LEFT_HIP);
    const Point3D right = LastLandmark(
        person.landmarks(), PersonDetection::PersonLandmark::RIGHT_HIP);
    return {MathUtil::SaturatingTrunc((left.x() + right.x()) * 0.5f),
            MathUtil::SaturatingTrunc((left.y() + right.y()) * 0.5f)};
  }

  // Ten mouth-to-eye distances below the face centre, inside the frame.
  std::pair<int32_t, int32_t> EstimateTorsoPointFromFace(
      const FaceDetection& face) const {
    const Point3D left_eye = LastLandmark(face.landmarks(), facenet::LEFT_EYE);
    const Point3D right_eye =
        LastLandmark(face.landmarks(), facenet::RIGHT_EYE);
    const Point3D mouth = LastLandmark(face.landmarks(), facenet::MOUTH_CENTER);
    const Rect& box = face.bounding_box();
    const float d = mouth.y() - (left_eye.y() + right_eye.y()) * 0.5f;
    const int32_t ty = MathUtil::SaturatingTrunc(
        d * 10 + (box.y_min() + box.y_max()) * 0.5f);
    const int32_t tx =
        MathUtil::SaturatingTrunc((box.x_min() + box.x_max()) * 0.5f);
    return {std::clamp(tx, 0, frame_width_ - 1),
            std::clamp(ty, 0, frame_height_ - 1)};
  }

  // Whether `face` reaches into the margins of `window` (fractions a of its
  // width and b of its height). Sides on the frame border are not tested.
  bool IsFaceCrossingWindow(const Rect& face, const Rect& window, float a,
                            float b) const {
    const int64_t dx = MathUtil::SaturatingTrunc(
        a * static_cast<float>(window.x_max() - window.x_min()));
    const int64_t dy = MathUtil::SaturatingTrunc(
        b * static_cast<float>(window.y_max() - window.y_min()));
    return (window.x_min() > 0 && face.x_min() < window.x_min() + dx) ||
           (window.y_min() > 0 && face.y_min() < window.y_min() + dy) ||
           (window.x_max() < frame_width_ - 1 &&
            face.x_max() > window.x_max() - dx) ||
           (window.y_max() < frame_height_ - 1 &&
            face.y_max() > window.y_max() - dy);
  }

  static bool IsFaceDisplacementSignifcant(const Rect& previous,
                                           const Rect& current,
                                           const Rect& window, float tx,
                                           float ty) {
    const auto center = [](int32_t lo, int32_t hi) {
      return (static_cast<double>(lo) + hi) * 0.5;
    };
    const double dx = std::fabs(center(previous.x_min(), previous.x_max()) -
                                center(current.x_min(), current.x_max()));
    const double dy = std::fabs(center(previous.y_min(), previous.y_max()) -
                                center(current.y_min(), current.y_max()));
    return dx >= static_cast<float>(window.x_max() - window.x_min() + 1) * tx ||
           dy >= static_cast<float>(window.y_max() - window.y_min() + 1) * ty;
  }

  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;
  // The frame less its one-pixel border, for the frame-edge test.
  Rect full_frame_window_;
  SaliencyGeneratorCalculatorOptions options_;
  // The valid list: one subject per track, ordered by when it was last
  // added.
  std::vector<Subject> valid_subjects_;
  // The subject of each appearance of the current packet, kept for its
  // storage.
  std::vector<Subject> subjects_;
  // The packet of the record emitted last; its stabilised fields persist
  // between packets. Empty after a reset.
  korvel::Packet record_;
  int64_t current_timestamp_ = 0;
  // Track id to the time it was last seen, and to the times of its recent
  // eligible appearances.
  std::map<int32_t, int64_t> last_seen_;
  std::map<int32_t, std::vector<int64_t>> eligible_times_;
  // MOTION when true, STATIONARY when false.
  bool motion_ = false;
  int64_t inactivity_start_ = -1;
  int64_t last_regeneration_ = -1;
};

REGISTER_CALCULATOR(::quillon::SaliencyGeneratorCalculator);

}  // namespace quillon
