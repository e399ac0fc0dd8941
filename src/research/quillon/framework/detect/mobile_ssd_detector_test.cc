/*
 * Tests MobileSSDDetector in two ways: real images run through the embedded person detector
 * options, and a recording client registered under its own name that captures the bytes handed to
 * the model and returns scripted results. Helpers build configs, create detectors, load test
 * images as GRAY8 or SRGB frames, score boxes by IoU, and serialize records without their latency
 * so that runs can be compared byte for byte. Several tests compare one detector reused over
 * frames of differing sizes and formats with fresh detectors, so that state kept between calls
 * cannot change results. Label mappings, bad images, unknown clients and IsPersonFacingCamera are
 * covered too.
 */
#include "research/quillon/framework/detect/mobile_ssd_detector.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/formats/image_frame_opencv.h"
#include "korvel/framework/testing/log_capture.h"
#include "opencv2/imgcodecs.hpp"
#include "opencv2/imgproc.hpp"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"
#include "vision/face/tessary/utils/image_utils.h"

namespace mobile_ssd {

// A client of a 569x320 gray model that lends its input when the options'
// num_threads is 1 and records the pixels it is given; it returns `results`
// with the display names that `labels` held when it was made, and "unlisted"
// for a class index beyond them.
class InputRecordingClient : public Client {
 public:
  // The most recently constructed instance. Tests use it to reach the client that a detector made
  // internally, so it must be read right after MakeDetector and before any other client is
  // created.
  static InputRecordingClient* last;
  // Copied into each client when it is constructed, so it must be set before MakeDetector;
  // changing it afterwards does not affect existing clients.
  static std::vector<std::string> labels;

  InputRecordingClient() : labels_(labels) { last = this; }
  absl::Status InitializeClient(const ClientOptions& options) override {
    // Lending is chosen only by num_threads == 1; the input test sets 0 for the other case.
    lends_ = options.num_threads() == 1;
    return absl::OkStatus();
  }
  absl::Span<uint8_t> MutableInput() override {
    // An empty span signals no lent buffer, so the detector must pass pixels of its own to Detect.
    return lends_ ? absl::MakeSpan(input_) : absl::Span<uint8_t>();
  }
  absl::Status Detect(const uint8_t* data, DetectionResults* out) override {
    // True only when the detector wrote into the lent buffer and handed that same buffer back.
    in_place = data == input_.data();
    // Copies 569 * 320 bytes, the size of a packed one-channel model input, whichever buffer was
    // passed.
    seen.assign(data, data + input_.size());
    *out = results;
    return absl::OkStatus();
  }
  // Only the single-pointer Detect is served; the other overloads fail, so a detector that called
  // them would break the tests' ok checks.
  absl::Status Detect(const uint8_t*, int, int, int, int, DetectionResults*) override {
    return absl::UnimplementedError("");
  }
  absl::Status Detect(const uint8_t*, int, int, DetectionResults*) override {
    return absl::UnimplementedError("");
  }
  absl::Status BatchDetect(const uint8_t*, int, absl::Span<DetectionResults*>) override {
    return absl::UnimplementedError("");
  }
  void Cancel() override {}
  void SetInputDims(int, int) override {}
  int GetInputWidth() const override { return 569; }
  int GetInputHeight() const override { return 320; }
  int GetInputDepth() const override { return 1; }
  int GetNumberOfLabels() const override { return labels_.size(); }
  std::string GetLabelDisplayName(int index) const override {
    // The class index 7 case relies on this fallback for an index past the label list.
    return index >= 0 && index < GetNumberOfLabels() ? labels_[index] : "unlisted";
  }
  std::string GetLabelName(int) const override { return ""; }
  int GetLabelId(int) const override { return -1; }
  void SetLabelDisplayNameInResults(DetectionResults*) override {}
  void SetLabelNameInResults(DetectionResults*) override {}

  bool in_place = false;
  std::vector<uint8_t> seen;
  DetectionResults results;

 private:
  const std::vector<std::string> labels_;
  bool lends_ = false;
  std::vector<uint8_t> input_ = std::vector<uint8_t>(569 * 320);
};
InputRecordingClient* InputRecordingClient::last = nullptr;
std::vector<std::string> InputRecordingClient::labels;
// Registration by name is what lets set_mobile_ssd_client_name("InputRecordingClient") select this
// client.
REGISTER_MOBILE_SSD_CLIENT(InputRecordingClient);

}  // namespace mobile_ssd

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Configuration for the real-model tests: only the embedded person detector's client options are
// set.
DetectorConfig PipelineConfig() {
  DetectorConfig config;
  *config.mutable_mobile_ssd_detector_config()->mutable_ssd_client_options() =
      mobile_ssd::EmbeddedPersonDetectorOptions();
  return config;
}

// On failure this records a non-fatal failure with the status and returns nullptr, so callers
// ASSERT_NE to stop early.
std::unique_ptr<Detector> MakeDetector(const DetectorConfig& config = PipelineConfig()) {
  absl::StatusOr<std::unique_ptr<Detector>> detector = MobileSSDDetector::Create(config);
  EXPECT_TRUE(detector.ok()) << detector.status();
  return detector.ok() ? *std::move(detector) : nullptr;
}

// A committed test image as a frame of `format` (GRAY8 or SRGB).
korvel::ImageFrame LoadFrame(const std::string& file, ostrel::ImageFormat::Format format) {
  // Always decoded as gray, even for SRGB. An SRGB frame therefore has three equal channels, which
  // the RGB-versus-gray test depends on.
  cv::Mat gray = cv::imread("../../person/tensorflow/testdata/" + file, cv::IMREAD_GRAYSCALE);
  EXPECT_FALSE(gray.empty()) << file;
  korvel::ImageFrame frame(format, gray.cols, gray.rows);
  cv::Mat view = korvel::formats::MatViewX(&frame);
  if (format == ostrel::ImageFormat::GRAY8) {
    gray.copyTo(view);
  } else {
    // Fills all three channels with the gray value.
    cv::cvtColor(gray, view, cv::COLOR_GRAY2RGB);
  }
  return frame;
}

struct Box { int x0, y0, x1, y1; };

// The intersection width and height are clamped at 0 for disjoint boxes. Example: a =
// (0,0)-(10,10), b = (5,0)-(15,10) gives w = 5, h = 10, inter = 50, union 100 + 100 - 50 = 150,
// IoU 1/3.
float IoU(const Rect& a, const Box& b) {
  const float w = std::max(0, std::min(a.x_max(), b.x1) - std::max(a.x_min(), b.x0));
  const float h = std::max(0, std::min(a.y_max(), b.y1) - std::max(a.y_min(), b.y0));
  const float inter = w * h;
  const float area_a = (a.x_max() - a.x_min()) * (a.y_max() - a.y_min());
  return inter / (area_a + (b.x1 - b.x0) * (b.y1 - b.y0) - inter);
}

// Returns the highest-confidence face or person record, or nullptr if there is none. The strict >
// keeps the earliest of equal scores. Confidence is read from the face detection when one is set,
// else from the person detection.
const Detection* Best(const std::vector<Detection>& detections, bool face) {
  const Detection* best = nullptr;
  auto confidence = [](const Detection& d) {
    return d.has_face_detection() ? d.face_detection().detection_confidence()
                                  : d.person_detection().detection_confidence();
  };
  for (const Detection& d : detections) {
    if ((face ? d.has_face_detection() : d.has_person_detection()) &&
        (best == nullptr || confidence(d) > confidence(*best))) {
      best = &d;
    }
  }
  return best;
}

// The expected image size, then the labelled person and face boxes as (x0, y0, x1, y1) in pixels.
struct Fixture { const char* file; int width, height; Box person, face; };
constexpr Fixture kFixtures[] = {
    {"astronaut.jpg", 256, 256, {4, 5, 185, 256}, {91, 35, 132, 88}},
    {"asl_again.jpg", 320, 240, {81, 26, 234, 236}, {145, 38, 180, 83}}};

TEST(MobileSSDDetectorTest, RealImagesGiveFacesAndPersonsWhereLabelled) {
  std::unique_ptr<Detector> detector = MakeDetector();
  ASSERT_NE(detector, nullptr);
  for (const Fixture& f : kFixtures) {
    // Reset before each image so that the tracklet ids checked below start again from 1.
    detector->Reset();
    std::vector<Detection> detections;
    ASSERT_TRUE(detector->Detect(korvel::Timestamp(1234), LoadFrame(f.file, ostrel::ImageFormat::GRAY8),
                                 DetectionOptions(), &detections).ok());
    const Detection* face = Best(detections, true);
    const Detection* person = Best(detections, false);
    ASSERT_NE(face, nullptr) << f.file;
    ASSERT_NE(person, nullptr) << f.file;
    // The person box must overlap the labelled box by at least half, measured by IoU.
    EXPECT_GE(IoU(person->person_detection().bounding_box(), f.person), 0.5f) << f.file;
    // The face box is fitted to the six landmarks: larger than the labelled
    // box, so only the centres are compared.
    const Rect& face_box = face->face_detection().bounding_box();
    // Integer centres. A centre strictly inside the labelled face box passes even though the boxes
    // differ in size.
    const int cx = (face_box.x_min() + face_box.x_max()) / 2;
    const int cy = (face_box.y_min() + face_box.y_max()) / 2;
    EXPECT_GT(cx, f.face.x0) << f.file;
    EXPECT_LT(cx, f.face.x1) << f.file;
    EXPECT_GT(cy, f.face.y0) << f.file;
    EXPECT_LT(cy, f.face.y1) << f.file;
    EXPECT_EQ(face->face_detection().landmarks_size(), 6);
    EXPECT_EQ(face->face_detection().landmarks(0).type(), facenet::LEFT_EYE);
    EXPECT_TRUE(face->face_detection().has_pan_angle());
    // The pan angle's magnitude must stay under 45 for these roughly frontal faces.
    EXPECT_LT(std::abs(face->face_detection().pan_angle()), 45) << f.file;
    EXPECT_GT(face->face_detection().detection_confidence(), 0.5f);
    EXPECT_EQ(person->person_detection().landmarks_size(), 17);
    EXPECT_EQ(person->person_detection().landmarks(0).type(), PersonDetection::PersonLandmark::NOSE);
    EXPECT_EQ(face->class_label(), "FACE");
    EXPECT_EQ(person->class_label(), "PERSON");
    // Every record carries the call's timestamp and the frame's own size, not the model's 569x320.
    for (const Detection& d : detections) {
      EXPECT_EQ(d.timestamp(), 1234);
      EXPECT_EQ(d.image_params().image_width(), f.width);
      EXPECT_EQ(d.image_params().image_height(), f.height);
      EXPECT_EQ(d.provenance().detection_source_type(), Detection::Provenance::DETECTOR);
      EXPECT_GE(d.detection_latency(), 0);
    }
    // Ids count from 1 after the reset, one per record.
    std::vector<int> ids;
    for (const Detection& d : detections) ids.push_back(d.tracklet_id());
    std::vector<int> want(detections.size());
    // For three records the ids must be {1, 2, 3}, in record order.
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(ids, want);
  }
}

// The records of `frame` without their latency, ids counted from 1.
std::vector<std::string> Records(Detector& detector, const korvel::ImageFrame& frame) {
  // The reset makes ids start from 1, so two detectors' records can be compared. Latency is
  // cleared because it differs between runs.
  detector.Reset();
  std::vector<Detection> detections;
  EXPECT_TRUE(detector.Detect(korvel::Timestamp(1), frame, DetectionOptions(), &detections).ok());
  std::vector<std::string> records;
  for (Detection& d : detections) {
    d.clear_detection_latency();
    records.push_back(d.SerializeAsString());
  }
  return records;
}

TEST(MobileSSDDetectorTest, KeptBuffersGiveTheRecordsOfAFreshDetector) {
  // At the model's input size a GRAY8 frame has padded rows (569 is not a
  // multiple of the 16-byte alignment), which are packed before inference.
  korvel::ImageFrame model_size(ostrel::ImageFormat::GRAY8, 569, 320);
  // The default alignment pads each row past 569 bytes, so the detector must read these pixels row
  // by row.
  ASSERT_GT(model_size.WidthStep(), 569);
  const korvel::ImageFrame asl = LoadFrame("asl_again.jpg", ostrel::ImageFormat::GRAY8);
  cv::resize(korvel::formats::MatViewX(&asl), korvel::formats::MatViewX(&model_size),
             cv::Size(569, 320));
  // An alignment of 1 leaves the rows unpadded, so this frame holds the same pixels packed.
  korvel::ImageFrame packed(ostrel::ImageFormat::GRAY8, 569, 320, /*alignment_boundary=*/1);
  ASSERT_EQ(packed.WidthStep(), 569);
  korvel::formats::MatViewX(&model_size).copyTo(korvel::formats::MatViewX(&packed));
  std::unique_ptr<Detector> kept = MakeDetector();
  ASSERT_NE(kept, nullptr);
  // Each frame against a fresh detector on the same pixels, packed.
  const std::pair<const korvel::ImageFrame*, const korvel::ImageFrame*> sequence[] = {
      {&asl, &asl}, {&model_size, &packed}, {&asl, &asl}, {&model_size, &packed}};
  for (const auto& [frame, same_pixels] : sequence) {
    std::unique_ptr<Detector> fresh = MakeDetector();
    ASSERT_NE(fresh, nullptr);
    const std::vector<std::string> want = Records(*fresh, *same_pixels);
    // A non-empty expectation keeps the equality below from passing trivially.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Records(*kept, *frame), want) << frame->Width();
  }
  // After the gray frames, the kept detector meets a new format.
  const korvel::ImageFrame rgb = LoadFrame("astronaut.jpg", ostrel::ImageFormat::SRGB);
  std::unique_ptr<Detector> fresh = MakeDetector();
  EXPECT_EQ(Records(*kept, rgb), Records(*fresh, rgb));
}

// Records must be appended after whatever the caller's list already holds, and must leave those
// entries unchanged.
TEST(MobileSSDDetectorTest, RecordsFollowTheCallersOwn) {
  const korvel::ImageFrame frame = LoadFrame("astronaut.jpg", ostrel::ImageFormat::GRAY8);
  std::unique_ptr<Detector> fresh = MakeDetector();
  std::unique_ptr<Detector> kept = MakeDetector();
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(kept, nullptr);
  const std::vector<std::string> want = Records(*fresh, frame);
  ASSERT_FALSE(want.empty());
  // The second call of a detector appends to a list that already holds
  // records, the first call's among them.
  std::vector<Detection> detections(2);
  detections[0].set_class_label("earlier");
  detections[1].set_class_label("earlier too");
  for (int call = 0; call < 2; ++call) {
    // Reset so that ids match those of the fresh detector's records.
    kept->Reset();
    const size_t before = detections.size();
    ASSERT_TRUE(kept->Detect(korvel::Timestamp(1), frame, DetectionOptions(), &detections).ok());
    // On the second call, before is 2 plus the first call's count, so the new records must land
    // after both.
    ASSERT_EQ(detections.size(), before + want.size()) << call;
    for (size_t i = 0; i < want.size(); ++i) {
      // A copy, so clearing the latency does not alter the list that is checked afterwards.
      Detection record = detections[before + i];
      record.clear_detection_latency();
      EXPECT_EQ(record.SerializeAsString(), want[i]) << call << " " << i;
    }
  }
  EXPECT_EQ(detections[0].class_label(), "earlier");
  EXPECT_EQ(detections[1].class_label(), "earlier too");
}

TEST(MobileSSDDetectorTest, ModelInputIsTheResizedAndConvertedImage) {
  // Written into the client's input when it lends it, else passed packed.
  // Each image follows one of other pixels.
  const korvel::ImageFrame gray = LoadFrame("asl_again.jpg", ostrel::ImageFormat::GRAY8);
  const korvel::ImageFrame rgb = LoadFrame("asl_again.jpg", ostrel::ImageFormat::SRGB);
  const korvel::ImageFrame other_gray = LoadFrame("astronaut.jpg", ostrel::ImageFormat::GRAY8);
  const korvel::ImageFrame other_rgb = LoadFrame("astronaut.jpg", ostrel::ImageFormat::SRGB);
  korvel::ImageFrame model_size(ostrel::ImageFormat::GRAY8, 569, 320);
  // Padded rows, as in the previous test.
  ASSERT_GT(model_size.WidthStep(), 569);
  cv::resize(korvel::formats::MatViewX(&gray), korvel::formats::MatViewX(&model_size),
             cv::Size(569, 320));
  // As high as the model's input, with padded rows.
  korvel::ImageFrame model_height(ostrel::ImageFormat::GRAY8, 427, 320);
  ASSERT_GT(model_height.WidthStep(), 427);
  cv::resize(korvel::formats::MatViewX(&gray), korvel::formats::MatViewX(&model_height),
             cv::Size(427, 320));
  korvel::ImageFrame model_size_rgb(ostrel::ImageFormat::SRGB, 569, 320);
  cv::cvtColor(korvel::formats::MatViewX(&model_size),
               korvel::formats::MatViewX(&model_size_rgb), cv::COLOR_GRAY2RGB);
  // num_threads 1 makes the client lend its input buffer, and 0 makes it refuse.
  for (const bool lends : {true, false}) {
    DetectorConfig config;
    mobile_ssd::ClientOptions* options =
        config.mutable_mobile_ssd_detector_config()->mutable_ssd_client_options();
    options->set_mobile_ssd_client_name("InputRecordingClient");
    options->set_num_threads(lends ? 1 : 0);
    std::unique_ptr<Detector> detector = MakeDetector(config);
    ASSERT_NE(detector, nullptr);
    // This is the client of the detector just made, because MakeDetector constructed it last.
    mobile_ssd::InputRecordingClient* client = mobile_ssd::InputRecordingClient::last;
    // Each frame follows one with different pixels, so any bytes left over from the previous call
    // would show up in seen.
    for (const korvel::ImageFrame* frame : std::vector<const korvel::ImageFrame*>{
             &other_gray, &model_size, &other_rgb, &model_size_rgb, &gray, &other_rgb, &rgb,
             &model_height}) {
      // The expected model input: the frame resized to 569x320 and converted to one channel.
      absl::StatusOr<cv::Mat> want = vision_face_tessary_utils::ResizeAndColorConvertMat(
          korvel::formats::MatViewX(frame), 569, 320, 1);
      ASSERT_TRUE(want.ok());
      // The clone is continuous, so datastart to dataend are exactly the 569 * 320 packed bytes.
      const cv::Mat packed = want->clone();
      std::vector<Detection> detections;
      ASSERT_TRUE(detector->Detect(korvel::Timestamp(1), *frame, DetectionOptions(), &detections).ok());
      EXPECT_EQ(client->in_place, lends) << frame->Width() << " " << frame->Format();
      EXPECT_EQ(client->seen, std::vector<uint8_t>(packed.datastart, packed.dataend))
          << frame->Width() << " " << frame->Format() << (lends ? ", lent input" : "");
    }
  }
}

// The SRGB frame repeats the gray value in every channel, so converting back yields the same gray
// input. With a reset between the calls, the records must then match exactly.
TEST(MobileSSDDetectorTest, RgbImageGivesTheDetectionsOfItsGrayImage) {
  std::unique_ptr<Detector> detector = MakeDetector();
  ASSERT_NE(detector, nullptr);
  std::vector<Detection> gray, rgb;
  ASSERT_TRUE(detector->Detect(korvel::Timestamp(1), LoadFrame("asl_again.jpg", ostrel::ImageFormat::GRAY8),
                               DetectionOptions(), &gray).ok());
  detector->Reset();
  ASSERT_TRUE(detector->Detect(korvel::Timestamp(1), LoadFrame("asl_again.jpg", ostrel::ImageFormat::SRGB),
                               DetectionOptions(), &rgb).ok());
  ASSERT_EQ(gray.size(), rgb.size());
  for (size_t i = 0; i < gray.size(); ++i) {
    gray[i].clear_detection_latency();
    rgb[i].clear_detection_latency();
    EXPECT_EQ(gray[i].SerializeAsString(), rgb[i].SerializeAsString()) << i;
  }
}

TEST(MobileSSDDetectorTest, LabelMappingsIgnoreAndThreshold) {
  korvel::ImageFrame frame = LoadFrame("astronaut.jpg", ostrel::ImageFormat::GRAY8);
  // Each case gives one mapping (class label, type and threshold), the raw-output flag, and
  // whether faces and persons are expected.
  struct Case {
    const char* what;
    const char* label;
    DetectionLabelMapping::DetectionType type;
    double threshold;
    bool raw;
    bool faces, persons;
  };
  for (const Case& c : {
           // Ignoring faces removes them and logs a line. A 0.9999 person threshold removes
           // persons, but not with raw detections. A mapping with no type keeps persons despite
           // its threshold and logs a line.
           Case{"ignored faces", "face", DetectionLabelMapping::IGNORE, 0, false, false, true},
           Case{"strict persons", "person", DetectionLabelMapping::PERSON_DETECTION, 0.9999, false, true, false},
           Case{"strict persons, raw", "person", DetectionLabelMapping::PERSON_DETECTION, 0.9999, true, true, true},
           Case{"mapping without type", "person", DetectionLabelMapping::UNKNOWN, 0.9999, false, true, true}}) {
    DetectorConfig config = PipelineConfig();
    DetectionLabelMapping* mapping = config.mutable_mobile_ssd_detector_config()->add_label_mappings();
    mapping->set_class_label(c.label);
    mapping->set_detection_type(c.type);
    mapping->set_detection_confidence_threshold(c.threshold);
    config.mutable_mobile_ssd_detector_config()->mutable_ssd_client_options()
        ->set_output_raw_detections(c.raw);
    // Started before MakeDetector, so messages logged while the detector is created are captured
    // too.
    korvel::testing::LogCapture log;
    std::unique_ptr<Detector> detector = MakeDetector(config);
    ASSERT_NE(detector, nullptr);
    std::vector<Detection> detections;
    ASSERT_TRUE(detector->Detect(korvel::Timestamp(1), frame, DetectionOptions(), &detections).ok());
    EXPECT_EQ(Best(detections, true) != nullptr, c.faces) << c.what;
    EXPECT_EQ(Best(detections, false) != nullptr, c.persons) << c.what;
    if (!c.faces) {
      EXPECT_THAT(log.lines(), Contains(HasSubstr("Unsupported detection type for class FACE")));
    }
    if (c.type == DetectionLabelMapping::UNKNOWN) {
      EXPECT_THAT(log.lines(), Contains(HasSubstr(
          "Label mapping detection type not set for label: person")));
    }
    if (c.raw) {
      ASSERT_FALSE(detections.empty());
      // Every box gives one record per class, sharing its group.
      EXPECT_EQ(detections[0].group_memberships(0).detection_id_group(), 0);
      EXPECT_EQ(detections[1].group_memberships(0).detection_id_group(), 0);
      EXPECT_EQ(detections[2].group_memberships(0).detection_id_group(), 1);
    }
  }
}

TEST(MobileSSDDetectorTest, ClassesFollowTheMappingsOfTheirUpperCasedDisplayNames) {
  // Set before MakeDetector, because the client copies the labels at construction.
  mobile_ssd::InputRecordingClient::labels = {"face", "Person", "cat", "hand", "Dog"};
  DetectorConfig config;
  MobileSSDDetectorConfig* ssd = config.mutable_mobile_ssd_detector_config();
  ssd->mutable_ssd_client_options()->set_mobile_ssd_client_name("InputRecordingClient");
  // The mapping labels differ in case from the display names: "PERSON" against "Person", "Cat"
  // against "cat", "dog" against "Dog". The expected detection kinds below show that they still
  // match.
  for (const auto& [label, type, threshold] :
       {std::tuple<const char*, DetectionLabelMapping::DetectionType, double>{
            "PERSON", DetectionLabelMapping::PERSON_DETECTION, 0.7},
        {"Cat", DetectionLabelMapping::ANIMAL_DETECTION, 0},
        {"HAND", DetectionLabelMapping::BODYPART_DETECTION, 0},
        {"dog", DetectionLabelMapping::IGNORE, 0}}) {
    DetectionLabelMapping* mapping = ssd->add_label_mappings();
    mapping->set_class_label(label);
    mapping->set_detection_type(type);
    mapping->set_detection_confidence_threshold(threshold);
  }
  std::unique_ptr<Detector> detector = MakeDetector(config);
  ASSERT_NE(detector, nullptr);
  // The expected record kind, or DETECTION_NOT_SET when the box must yield no record.
  struct Case { int class_index; float score; Detection::DetectionCase want; };
  // Confidence is the logistic of the score: 0.5 at 0, 0.88 at 2.
  const Case cases[] = {
      {1, 0, Detection::DETECTION_NOT_SET},  // under its threshold
      {0, 0, Detection::kFaceDetection},     // the default face mapping
      {1, 2, Detection::kPersonDetection},
      {2, 0, Detection::kAnimalDetection},
      {4, 5, Detection::DETECTION_NOT_SET},  // ignored
      {3, 0, Detection::kBodyPartDetection},
      {7, 0, Detection::kGeneralDetection},  // no display name in the label map
      {0, -3, Detection::kFaceDetection},
  };
  // Filled after the detector exists. The client copies it out on every Detect, so both images get
  // the same boxes.
  mobile_ssd::DetectionResults& results = mobile_ssd::InputRecordingClient::last->results;
  for (const Case& c : cases) {
    mobile_ssd::Detection* box = results.add_detection();
    box->add_class_index(c.class_index);
    box->add_score(c.score);
    // Every box spans (0.25, 0.25) to (0.5, 0.5) in normalized coordinates; only class and score
    // differ.
    for (auto* list : {box->mutable_box()->mutable_ymin(), box->mutable_box()->mutable_xmin()}) {
      list->Add(0.25f);
    }
    for (auto* list : {box->mutable_box()->mutable_ymax(), box->mutable_box()->mutable_xmax()}) {
      list->Add(0.5f);
    }
  }
  // The pixels do not matter here, since the client's results are scripted.
  const korvel::ImageFrame frame(ostrel::ImageFormat::GRAY8, 569, 320);
  // The second image shows that the mappings resolved once stay those of
  // their classes.
  for (int image = 0; image < 2; ++image) {
    std::vector<Detection> detections;
    ASSERT_TRUE(detector->Detect(korvel::Timestamp(1), frame, DetectionOptions(), &detections).ok());
    // The records must follow the cases' order, with dropped cases skipped.
    auto record = detections.begin();
    for (const Case& c : cases) {
      if (c.want == Detection::DETECTION_NOT_SET) continue;
      ASSERT_NE(record, detections.end());
      // The label is the display name in its own case ("Person", or "unlisted" for index 7), not
      // upper-cased.
      const std::string label = mobile_ssd::InputRecordingClient::last->GetLabelDisplayName(c.class_index);
      EXPECT_EQ(record->detection_case(), c.want) << label;
      EXPECT_EQ(record->class_label(), label);
      ++record;
    }
    // No records beyond the expected ones.
    EXPECT_EQ(record, detections.end());
  }
}

TEST(MobileSSDDetectorTest, BadImagesAreErrors) {
  std::unique_ptr<Detector> detector = MakeDetector();
  ASSERT_NE(detector, nullptr);
  std::vector<Detection> detections;
  struct Case { const char* what; korvel::ImageFrame frame; const char* message; };
  std::vector<Case> cases;
  // A default frame, a float format and a zero width must each return InvalidArgument.
  cases.push_back({"empty", korvel::ImageFrame(), "Unsupported detection image format"});
  cases.push_back({"float", korvel::ImageFrame(ostrel::ImageFormat::VEC32F1, 4, 4),
                   "Unsupported detection image format VEC32F1"});
  cases.push_back({"zero size", korvel::ImageFrame(ostrel::ImageFormat::GRAY8, 0, 4),
                   "Empty detection image"});
  for (const Case& c : cases) {
    const absl::Status status =
        detector->Detect(korvel::Timestamp(1), c.frame, DetectionOptions(), &detections);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.what;
    EXPECT_THAT(status.message(), HasSubstr(c.message)) << c.what;
  }
  // The failed calls must not add records.
  EXPECT_TRUE(detections.empty());
}

TEST(MobileSSDDetectorTest, UnknownClientIsAnErrorNotACrash) {
  DetectorConfig config = PipelineConfig();
  config.mutable_mobile_ssd_detector_config()->mutable_ssd_client_options()
      ->set_mobile_ssd_client_name("NoSuchClient");
  absl::StatusOr<std::unique_ptr<Detector>> detector = MobileSSDDetector::Create(config);
  EXPECT_EQ(detector.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(detector.status().message(), HasSubstr(
      "Could not create MobileSSD client from the provided ssd_client_options: "));
  // A config without a MobileSSD section is rejected in the same way.
  EXPECT_EQ(MobileSSDDetector::Create(DetectorConfig()).status().code(),
            absl::StatusCode::kInvalidArgument);
}

TEST(IsPersonFacingCameraTest, Table) {
  using Landmark = PersonDetection::PersonLandmark;
  struct Point { Landmark::LandmarkType type; float x, y; };
  struct Case { const char* what; std::vector<Point> points; int want; };  // -1: unknown
  // Uses the left shoulder, right shoulder and left hip. Example: the own left shoulder at x 60
  // and the right at x 40 means the person faces the camera. Mirrored, the back is turned. The
  // left hip is required.
  for (const Case& c : std::vector<Case>{
           {"facing: own left on the image's right",
            {{Landmark::LEFT_SHOULDER, 60, 10}, {Landmark::RIGHT_SHOULDER, 40, 10}, {Landmark::LEFT_HIP, 58, 40}}, 1},
           {"back turned",
            {{Landmark::LEFT_SHOULDER, 40, 10}, {Landmark::RIGHT_SHOULDER, 60, 10}, {Landmark::LEFT_HIP, 42, 40}}, 0},
           {"collinear counts as facing",
            {{Landmark::LEFT_SHOULDER, 0, 0}, {Landmark::RIGHT_SHOULDER, 10, 10}, {Landmark::LEFT_HIP, 20, 20}}, 1},
           {"no left hip", {{Landmark::LEFT_SHOULDER, 60, 10}, {Landmark::RIGHT_SHOULDER, 40, 10}}, -1}}) {
    PersonDetection person;
    for (const Point& p : c.points) {
      Landmark* landmark = person.add_landmarks();
      landmark->set_type(p.type);
      landmark->mutable_center()->set_x(p.x);
      landmark->mutable_center()->set_y(p.y);
    }
    absl::StatusOr<bool> facing = IsPersonFacingCamera(person);
    if (c.want < 0) {
      EXPECT_EQ(facing.status().code(), absl::StatusCode::kNotFound) << c.what;
    } else {
      ASSERT_TRUE(facing.ok()) << c.what;
      EXPECT_EQ(*facing, c.want == 1) << c.what;
    }
  }
}

}  // namespace
}  // namespace quillon
