// A detector turns one image into detection records (faces, persons and
// other objects). Detectors are built by name from a quillon.DetectorConfig
// (see detector_factory.h) and used by one thread at a time; the tracklet
// counter alone is locked, so Reset may come from another thread.
#ifndef RESEARCH_QUILLON_FRAMEWORK_DETECT_DETECTOR_H_
#define RESEARCH_QUILLON_FRAMEWORK_DETECT_DETECTOR_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "korvel/framework/formats/image_frame.h"
#include "korvel/framework/timestamp.h"
#include "research/quillon/framework/detect/detection_options.pb.h"
#include "research/quillon/proto/detection.pb.h"

namespace quillon {

// Registers detector classes (module_factory.h, RegisterModule).
struct DetectorRegisterer {};

class Detector {
 public:
  static constexpr char kDefaultFaceClassLabel[] = "FACE";
  static constexpr char kDefaultPersonClassLabel[] = "PERSON";

  virtual ~Detector() = default;

  // Restarts tracklet ids: the next record gets 1.
  virtual void Reset();

  // Appends the records of `image`, taken at `timestamp`, to `detections`
  // (owned by the caller, never null).
  virtual absl::Status Detect(korvel::Timestamp timestamp,
                              const korvel::ImageFrame& image,
                              const DetectionOptions& options,
                              std::vector<Detection>* detections) = 0;

  // Detect for each image in turn, with empty options, into the output of
  // the same position. The vectors must have one size. Every image is run;
  // the first error is returned.
  virtual absl::Status DetectBatch(
      const std::vector<korvel::Timestamp>& timestamps,
      const std::vector<const korvel::ImageFrame*>& images,
      const std::vector<std::vector<Detection>*>& outputs);

 protected:
  // The next tracklet id, from 1.
  int32_t NextTrackletId();

 private:
  // A plain mutex: it is taken once per record, and the deadlock checks of
  // absl::Mutex would cost more than the increment.
  std::mutex counter_mutex_;
  int32_t counter_ ABSL_GUARDED_BY(counter_mutex_) = 0;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_DETECT_DETECTOR_H_
