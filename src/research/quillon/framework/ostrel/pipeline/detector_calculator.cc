// Runs the detectors of the "DETECTORS" side packet on every "IMAGE" and
// emits one vector of detection records per image at its timestamp, on
// "DETECTIONS" (an owning pointer the next node may take over) or on
// "DETECTIONS_CONST". Images may be collected into batches; an optional
// "OPTIONS" input carries per-image detection options, and an optional
// "NUM_FRAMES_PROCESSED" output counts the images.

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/clock.h"
#include "fennic/lib/trace/start_stop_timer.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/formats/image_frame.h"
#include "research/quillon/framework/detect/detector.h"
#include "research/quillon/framework/ostrel/pipeline/detector_calculator.pb.h"
#include "research/quillon/proto/detection.pb.h"
#include "research/quillon/framework/util/quillon_error.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

constexpr char kImageTag[] = "IMAGE";
constexpr char kOptionsTag[] = "OPTIONS";
constexpr char kDetectorsTag[] = "DETECTORS";
constexpr char kDetectionsTag[] = "DETECTIONS";
constexpr char kDetectionsConstTag[] = "DETECTIONS_CONST";
constexpr char kNumFramesTag[] = "NUM_FRAMES_PROCESSED";
// Trace timer name shared by the single-image and batched paths.
constexpr char kTimerName[] = "orvane_DetectorCalculator";

using Detectors = std::vector<std::unique_ptr<Detector>>;
using DetectorsPacket = std::unique_ptr<Detectors>;
using Detections = std::vector<Detection>;


}  // namespace

// Borrows the detectors for the run. Process either runs them on one image or queues the image
// into a batch. Close flushes any queued batch, then emits the optional frame count.
class DetectorCalculator : public ostrel::Calculator {
 public:
  // The XOR check rejects both or neither of DETECTIONS and DETECTIONS_CONST; OPTIONS and
  // NUM_FRAMES_PROCESSED are typed only when connected.
  static absl::Status FillExpectations(const ostrel::CalculatorOptions& options,
                                       korvel::PacketTypeSet* inputs,
                                       korvel::PacketTypeSet* outputs,
                                       korvel::PacketTypeSet* input_side_packets) {
    inputs->Tag(kImageTag).Set<korvel::ImageFrame>();
    if (inputs->HasTag(kOptionsTag)) inputs->Tag(kOptionsTag).Set<DetectionOptions>();
    input_side_packets->Tag(kDetectorsTag).Set<DetectorsPacket>();
    RET_CHECK(outputs->HasTag(kDetectionsTag) ^ outputs->HasTag(kDetectionsConstTag));
    if (outputs->HasTag(kDetectionsTag)) {
      outputs->Tag(kDetectionsTag).Set<std::unique_ptr<Detections>>();
    } else {
      outputs->Tag(kDetectionsConstTag).Set<Detections>();
    }
    if (outputs->HasTag(kNumFramesTag)) outputs->Tag(kNumFramesTag).Set<int>();
    return absl::OkStatus();
  }

  absl::Status Open() override {
    // The side packet keeps ownership of the vector; detectors_ is a raw view that is valid while
    // that packet lives.
    detectors_ = InputSidePackets().Tag(kDetectorsTag).Get<DetectorsPacket>().get();
    RET_CHECK(detectors_ != nullptr);
    // Each detector is reset on Open, before any image reaches it.
    for (const std::unique_ptr<Detector>& detector : *detectors_) detector->Reset();
    options_ = Options().GetExtension(DetectorCalculatorOptions::ext);
    // Stats are recorded only when batching is on, because only ProcessBatch updates them.
    record_batch_stats_ = options_.batch_size() > 0 && options_.record_batch_stats();
    // When not running all detectors, every index must appear in the union; for example, two
    // detectors with union {1} fail on index 0.
    if (!options_.run_all_detectors()) {
      for (int i = 0; i < static_cast<int>(detectors_->size()); ++i) {
        RET_CHECK(std::find(options_.detector_indices_union().begin(),
                            options_.detector_indices_union().end(),
                            i) != options_.detector_indices_union().end())
            << "Detector index " << i << " not configured to run in the DetectionSubgraph";
      }
    }
    // Offset 0 promises outputs at the input timestamp. Batching emits later at older timestamps,
    // and the last-timestamp count is emitted in Close, so neither mode may make that promise.
    if (options_.batch_size() == 0 && !options_.output_num_frames_at_last_timestamp()) {
      SetOffset(korvel::TimestampDiff(0));
    }
    return absl::OkStatus();
  }

  absl::Status Process() override {
    // A timestamp without an image (e.g. only OPTIONS arrived) is skipped and not counted.
    if (Inputs().Tag(kImageTag).IsEmpty()) return absl::OkStatus();
    ++frames_processed_;
    last_timestamp_ = InputTimestamp();
    // batch_size 0 or 1 runs each image at once; only sizes above 1 queue.
    return options_.batch_size() > 1 ? AddToBatch() : ProcessSingle();
  }

  absl::Status Close() override {
    // Flushes a partly filled batch: with batch_size 3 and five images, images 4 and 5 are emitted
    // here.
    if (options_.batch_size() > 0) RETURN_IF_ERROR(ProcessBatch());
    if (Outputs().HasTag(kNumFramesTag)) {
      if (!options_.output_num_frames_at_last_timestamp()) {
        // PostStream unless the count is wanted at the last image's timestamp; in that mode
        // nothing is emitted if no image arrived.
        Outputs().Tag(kNumFramesTag).AddValue(frames_processed_, korvel::Timestamp::PostStream());
      } else if (last_timestamp_ != korvel::Timestamp::Unset()) {
        Outputs().Tag(kNumFramesTag).AddValue(frames_processed_, last_timestamp_);
      }
    }
    return absl::OkStatus();
  }

 private:
  // Only detector_indices_to_run picks what runs; Open validated the union, not this list.
  bool Selected(int index) const {
    return options_.run_all_detectors() ||
           std::find(options_.detector_indices_to_run().begin(),
                     options_.detector_indices_to_run().end(),
                     index) != options_.detector_indices_to_run().end();
  }

  // FillExpectations guarantees that exactly one of the two tags exists.
  korvel::OutputStream& DetectionsOutput() {
    return Outputs().HasTag(kDetectionsTag) ? Outputs().Tag(kDetectionsTag)
                                            : Outputs().Tag(kDetectionsConstTag);
  }

  // DETECTIONS wraps the vector in a further unique_ptr so a consumer can take ownership out of
  // the packet; DETECTIONS_CONST gives the vector itself to the packet.
  void Emit(std::unique_ptr<Detections> detections, korvel::Timestamp timestamp) {
    if (Outputs().HasTag(kDetectionsTag)) {
      Outputs().Tag(kDetectionsTag).Add(
          new std::unique_ptr<Detections>(std::move(detections)), timestamp);
    } else {
      Outputs().Tag(kDetectionsConstTag).Add(detections.release(), timestamp);
    }
  }

  // All selected detectors append to one vector in index order, so detector 0's records come
  // before detector 1's.
  absl::Status ProcessSingle() {
    fennic::StartStopTimer timer(kTimerName);
    const korvel::ImageFrame& image = Inputs().Tag(kImageTag).Get<korvel::ImageFrame>();
    // Default options unless an OPTIONS packet is present at this timestamp.
    DetectionOptions options;
    if (Inputs().HasTag(kOptionsTag) && !Inputs().Tag(kOptionsTag).IsEmpty()) {
      options = Inputs().Tag(kOptionsTag).Get<DetectionOptions>();
    }
    auto detections = std::make_unique<Detections>();
    for (int i = 0; i < static_cast<int>(detectors_->size()); ++i) {
      if (!Selected(i)) continue;
      absl::Status status =
          (*detectors_)[i]->Detect(InputTimestamp(), image, options, detections.get());
      // The first failing detector ends the call; later detectors don't run and nothing is emitted
      // for this image.
      if (!status.ok()) return QuillonError(status, KV_LOC);
    }
    Emit(std::move(detections), InputTimestamp());
    return absl::OkStatus();
  }

  absl::Status AddToBatch() {
    // Keeping the packet keeps the image alive until the batch runs.
    batch_images_.push_back(Inputs().Tag(kImageTag).Value());
    batch_timestamps_.push_back(InputTimestamp());
    // Holds the output bound at the oldest queued timestamp, so downstream waits for the queued
    // images instead of moving past them.
    DetectionsOutput().SetNextTimestampBound(batch_timestamps_.front());
    // Full batch runs now; otherwise it waits for more images or for Close.
    if (static_cast<int>(batch_images_.size()) == options_.batch_size()) return ProcessBatch();
    return absl::OkStatus();
  }

  absl::Status ProcessBatch() {
    fennic::StartStopTimer timer(kTimerName);
    // Close with nothing queued, including every Close when batch_size is 1, does nothing.
    if (batch_images_.empty()) return absl::OkStatus();
    const std::vector<korvel::Packet> packets = std::move(batch_images_);
    const std::vector<korvel::Timestamp> timestamps = std::move(batch_timestamps_);
    // Clearing after the move leaves the queues empty for the next batch, even if a detector fails
    // below.
    batch_images_.clear();
    batch_timestamps_.clear();
    std::vector<const korvel::ImageFrame*> images;
    std::vector<std::unique_ptr<Detections>> vectors;
    std::vector<Detections*> outputs;
    // images, vectors and outputs are parallel to timestamps: entry i belongs to timestamps[i],
    // and vectors owns the results until Emit.
    for (const korvel::Packet& packet : packets) {
      images.push_back(&packet.Get<korvel::ImageFrame>());
      vectors.push_back(std::make_unique<Detections>());
      outputs.push_back(vectors.back().get());
    }
    const absl::Time start = absl::Now();
    for (int i = 0; i < static_cast<int>(detectors_->size()); ++i) {
      if (!Selected(i)) continue;
      // Each detector sees the whole batch, so calls run a@1, a@2, a@3, then b@1, b@2, b@3.
      absl::Status status = (*detectors_)[i]->DetectBatch(timestamps, images, outputs);
      if (!status.ok()) return QuillonError(status, KV_LOC);
    }
    if (record_batch_stats_) {
      GetCounter("DetectionBatchProcessingUsecs")
          ->IncrementBy(absl::ToInt64Microseconds(absl::Now() - start));
      GetCounter("DetectionNumBatchesProcessed")->Increment();
    }
    // One packet per image at its own timestamp, in arrival order.
    for (size_t i = 0; i < vectors.size(); ++i) Emit(std::move(vectors[i]), timestamps[i]);
    return absl::OkStatus();
  }

  // Non-owning; set in Open.
  const Detectors* detectors_ = nullptr;
  DetectorCalculatorOptions options_;
  std::vector<korvel::Packet> batch_images_;
  std::vector<korvel::Timestamp> batch_timestamps_;
  bool record_batch_stats_ = false;
  // Counts only timestamps that carried an image.
  int frames_processed_ = 0;
  // Stays Unset until the first image, which is how Close knows none came.
  korvel::Timestamp last_timestamp_ = korvel::Timestamp::Unset();
};

REGISTER_CALCULATOR(::quillon::DetectorCalculator);

// Packets of the per-image options can be made by type name.
[[maybe_unused]] static const auto& kDetectionOptionsType =
    korvel::packet_internal::MessageRegistrationImpl<DetectionOptions>::registration;

}  // namespace quillon
