// Test helper: the detections of a scripted video, as a detector with a face
// embedder would report them. People stand side by side in a 1280 x 720
// frame, each in a column of their own, and sway smoothly; each visible
// person gives, per frame, a face (inside the top of the person's box,
// carrying a face template) and then a person with an upright pose. A person's templates vary a little from frame
// to frame but stay far closer to each other than to anyone else's, so an
// identity collection tells the people apart. A person can be hidden for a
// span of frames and comes back where the sway has carried them.
#ifndef RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_SYNTHETIC_VIDEO_H_
#define RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_SYNTHETIC_VIDEO_H_

#include <cstdint>
#include <vector>

#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/proto/primitives.pb.h"

namespace quillon::testing {

struct SyntheticVideoOptions {
  // Frames [first_frame, first_frame + num_frames) without `person`.
  struct Gap {
    int person = 0;
    int first_frame = 0;
    int num_frames = 0;
  };

  // 1 to 8 people, each in a column of their own.
  int num_people = 2;
  int num_frames = 30;
  double fps = 30;
  // Timestamp of frame 0, microseconds.
  int64_t start_us = 0;
  // Gives each person's face and person detections a shared group, so that
  // they make one appearance. Off, the detections carry no group, as the
  // shipped detector reports them.
  bool pair_face_and_person = false;
  std::vector<Gap> gaps;
};

// Two people for `num_frames` frames, each one's face and person grouped.
SyntheticVideoOptions TwoPairedPeople(int num_frames);

class SyntheticVideo {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

  explicit SyntheticVideo(const SyntheticVideoOptions& options);

  int num_frames() const { return options_.num_frames; }
  int num_people() const { return options_.num_people; }
  // Frame `frame` in microseconds: start_us + round(frame x 1e6 / fps).
  int64_t TimestampUs(int frame) const;
  // Frames in `seconds` of video, rounded.
  int FramesIn(double seconds) const;

  bool IsVisible(int person, int frame) const;
  Rect PersonBox(int person, int frame) const;
  Rect FaceBox(int person, int frame) const;
  // The face template `person` carries at `frame`.
  FaceSignature Signature(int person, int frame) const;

  // The frame's detections: for each visible person in order, the face and
  // then the person; with pairing, person p's two share group p.
  std::vector<Detection> Detections(int frame) const;

 private:
  SyntheticVideoOptions options_;
};

}  // namespace quillon::testing

#endif  // RESEARCH_QUILLON_FRAMEWORK_TRACK_TESTING_SYNTHETIC_VIDEO_H_
