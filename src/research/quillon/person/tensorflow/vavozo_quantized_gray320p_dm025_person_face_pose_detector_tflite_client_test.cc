/*
 * Checks the embedded files against freshly generated anchors, then runs the embedded client built
 * from the shared options. It covers the client's reported layout and labels, detections on two
 * real images, the fact that option fields cannot change its layout, class whitelisting and input
 * validation. The factory tests cover unknown names and the generic client, which must give
 * byte-identical results when fed the same three files as external content.
 */
#include "research/quillon/person/tensorflow/vavozo_quantized_gray320p_dm025_person_face_pose_detector_tflite_client.h"

#include <algorithm>
#include <string>
#include <vector>

#include "albumen/vision/object_detection/mobile/utils/anchor_generator.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "korvel/framework/testing/log_capture.h"
#include "opencv2/imgcodecs.hpp"
#include "opencv2/imgproc.hpp"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"
#include "research/quillon/person/tensorflow/embedded_files.h"

namespace mobile_ssd {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Must equal the client name set by EmbeddedPersonDetectorOptions and the name that the
// registration in the client's source reports.
constexpr char kClientName[] = "VavozoQuantizedGray320pDM025PersonFacePoseDetectorTfliteClient";

ClientOptions PipelineOptions() { return EmbeddedPersonDetectorOptions(); }

// EXPECT rather than ASSERT: a generator failure is reported, and the returned encoding then fails
// the byte comparison as well.
CenterSizeEncoding GeneratedAnchors() {
  CenterSizeEncoding anchors;
  EXPECT_TRUE(GenerateSsdAnchors(EmbeddedPersonDetectorAnchorOptions(), &anchors).ok());
  return anchors;
}

TEST(EmbeddedFilesTest, AnchorFileIsTheGeneratorsOutputByteForByte) {
  const EmbeddedFile* file =
      vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_anchors_embed_create();
  // 72,960 is 3,648 anchors times 20 bytes, which works out to five bytes for each y, x, h and w
  // value.
  EXPECT_EQ(file->size, 72960u);
  // Ties the embedded anchor file to the anchor options; changing either one without the other
  // fails here.
  EXPECT_EQ(std::string(file->data, file->size), GeneratedAnchors().SerializeAsString());
  // The table ends with an all-zero record.
  EXPECT_EQ(file[1].data, nullptr);
  EXPECT_EQ(file[1].size, 0u);
}

TEST(EmbeddedFilesTest, ModelAndLabelMapRecords) {
  const EmbeddedFile* model =
      vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_embed_create();
  EXPECT_STREQ(model->name, "vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025.tflite");
  // Guards the read of bytes 4 to 7, where a TensorFlow Lite flatbuffer carries its "TFL3"
  // identifier.
  ASSERT_GT(model->size, 8u);
  EXPECT_EQ(std::string(model->data + 4, 4), "TFL3");
  // Checks the .balign 16 of the embedding macro.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(model->data) % 16, 0u);
  EXPECT_NE(std::vector<uint8_t>(model->md5, model->md5 + 16), std::vector<uint8_t>(16, 0));
  const EmbeddedFile* labelmap = vavozo_person_face_ssd_labelmap_embed_create();
  EXPECT_EQ(labelmap->size, 36u);
}

TEST(EmbeddedClientTest, InitialisesWithTheModelsLayoutAndLogsIt) {
  // The capture must exist before CreateFromOptions, because the layout is logged while the client
  // initialises. input_size 182080 is 569 × 320 × 1. output_locations_size 182400 is 3,648 anchors
  // × 50, that is, 4 box values plus 2 for each of the 23 keypoints.
  korvel::testing::LogCapture log;
  std::unique_ptr<Client> client = Client::CreateFromOptions(PipelineOptions());
  ASSERT_NE(client, nullptr);
  EXPECT_THAT(log.lines(), Contains(HasSubstr(
      "Model initialized: input_size: 182080, output_locations_size: 182400, "
      "preprocessing mean value: 127.5, preprocessing std value: 127.5, inference type: 2")));
  EXPECT_EQ(client->GetInputWidth(), 569);
  EXPECT_EQ(client->GetInputHeight(), 320);
  EXPECT_EQ(client->GetInputDepth(), 1);
}

TEST(EmbeddedClientTest, LabelMap) {
  std::unique_ptr<Client> client = Client::CreateFromOptions(PipelineOptions());
  ASSERT_NE(client, nullptr);
  // Class indices are 0-based while label ids start at 1; indices -1 and 2, which fall outside the
  // two labels, give empty names and id -1.
  EXPECT_EQ(client->GetNumberOfLabels(), 2);
  struct Case { int index; const char* display; const char* name; int id; };
  for (const Case& c : {Case{0, "PERSON", "Person", 1}, Case{1, "FACE", "face", 2},
                        Case{-1, "", "", -1}, Case{2, "", "", -1}}) {
    EXPECT_EQ(client->GetLabelDisplayName(c.index), c.display) << c.index;
    EXPECT_EQ(client->GetLabelName(c.index), c.name) << c.index;
    EXPECT_EQ(client->GetLabelId(c.index), c.id) << c.index;
  }
}

// Stretches the image to exactly 569x320, ignoring its aspect ratio. The bytes are copied as one
// block because cv::resize allocates a fresh continuous single-channel 8-bit matrix whose rows are
// 569 bytes long.
std::vector<uint8_t> LoadModelInput(const std::string& file) {
  cv::Mat image = cv::imread("testdata/" + file, cv::IMREAD_GRAYSCALE);
  EXPECT_FALSE(image.empty()) << file;
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(569, 320), 0, 0, cv::INTER_LINEAR);
  return std::vector<uint8_t>(resized.data, resized.data + 569 * 320);
}

struct Box { float x0, y0, x1, y1; };

// Each overlap is clamped at zero, so disjoint boxes give 0. Example: (0,0,2,2) and (1,1,3,3)
// overlap in an area of 1, the union is 4 + 4 - 1 = 7, and the IoU is 1/7 ≈ 0.14.
float IoU(const Box& a, const Box& b) {
  const float w = std::max(0.0f, std::min(a.x1, b.x1) - std::max(a.x0, b.x0));
  const float h = std::max(0.0f, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
  const float inter = w * h;
  return inter / ((a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - inter);
}

// The best detection of `class_index`, in fractions of the image.
const Detection* Best(const DetectionResults& results, int class_index) {
  // Looks only at the first class and score of each detection. The strict comparison keeps the
  // earlier detection on a tie, and the result is null when no detection has the class.
  const Detection* best = nullptr;
  for (const Detection& d : results.detection()) {
    if (d.class_index(0) == class_index && (best == nullptr || d.score(0) > best->score(0))) {
      best = &d;
    }
  }
  return best;
}

Box AsBox(const Detection& d) {
  return {d.box().xmin(0), d.box().ymin(0), d.box().xmax(0), d.box().ymax(0)};
}

TEST(EmbeddedClientTest, FindsThePersonAndTheFaceOfRealImages) {
  std::unique_ptr<Client> client = Client::CreateFromOptions(PipelineOptions());
  ASSERT_NE(client, nullptr);
  struct Case { const char* file; float width, height; Box person, face; };
  // Reference boxes are in pixels of the original image, whose size is width × height. Because the
  // input is stretched to 569x320 on each axis, the fractions stay the same: the astronaut's
  // person box ends at 185 / 256 ≈ 0.72 of the width.
  for (const Case& c : {Case{"astronaut.jpg", 256, 256, {4, 5, 185, 256}, {91, 35, 132, 88}},
                        Case{"asl_again.jpg", 320, 240, {81, 26, 234, 236}, {145, 38, 180, 83}}}) {
    const std::vector<uint8_t> pixels = LoadModelInput(c.file);
    DetectionResults results;
    // The explicit form: 569x320, one byte per pixel, 569 bytes per row.
    ASSERT_TRUE(client->Detect(pixels.data(), 569, 320, 1, 569, &results).ok()) << c.file;
    ASSERT_LE(results.detection_size(), 100);
    const Detection* person = Best(results, 0);
    const Detection* face = Best(results, 1);
    ASSERT_NE(person, nullptr) << c.file;
    ASSERT_NE(face, nullptr) << c.file;
    auto scaled = [&](Box b) {
      return Box{b.x0 / c.width, b.y0 / c.height, b.x1 / c.width, b.y1 / c.height};
    };
    EXPECT_GE(IoU(AsBox(*person), scaled(c.person)), 0.5f) << c.file;
    EXPECT_GE(IoU(AsBox(*face), scaled(c.face)), 0.5f) << c.file;
    EXPECT_EQ(person->box().keypoint_y_size(), 23);
    EXPECT_EQ(face->score_size(), 1);
  }
}

TEST(EmbeddedClientTest, ClientOptionsDoNotChangeTheModelsLayout) {
  ClientOptions options = PipelineOptions();
  // Each of these three settings differs from the client's fixed hooks, and the assertions below
  // expect the fixed values to win.
  options.set_agnostic_mode(true);
  options.set_num_keypoints(3);
  options.mutable_box_coder()->mutable_box_corner_offset_coder();
  std::unique_ptr<Client> client = Client::CreateFromOptions(options);
  ASSERT_NE(client, nullptr);
  // An all-zero frame at the model's size; the short Detect form takes the pixels without
  // dimensions.
  const std::vector<uint8_t> zeros(569 * 320, 0);
  DetectionResults results;
  ASSERT_TRUE(client->Detect(zeros.data(), &results).ok());
  EXPECT_LE(results.detection_size(), 100);
  for (const Detection& d : results.detection()) {
    ASSERT_EQ(d.box().keypoint_x_size(), 23);
    // With agnostic mode off in the client, only the two label classes, 0 and 1, appear.
    ASSERT_LT(d.class_index(0), 2);
  }
}

TEST(EmbeddedClientTest, WhitelistRestrictsTheClasses) {
  ClientOptions options = PipelineOptions();
  // "face" appears twice along with an unknown "dog": each problem is logged during creation, and
  // the whitelist that remains holds only face.
  for (const char* name : {"face", "face", "dog"}) options.add_class_name_whitelist(name);
  korvel::testing::LogCapture log;
  std::unique_ptr<Client> client = Client::CreateFromOptions(options);
  ASSERT_NE(client, nullptr);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Ignoring duplicate class name: face")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Ignoring unknown class name: dog")));
  const std::vector<uint8_t> pixels = LoadModelInput("astronaut.jpg");
  DetectionResults results;
  ASSERT_TRUE(client->Detect(pixels.data(), &results).ok());
  // Non-empty results keep the per-detection check below from passing vacuously.
  ASSERT_GT(results.detection_size(), 0);
  for (const Detection& d : results.detection()) EXPECT_THAT(d.class_index(), ElementsAre(1));
  // Display names come from the label map and are filled in after detection: index 1 gives FACE.
  client->SetLabelDisplayNameInResults(&results);
  EXPECT_THAT(results.detection(0).display_name(), ElementsAre("FACE"));
}

TEST(EmbeddedClientTest, BadInputsAreErrors) {
  std::unique_ptr<Client> client = Client::CreateFromOptions(PipelineOptions());
  ASSERT_NE(client, nullptr);
  // Sized for 4 bytes per pixel, so no case below can read past the buffer.
  const std::vector<uint8_t> pixels(569 * 320 * 4, 0);
  DetectionResults results;
  struct Case { const char* what; const uint8_t* data; int width, height, bpp, bpr; const char* message; };
  // Each case breaks one parameter: null data, a row stride of 500 below the 569-pixel width, 3
  // bytes per pixel on the one-channel model, a 320x320 image, and zero width. Every case must
  // give kInvalidArgument.
  for (const Case& c : {
           Case{"null", nullptr, 569, 320, 1, 569, "input_data cannot be null"},
           Case{"short rows", pixels.data(), 569, 320, 1, 500, "shorter than"},
           Case{"rgb on a gray model", pixels.data(), 569, 320, 3, 569 * 3, "does not fit"},
           Case{"other size", pixels.data(), 320, 320, 1, 320, "runs only at 569x320"},
           Case{"zero size", pixels.data(), 0, 320, 1, 569, "Invalid image size"}}) {
    const absl::Status status =
        client->Detect(c.data, c.width, c.height, c.bpp, c.bpr, &results);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.what;
    EXPECT_THAT(status.message(), HasSubstr(c.message)) << c.what;
  }
  EXPECT_EQ(client->Detect(nullptr, &results).code(), absl::StatusCode::kInvalidArgument);
  // Two outputs for a batch of one must be refused with this exact message.
  DetectionResults* two[] = {&results, &results};
  EXPECT_EQ(client->BatchDetect(pixels.data(), 1, absl::MakeSpan(two)).message(),
            "Batch size does not match output cardinality.");
  // Still usable.
  EXPECT_TRUE(client->Detect(pixels.data(), &results).ok());
}

// Returns null for an unknown name and logs every registered client; both the generic and the
// embedded client are linked into this test.
TEST(ClientFactoryTest, UnregisteredNameListsTheRegisteredClients) {
  ClientOptions options;
  options.set_mobile_ssd_client_name("NoSuchClient");
  korvel::testing::LogCapture log;
  EXPECT_EQ(Client::CreateFromOptions(options), nullptr);
  EXPECT_THAT(log.lines(), Contains(HasSubstr(
      "NoSuchClient is not a registered client name. Registered clients are:")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Registered client: MobileSSDTfLiteClient")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr(std::string("Registered client: ") + kClientName)));
}

// Without any external model the generic client has nothing to load, so creation fails and the
// error is logged.
TEST(ClientFactoryTest, GenericClientWithoutModelFailsToInitialise) {
  ClientOptions options;
  options.set_mobile_ssd_client_name("MobileSSDTfLiteClient");
  korvel::testing::LogCapture log;
  EXPECT_EQ(Client::CreateFromOptions(options), nullptr);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Error creating Client: Failed to load model")));
}

TEST(ClientFactoryTest, GenericClientRunsTheModelFromExternalFiles) {
  const EmbeddedFile* model =
      vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_embed_create();
  const EmbeddedFile* anchors =
      vavozo_ssd_mobilenet_v1_person_face_pose_quantized_320p_dm025_tflite_anchors_embed_create();
  const EmbeddedFile* labelmap = vavozo_person_face_ssd_labelmap_embed_create();
  // Starts from the pipeline options so that both clients share thresholds and limits, then
  // switches to the generic client with the embedded bytes given as external content.
  ClientOptions options = PipelineOptions();
  options.set_mobile_ssd_client_name("MobileSSDTfLiteClient");
  ClientOptions::ExternalFiles* files = options.mutable_external_files();
  files->set_model_file_content(std::string(model->data, model->size));
  files->set_anchor_file_content(std::string(anchors->data, anchors->size));
  files->set_label_map_file_content(std::string(labelmap->data, labelmap->size));
  std::unique_ptr<Client> generic = Client::CreateFromOptions(options);
  ASSERT_NE(generic, nullptr);
  std::unique_ptr<Client> embedded = Client::CreateFromOptions(PipelineOptions());
  const std::vector<uint8_t> pixels = LoadModelInput("asl_again.jpg");
  DetectionResults a, b;
  ASSERT_TRUE(generic->Detect(pixels.data(), &a).ok());
  ASSERT_TRUE(embedded->Detect(pixels.data(), &b).ok());
  // Equal serialised results mean the embedded hooks and the generic path over the same bytes give
  // the same detections for this image.
  EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());

  // A hostile model file is refused by the verifier, not run.
  files->set_model_file_content(std::string(model->data, 4096));
  // Each case below sets all three files again, so only one of them is broken at a time.
  files->set_anchor_file_content(std::string(anchors->data, anchors->size));
  files->set_label_map_file_content(std::string(labelmap->data, labelmap->size));
  EXPECT_EQ(Client::CreateFromOptions(options), nullptr);
  // Anchors that do not parse are an initialisation error.
  files->set_model_file_content(std::string(model->data, model->size));
  files->set_anchor_file_content("\xff\xff\xff");
  files->set_label_map_file_content(std::string(labelmap->data, labelmap->size));
  // This single capture also collects the message of the last case.
  korvel::testing::LogCapture log;
  EXPECT_EQ(Client::CreateFromOptions(options), nullptr);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Failed to parse the anchor file.")));
  // Anchors of another count do not fit the model's outputs.
  CenterSizeEncoding fewer = GeneratedAnchors();
  // Dropping the last value of each field leaves a consistent 3,647 anchors, which parse but no
  // longer match the model's output dims.
  fewer.mutable_y()->RemoveLast();
  fewer.mutable_x()->RemoveLast();
  fewer.mutable_h()->RemoveLast();
  fewer.mutable_w()->RemoveLast();
  files->set_anchor_file_content(fewer.SerializeAsString());
  files->set_label_map_file_content(std::string(labelmap->data, labelmap->size));
  // The model content set for the previous case is still in the options.
  EXPECT_EQ(Client::CreateFromOptions(options), nullptr);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Cannot set up output dims.")));
}

}  // namespace
}  // namespace mobile_ssd
