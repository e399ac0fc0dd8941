/*
 * Drives DetectorCalculator through small graphs of fake detectors. Each fake logs its calls as
 * name@timestamp and appends one record labelled with its name. DetectorGraph builds a one-node
 * graph from option text and an outputs string, observes the "detections" stream when present, and
 * starts the run with the detectors as a side packet. Tests add images, wait for the graph, then
 * read copies of what the observer collected under its mutex. They cover per-image output,
 * detector selection, the union check in Open, batching and the flush on Close, error propagation,
 * the output tag rule, and one real image through the embedded model.
 */
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/formats/image_frame_opencv.h"
#include "korvel/framework/tool/status_util.h"
#include "opencv2/imgcodecs.hpp"
#include "research/quillon/framework/detect/mobile_ssd_detector.h"
#include "research/quillon/framework/ostrel/pipeline/detector_calculator.pb.h"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Detectors = std::vector<std::unique_ptr<Detector>>;

// Appends one general record per image, tagged with its own name; fails on
// images of width 1.
class FakeDetector : public Detector {
 public:
  // `calls` is shared by all fakes in a test, so its order shows which detector ran on which
  // image.
  explicit FakeDetector(std::string name, std::vector<std::string>* calls)
      : name_(std::move(name)), calls_(calls) {}
  absl::Status Detect(korvel::Timestamp timestamp, const korvel::ImageFrame& image,
                      const DetectionOptions&, std::vector<Detection>* detections) override {
    // Logged before the width check, so a failing call still shows up in `calls`.
    calls_->push_back(absl::StrCat(name_, "@", timestamp.Value()));
    // Width 1 is the failure trigger used by the error test.
    if (image.Width() == 1) return absl::InternalError("broken image");
    Detection detection;
    detection.set_class_label(name_);
    // Ids come from the Detector base; the first test expects them to count from 1 per detector.
    detection.set_tracklet_id(NextTrackletId());
    detections->push_back(detection);
    return absl::OkStatus();
  }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

// One observed packet: its timestamp and the class labels in record order.
struct Output {
  int64_t timestamp;
  std::vector<std::string> labels;
};

// Owns the graph and what its observer collected; the observer runs on graph threads, so the
// accessors return copies taken under mutex_.
class DetectorGraph {
 public:
  // A graph of one detector node with `options` (text of
  // DetectorCalculatorOptions) and the outputs of `outputs`.
  absl::Status Start(Detectors detectors, const std::string& options,
                     const std::string& outputs = "output_stream: \"DETECTIONS:detections\"") {
    ostrel::CalculatorGraphConfig config;
    // `outputs` is spliced in as the node's output_stream lines and `options` inside the extension
    // braces; e.g. "batch_size: 3" becomes options { [quillon.DetectorCalculatorOptions.ext]
    // {batch_size: 3} }.
    const std::string text = absl::StrCat(
        R"pb(input_stream: "image"
             node {
               calculator: "quillon.DetectorCalculator"
               input_side_packet: "DETECTORS:detectors"
               input_stream: "IMAGE:image" )pb",
        outputs, " options { [quillon.DetectorCalculatorOptions.ext] {", options, "} } }");
    CHECK(google::protobuf::TextFormat::ParseFromString(text, &config)) << text;
    // A failed contract check surfaces from Initialize or StartRun as the status Start returns.
    RETURN_IF_ERROR(graph_.Initialize(config));
    // "DETECTIONS_CONST:" does not contain "DETECTIONS:", so only owning-output setups get an
    // observer on the stream named "detections".
    if (outputs.find("DETECTIONS:") != std::string::npos) {
      RETURN_IF_ERROR(graph_.ObserveOutputStream("detections", [this](const korvel::Packet& p) {
        absl::MutexLock lock(&mutex_);
        // Unwraps the extra unique_ptr that Emit adds on DETECTIONS.
        const auto& detections = *p.Get<std::unique_ptr<std::vector<Detection>>>();
        records_.push_back(detections);
        Output out{p.Timestamp().Value(), {}};
        for (const Detection& d : detections) out.labels.push_back(d.class_label());
        outputs_.push_back(out);
        return absl::OkStatus();
      }));
    }
    // The packet holds a unique_ptr<Detectors>, the type the DETECTORS side packet declares.
    return graph_.StartRun(
        {{"detectors", korvel::Adopt(new std::unique_ptr<Detectors>(
                           std::make_unique<Detectors>(std::move(detectors))))}});
  }

  // The frame is moved into a heap copy that the packet adopts.
  absl::Status Add(int64_t timestamp, korvel::ImageFrame frame) {
    return graph_.AddPacketToInputStream(
        "image", korvel::Adopt(new korvel::ImageFrame(std::move(frame))).At(korvel::Timestamp(timestamp)));
  }

  // A copy, so callers can inspect the results without holding the lock.
  std::vector<Output> outputs() {
    absl::MutexLock lock(&mutex_);
    return outputs_;
  }
  std::vector<std::vector<Detection>> records() {
    absl::MutexLock lock(&mutex_);
    return records_;
  }
  korvel::CalculatorGraph& graph() { return graph_; }

 private:
  korvel::CalculatorGraph graph_;
  absl::Mutex mutex_;
  std::vector<Output> outputs_;
  std::vector<std::vector<Detection>> records_;
};

// A gray image of width x 2 pixels; width 1 makes FakeDetector fail.
korvel::ImageFrame Gray(int width) {
  return korvel::ImageFrame(ostrel::ImageFormat::GRAY8, width, 2);
}

// Index 0 is "a" and index 1 is "b", both logging to the same `calls`.
Detectors TwoFakes(std::vector<std::string>* calls) {
  Detectors detectors;
  detectors.push_back(std::make_unique<FakeDetector>("a", calls));
  detectors.push_back(std::make_unique<FakeDetector>("b", calls));
  return detectors;
}

TEST(DetectorCalculatorTest, EveryImageGivesOnePacketAtItsTimestamp) {
  std::vector<std::string> calls;
  DetectorGraph graph;
  ASSERT_TRUE(graph.Start(TwoFakes(&calls), "").ok());
  // Without batching, each image is processed as soon as it arrives.
  for (int64_t t : {10, 20, 30}) ASSERT_TRUE(graph.Add(t, Gray(4)).ok());
  ASSERT_TRUE(graph.graph().WaitUntilIdle().ok());
  const std::vector<Output> outputs = graph.outputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[1].timestamp, 20);
  // Both detectors' records share one vector, a before b.
  EXPECT_THAT(outputs[1].labels, ElementsAre("a", "b"));
  // Tracklet ids restart at 1 when the node opens, per detector.
  EXPECT_EQ(graph.records()[0][0].tracklet_id(), 1);
  // Third image, second detector: b's third id, since a's calls don't advance it.
  EXPECT_EQ(graph.records()[2][1].tracklet_id(), 3);
}

// The union covers both indices, so Open passes; to_run lists only 1, so only b runs.
TEST(DetectorCalculatorTest, SelectedDetectorsOnly) {
  std::vector<std::string> calls;
  DetectorGraph graph;
  ASSERT_TRUE(graph.Start(TwoFakes(&calls),
                          "run_all_detectors: false detector_indices_to_run: 1 "
                          "detector_indices_union: 0 detector_indices_union: 1")
                  .ok());
  ASSERT_TRUE(graph.Add(5, Gray(4)).ok());
  ASSERT_TRUE(graph.graph().WaitUntilIdle().ok());
  EXPECT_THAT(calls, ElementsAre("b@5"));
}

// Union {1} leaves index 0 out. The failure may come from StartRun or later when Open runs, hence
// the WaitUntilIdle fallback.
TEST(DetectorCalculatorTest, DetectorMissingFromTheUnionFailsOpen) {
  std::vector<std::string> calls;
  DetectorGraph graph;
  absl::Status status = graph.Start(
      TwoFakes(&calls), "run_all_detectors: false detector_indices_union: 1");
  if (status.ok()) status = graph.graph().WaitUntilIdle();
  EXPECT_THAT(status.message(),
              HasSubstr("Detector index 0 not configured to run in the DetectionSubgraph"));
}

TEST(DetectorCalculatorTest, BatchesAreEmittedImageByImage) {
  std::vector<std::string> calls;
  DetectorGraph graph;
  ASSERT_TRUE(graph.Start(TwoFakes(&calls), "batch_size: 3 record_batch_stats: true").ok());
  // Two images in a batch of three: nothing runs or is emitted yet.
  for (int64_t t : {1, 2}) ASSERT_TRUE(graph.Add(t, Gray(4)).ok());
  ASSERT_TRUE(graph.graph().WaitUntilIdle().ok());
  EXPECT_TRUE(graph.outputs().empty());
  // Image 3 fills the first batch; 4 and 5 start a second batch that stays queued, so only 1 to 3
  // come out.
  for (int64_t t : {3, 4, 5}) ASSERT_TRUE(graph.Add(t, Gray(4)).ok());
  ASSERT_TRUE(graph.graph().WaitUntilIdle().ok());
  const std::vector<Output> outputs = graph.outputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0].timestamp, 1);
  EXPECT_EQ(outputs[2].timestamp, 3);
  EXPECT_THAT(outputs[2].labels, ElementsAre("a", "b"));
  // Each detector runs over the whole batch before the next one starts.
  EXPECT_THAT(calls, ElementsAre("a@1", "a@2", "a@3", "b@1", "b@2", "b@3"));
}

// Emits five small gray images at timestamps 1 to 5, then ends its stream.
class FiveImagesSourceCalculator : public korvel::CalculatorBase {
 public:
  // One untagged ImageFrame output, connected as "image" in the graph below.
  static absl::Status GetContract(korvel::CalculatorContract* cc) {
    cc->Outputs().Index(0).Set<korvel::ImageFrame>();
    return absl::OkStatus();
  }
  absl::Status Process(korvel::CalculatorContext* cc) override {
    // StatusStop after five packets closes the source, which ends the image stream and lets
    // DetectorCalculator's Close run.
    if (count_ == 5) return korvel::tool::StatusStop();
    ++count_;
    // count_ is incremented first, so the timestamps are 1 to 5.
    cc->Outputs().Index(0).AddPacket(
        korvel::Adopt(new korvel::ImageFrame(Gray(4))).At(korvel::Timestamp(count_)));
    return absl::OkStatus();
  }

 private:
  int count_ = 0;
};
REGISTER_CALCULATOR(FiveImagesSourceCalculator);

// A source node lets the run finish on its own, so WaitUntilDone reaches Close without the test
// closing any input stream.
TEST(DetectorCalculatorTest, CloseFlushesThePartlyFilledBatch) {
  std::vector<std::string> calls;
  ostrel::CalculatorGraphConfig config;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      R"pb(node { calculator: "FiveImagesSourceCalculator" output_stream: "image" }
           node {
             calculator: "quillon.DetectorCalculator"
             input_side_packet: "DETECTORS:detectors"
             input_stream: "IMAGE:image"
             output_stream: "DETECTIONS:detections"
             options {
               [quillon.DetectorCalculatorOptions.ext] { batch_size: 3 record_batch_stats: true }
             }
           })pb",
      &config));
  korvel::CalculatorGraph graph;
  ASSERT_TRUE(graph.Initialize(config).ok());
  absl::Mutex mutex;
  std::vector<int64_t> timestamps;
  ASSERT_TRUE(graph
                  .ObserveOutputStream("detections",
                                       [&](const korvel::Packet& p) {
                                         absl::MutexLock lock(&mutex);
                                         timestamps.push_back(p.Timestamp().Value());
                                         return absl::OkStatus();
                                       })
                  .ok());
  ASSERT_TRUE(graph
                  .StartRun({{"detectors", korvel::Adopt(new std::unique_ptr<Detectors>(
                                               std::make_unique<Detectors>(TwoFakes(&calls))))}})
                  .ok());
  // Returns only after every node closed, so the flushed packets have already been observed.
  ASSERT_TRUE(graph.WaitUntilDone().ok());
  // A batch of three, then the two left over when the image stream ended.
  EXPECT_THAT(timestamps, ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(calls, ElementsAre("a@1", "a@2", "a@3", "b@1", "b@2", "b@3", "a@4", "a@5", "b@4",
                                 "b@5"));
}

TEST(DetectorCalculatorTest, DetectorErrorIsPassedOnAndNothingEmitted) {
  std::vector<std::string> calls;
  DetectorGraph graph;
  ASSERT_TRUE(graph.Start(TwoFakes(&calls), "").ok());
  // Width 1 makes detector a fail on its first call.
  ASSERT_TRUE(graph.Add(1, Gray(1)).ok());
  const absl::Status status = graph.graph().WaitUntilIdle();
  // The calculator wraps the detector's status with QuillonError and keeps its message.
  EXPECT_THAT(status.message(), HasSubstr("QuillonError: "));
  EXPECT_THAT(status.message(), HasSubstr("broken image"));
  EXPECT_TRUE(graph.outputs().empty());
  // b never runs after a fails, and no packet is emitted.
  EXPECT_THAT(calls, ElementsAre("a@1"));
}

// Both tags, or neither (only the count), fail the XOR RET_CHECK, and its condition text appears
// in the message.
TEST(DetectorCalculatorTest, ExactlyOneDetectionsOutput) {
  for (const char* outputs :
       {"output_stream: \"DETECTIONS:d\" output_stream: \"DETECTIONS_CONST:c\"",
        "output_stream: \"NUM_FRAMES_PROCESSED:n\""}) {
    std::vector<std::string> calls;
    DetectorGraph graph;
    EXPECT_THAT(graph.Start(TwoFakes(&calls), "", outputs).message(),
                HasSubstr("outputs->HasTag(kDetectionsTag) ^ outputs->HasTag(kDetectionsConstTag)"))
        << outputs;
  }
}

// Registered by the static in the calculator file, under the message's full name.
TEST(DetectorCalculatorTest, DetectionOptionsPacketsCanBeMadeByName) {
  EXPECT_TRUE(korvel::packet_internal::MessageHolderRegistry::IsRegistered("quillon.DetectionOptions"));
}

TEST(DetectorCalculatorTest, RealImageThroughTheEmbeddedModel) {
  DetectorConfig config;
  *config.mutable_mobile_ssd_detector_config()->mutable_ssd_client_options() =
      mobile_ssd::EmbeddedPersonDetectorOptions();
  // Person detection through the embedded model options; no file-based model is needed.
  absl::StatusOr<std::unique_ptr<Detector>> detector = MobileSSDDetector::Create(config);
  ASSERT_TRUE(detector.ok()) << detector.status();
  Detectors detectors;
  detectors.push_back(*std::move(detector));
  DetectorGraph graph;
  ASSERT_TRUE(graph.Start(std::move(detectors), "").ok());
  cv::Mat gray = cv::imread("../../../person/tensorflow/testdata/asl_again.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(gray.empty());
  korvel::ImageFrame frame(ostrel::ImageFormat::GRAY8, gray.cols, gray.rows);
  // Copies the decoded pixels into the frame through an OpenCV view of its buffer.
  gray.copyTo(korvel::formats::MatViewX(&frame));
  ASSERT_TRUE(graph.Add(100, std::move(frame)).ok());
  ASSERT_TRUE(graph.graph().WaitUntilIdle().ok());
  const std::vector<std::vector<Detection>> records = graph.records();
  // One image in, one packet out.
  ASSERT_EQ(records.size(), 1u);
  // The labelled face [145, 38, 180, 83] and person [81, 26, 234, 236].
  const Detection* face = nullptr;
  const Detection* person = nullptr;
  // Keeps the first face record and the first person record; the tolerances below are in pixels.
  for (const Detection& d : records[0]) {
    if (d.has_face_detection() && face == nullptr) face = &d;
    if (d.has_person_detection() && person == nullptr) person = &d;
  }
  ASSERT_NE(face, nullptr);
  ASSERT_NE(person, nullptr);
  const Rect& f = face->face_detection().bounding_box();
  // Face centre within 15 px of the labelled centre, x 162.5 and y 60.5.
  EXPECT_NEAR((f.x_min() + f.x_max()) / 2.0, (145 + 180) / 2.0, 15);
  EXPECT_NEAR((f.y_min() + f.y_max()) / 2.0, (38 + 83) / 2.0, 15);
  const Rect& p = person->person_detection().bounding_box();
  EXPECT_NEAR(p.x_min(), 81, 30);
  EXPECT_NEAR(p.x_max(), 234, 30);
  // Records carry the input timestamp 100.
  EXPECT_EQ(face->timestamp(), 100);
  EXPECT_EQ(face->face_detection().landmarks_size(), 6);
  // Both eyes inside the labelled face box.
  for (int k = 0; k < 2; ++k) {
    // Landmarks 0 and 1 are taken as the eyes.
    const Point3D& eye = face->face_detection().landmarks(k).center();
    EXPECT_GT(eye.x(), 145);
    EXPECT_LT(eye.x(), 180);
    EXPECT_GT(eye.y(), 38);
    EXPECT_LT(eye.y(), 83);
  }
}

}  // namespace
}  // namespace quillon
