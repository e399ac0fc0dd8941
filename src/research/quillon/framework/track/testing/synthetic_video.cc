/*
 * Scripts a deterministic video for tracking tests. PoseAt computes a person's column geometry
 * from the time alone; PersonBox and FaceBox round it to pixel boxes; Signature gives the face
 * template for a frame; Detections puts these together, a face then a person for each visible
 * person. The constructor checks the options once, and later calls only read options_, so frames
 * can be asked for in any order and always give the same result.
 */
#include "research/quillon/framework/track/testing/synthetic_video.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon::testing {
namespace {

// kJitterAxes sets the cycle length: frame f and frame f + 64 lean towards the same axis, so their
// templates are equal.
constexpr double kPi = 3.14159265358979323846;
// A person's identity is embedding axis `person`; each frame leans it
// towards one of the axes from kJitterAxis on, at this cosine.
constexpr int kJitterAxis = 64;
constexpr int kJitterAxes = 64;
constexpr double kJitterCosine = 0.98;

// Geometry of one person's column at one time.
struct Pose {
  double center_x;
  double top;
  double width;
  double height;
};

// Column width is 1280 / num_people. With 2 people the column is 640, the box is 200 x 500 and
// person 0 is centred at 320 +- 60 with its top at 150 +- 10, so the bottom stays at or above 660.
// With 8 people the column is 160, the box 80 x 200, and the sway +- 20. The x sway repeats every
// 6 s and the top bob every 3 s, with a phase that differs per person.
Pose PoseAt(int person, int num_people, double seconds) {
  const double column = static_cast<double>(SyntheticVideo::kWidth) / num_people;
  Pose pose;
  pose.width = std::min(200.0, column / 2);
  pose.height = 2.5 * pose.width;
  pose.center_x = column * (person + 0.5) +
                  std::min(60.0, column / 8) *
                      std::sin(2 * kPi * seconds / 6 + 1.3 * person);
  pose.top = 150 + 10 * std::sin(2 * kPi * seconds / 3 + 0.7 * person);
  return pose;
}

// Each edge is rounded on its own and the max edge is reduced by 1: x_min 220 with width 200 gives
// x from 220 to 419.
Rect RoundedBox(double x_min, double y_min, double width, double height) {
  return Box(std::lround(x_min), std::lround(y_min),
             std::lround(x_min + width) - 1, std::lround(y_min + height) - 1);
}

}  // namespace

SyntheticVideoOptions TwoPairedPeople(int num_frames) {
  SyntheticVideoOptions options;
  options.num_people = 2;
  options.num_frames = num_frames;
  options.pair_face_and_person = true;
  return options;
}

SyntheticVideo::SyntheticVideo(const SyntheticVideoOptions& options)
    : options_(options) {
  // The upper bound keeps each column at least 160 pixels wide, the 8-person case.
  CHECK(options.num_people >= 1 && options.num_people <= 8)
      << options.num_people << " people";
  CHECK(options.fps > 0) << options.fps;
  for (const SyntheticVideoOptions::Gap& gap : options.gaps) {
    CHECK(gap.person >= 0 && gap.person < options.num_people) << gap.person;
  }
}

int64_t SyntheticVideo::TimestampUs(int frame) const {
  // At 30 fps frame 1 is 33333.3 us, which rounds to 33333, and frame 2 is 66666.7 us, which
  // rounds to 66667. start_us is added after rounding.
  return options_.start_us + std::llround(frame * 1e6 / options_.fps);
}

int SyntheticVideo::FramesIn(double seconds) const {
  return static_cast<int>(std::lround(seconds * options_.fps));
}

bool SyntheticVideo::IsVisible(int person, int frame) const {
  for (const SyntheticVideoOptions::Gap& gap : options_.gaps) {
    // A gap hides frames in a half-open range, so num_frames 0 hides nothing. Overlapping gaps for
    // one person simply hide their union.
    if (gap.person == person && frame >= gap.first_frame &&
        frame < gap.first_frame + gap.num_frames) {
      return false;
    }
  }
  return true;
}

Rect SyntheticVideo::PersonBox(int person, int frame) const {
  // The pose depends only on frame / fps, not on start_us, so shifting the start moves timestamps
  // but not boxes.
  const Pose pose = PoseAt(person, options_.num_people, frame / options_.fps);
  return RoundedBox(pose.center_x - pose.width / 2, pose.top, pose.width,
                    pose.height);
}

Rect SyntheticVideo::FaceBox(int person, int frame) const {
  const Pose pose = PoseAt(person, options_.num_people, frame / options_.fps);
  // The face is 0.3 of the person width and 1.2 times as tall as it is wide, starting 4 % of the
  // person height below the top. With 2 people that is a 60 x 72 face 20 pixels below the box top.
  const double width = 0.3 * pose.width;
  return RoundedBox(pose.center_x - width / 2, pose.top + 0.04 * pose.height,
                    width, 1.2 * width);
}

FaceSignature SyntheticVideo::Signature(int person, int frame) const {
  // The identity axis is the person index and the lean axis cycles through 64..127 by frame.
  return FaceSignatureOf(
      Direction(person, kJitterAxis + frame % kJitterAxes, kJitterCosine));
}

std::vector<Detection> SyntheticVideo::Detections(int frame) const {
  const int64_t time_us = TimestampUs(frame);
  std::vector<Detection> detections;
  for (int p = 0; p < options_.num_people; ++p) {
    if (!IsVisible(p, frame)) continue;
    // The face gets confidence 0.95 and the person 0.9 with a pose, both above the shipped
    // defaults.
    Detection face = FaceAt(time_us, FaceBox(p, frame), 0.95);
    *face.mutable_face_detection()->mutable_signature() = Signature(p, frame);
    face.set_class_label("FACE");
    Detection body = PersonAt(time_us, PersonBox(p, frame), 0.9, true);
    body.set_class_label("PERSON");
    // The face is pushed before the person, and both are copied into the result. The image size
    // set here replaces PersonAt's size and gives the face one it otherwise lacks.
    for (Detection* d : {&face, &body}) {
      d->mutable_image_params()->set_image_width(kWidth);
      d->mutable_image_params()->set_image_height(kHeight);
      d->mutable_provenance()->set_detection_source_type(
          Detection::Provenance::DETECTOR);
      if (options_.pair_face_and_person) {
        // With pairing, the group id is the person's index, so person p's face and person share
        // group p.
        d->add_group_memberships()->set_detection_id_group(p);
      }
      detections.push_back(*d);
    }
  }
  return detections;
}

}  // namespace quillon::testing
