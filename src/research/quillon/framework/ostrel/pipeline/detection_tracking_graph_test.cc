// Detection and tracking as the shipped configuration wires them: the
// generator builds the detector and the tracker, the detector calculator
// runs on frames of the demo clip, the detection scaler brings the boxes to
// the full frame and the tracker calculator links them into tracks. The
// model is retrained from time to time, so the checks are about tracking,
// not model numbers.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/formats/image_frame.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "opencv2/videoio.hpp"
#include "research/quillon/proto/appearance.pb.h"

namespace quillon {
namespace {

constexpr int kFrames = 60;

// The shipped generator and its first three nodes (detector, scaler,
// tracker), fed by "detector_input" and observed on "tracked_appearances".
ostrel::CalculatorGraphConfig DetectionAndTracking() {
  const lumo::FileToc* embedded = lumo::auto_framing_subgraph_embed_create();
  ostrel::CalculatorGraphConfig shipped;
  CHECK(google::protobuf::TextFormat::ParseFromString(
      std::string(embedded->data, embedded->size), &shipped));
  ostrel::CalculatorGraphConfig config;
  *config.mutable_input_side_packet() = shipped.input_side_packet();
  config.add_input_stream("detector_input");
  config.add_output_stream("tracked_appearances");
  *config.mutable_packet_generator() = shipped.packet_generator();
  for (int i = 0; i < 3; ++i) *config.add_node() = shipped.node(i);
  return config;
}

// A person's box in full-frame pixels.
struct PersonBox {
  int track_id;
  float x_min, y_min, x_max, y_max;
};

float IntersectionOverUnion(const PersonBox& a, const PersonBox& b) {
  const float w = std::min(a.x_max, b.x_max) - std::max(a.x_min, b.x_min);
  const float h = std::min(a.y_max, b.y_max) - std::max(a.y_min, b.y_min);
  if (w <= 0 || h <= 0) return 0;
  const float area_a = (a.x_max - a.x_min) * (a.y_max - a.y_min);
  const float area_b = (b.x_max - b.x_min) * (b.y_max - b.y_min);
  return w * h / (area_a + area_b - w * h);
}

TEST(DetectionTrackingGraphTest, TrackIdsStayWithTheirPeople) {
  korvel::CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(DetectionAndTracking(),
                              {{"image_width", korvel::MakePacket<int>(640)},
                               {"image_height", korvel::MakePacket<int>(480)},
                               {"reset", korvel::MakePacket<bool>(false)}})
                  .ok());
  absl::Mutex mutex;
  std::vector<std::vector<PersonBox>> frames;
  ASSERT_TRUE(graph
                  .ObserveOutputStream(
                      "tracked_appearances",
                      [&](const korvel::Packet& packet) {
                        std::vector<PersonBox> people;
                        for (const Appearance& appearance :
                             packet.Get<std::vector<Appearance>>()) {
                          for (const Detection& detection :
                               appearance.detections()) {
                            if (!detection.has_person_detection()) continue;
                            const auto& box =
                                detection.person_detection().bounding_box();
                            people.push_back({appearance.associated_track_id(),
                                              static_cast<float>(box.x_min()),
                                              static_cast<float>(box.y_min()),
                                              static_cast<float>(box.x_max()),
                                              static_cast<float>(box.y_max())});
                          }
                        }
                        absl::MutexLock lock(&mutex);
                        frames.push_back(std::move(people));
                        return absl::OkStatus();
                      })
                  .ok());
  ASSERT_TRUE(graph.StartRun({}).ok());

  cv::VideoCapture capture(DEMO_CLIP);
  cv::Mat frame;
  cv::Mat gray;
  for (int i = 0; i < kFrames && capture.read(frame); ++i) {
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    auto image = std::make_unique<korvel::ImageFrame>();
    ASSERT_TRUE(image->Reset(ostrel::ImageFormat::GRAY8, 427, 320, 16).ok());
    cv::Mat view(320, 427, CV_8UC1, image->MutablePixelData(),
                 image->WidthStep());
    cv::resize(gray, view, view.size(), 0, 0, cv::INTER_AREA);
    ASSERT_TRUE(
        graph
            .AddPacketToInputStream(
                "detector_input", korvel::Adopt(image.release())
                                      .At(korvel::Timestamp(1000 + i * 33367)))
            .ok());
  }
  ASSERT_TRUE(graph.WaitUntilIdle().ok());

  absl::MutexLock lock(&mutex);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  // Follow each person from frame to frame by overlap: the same person
  // keeps the same track id.
  int followed = 0;
  int kept = 0;
  for (int i = 1; i < kFrames; ++i) {
    for (const PersonBox& now : frames[i]) {
      for (const PersonBox& before : frames[i - 1]) {
        if (IntersectionOverUnion(now, before) < 0.7f) continue;
        ++followed;
        if (now.track_id == before.track_id && now.track_id > 0) ++kept;
      }
    }
  }
  // People walk towards the camera through all of these frames.
  ASSERT_GE(followed, kFrames);
  EXPECT_GE(kept, followed * 9 / 10) << kept << " of " << followed;
}

}  // namespace
}  // namespace quillon
