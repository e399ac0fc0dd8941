/*
 * Tests the generator by running it alone in a packet-generator graph, or in a full calculator
 * graph where the wrapped error text matters. Fake detector and tracker classes are registered
 * under the aliases the factories resolve for mobile_ssd_detector_config and
 * association_tracker_config, so no model is needed. Both fakes count their live instances in
 * process-wide counters. Those counters let tests check that the side packets own their modules
 * and that a failed list frees what it had built. The zero checks assume every earlier test's
 * packets are already gone. Log captures check the warnings that do not fail generation.
 */
#include "research/quillon/framework/ostrel/pipeline/quillon_generator.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_generator_graph.h"
#include "korvel/framework/testing/log_capture.h"
#include "research/quillon/framework/detect/detector.h"
#include "research/quillon/framework/identify/appearance_identifier_base.h"
#include "research/quillon/framework/identify/track_identifier.h"
#include "research/quillon/framework/module_factory.h"
#include "research/quillon/framework/ostrel/pipeline/quillon_generator.pb.h"
#include "research/quillon/framework/track/tracker.h"
#include "util/task/status_macros.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using Detectors = std::unique_ptr<std::vector<std::unique_ptr<Detector>>>;

// Live stand-ins, counted so that tests can see what was built and freed.
std::atomic<int> live_detectors{0};
// Both counters are shared by all tests, so a module leaked by one test would break later zero
// checks.
std::atomic<int> live_trackers{0};

// Registered as "MobileSSDDetector": the generator test needs no model.
class FakeDetector : public Detector {
 public:
  // The constructor and destructor keep live_detectors equal to the number of FakeDetector objects
  // alive.
  FakeDetector() { ++live_detectors; }
  ~FakeDetector() override { --live_detectors; }
  static absl::StatusOr<std::unique_ptr<Detector>> Create(
      const DetectorConfig&) {
    return std::make_unique<FakeDetector>();
  }
  // Detection itself is never exercised; it reports success with no detections.
  absl::Status Detect(korvel::Timestamp, const korvel::ImageFrame&,
                      const DetectionOptions&,
                      std::vector<Detection>*) override {
    return absl::OkStatus();
  }
};
// The namespace-scope initializer runs before any test builds a generator, so the detector factory
// resolves this alias to FakeDetector::Create.
const auto kFakeDetector = RegisterModule<DetectorRegisterer>(
    "MobileSSDDetector", "research/quillon/framework/detect/fake.h",
    &FakeDetector::Create);

// Registered as "AssociationTracker"; remembers the configuration it was
// built from.
class FakeTracker : public Tracker {
 public:
  // Keeps a copy of its configuration so tests can see which tracker configuration the generator
  // chose, including the gallery it copied in.
  explicit FakeTracker(TrackerConfig config) : config_(std::move(config)) {
    ++live_trackers;
  }
  ~FakeTracker() override { --live_trackers; }
  static absl::StatusOr<std::unique_ptr<Tracker>> Create(
      const TrackerConfig& config) {
    return std::make_unique<FakeTracker>(config);
  }
  const TrackerConfig& config() const { return config_; }

  void Reset() override {}
  absl::StatusOr<std::unique_ptr<Tracker>> Clone() const override {
    // A clone copies the configuration and also increments live_trackers.
    return std::make_unique<FakeTracker>(config_);
  }
  absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp, const std::vector<Detection>&) override {
    return std::vector<Appearance>();
  }
  absl::StatusOr<std::vector<Appearance>> Update(
      korvel::Timestamp, const korvel::ImageFrame&,
      const std::vector<Detection>&) override {
    return std::vector<Appearance>();
  }
  absl::StatusOr<std::map<int, Track>> GetCompletedTracks() override {
    return std::map<int, Track>();
  }
  absl::Status ProcessShotBoundary(korvel::Timestamp) override {
    return absl::OkStatus();
  }
  absl::StatusOr<bool> PostProcess() override { return true; }

 private:
  TrackerConfig config_;
};
struct FakeTrackerRegisterer {};
// Registers the fake tracker the same way, under the tracker alias. FakeTrackerRegisterer serves
// only as the registerer type argument.
const auto kFakeTracker = RegisterModule<FakeTrackerRegisterer>(
    "AssociationTracker", "research/quillon/framework/track/fake.h",
    &FakeTracker::Create);

ostrel::PacketGeneratorConfig Generator(const std::string& text) {
  ostrel::PacketGeneratorConfig config;
  // A parse failure is recorded as a failed expectation showing the text, and the partly parsed
  // configuration is still returned.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &config))
      << text;
  return config;
}

// Runs one generator node on its own; returns the generated side packets.
absl::StatusOr<std::map<std::string, korvel::Packet>> Generate(
    const std::string& generator,
    const std::map<std::string, korvel::Packet>& inputs = {
        {"reset", korvel::MakePacket<bool>(false)}}) {
  // The default inputs supply a bool named "reset" for the RESET:reset input most nodes here
  // declare. Tests whose node declares no such input pass {} or their own packets instead.
  korvel::PacketGeneratorGraph graph;
  google::protobuf::RepeatedPtrField<ostrel::PacketGeneratorConfig> generators;
  *generators.Add() = Generator(generator);
  // Initialization runs the generator, and its error, if any, is returned as is.
  RETURN_IF_ERROR(graph.InitializeGraph(inputs, {}, generators));
  return graph.BasePackets();
}

// A node with detector and tracker outputs, one detector entry, and one tracker entry carrying an
// empty gallery.
constexpr char kShipped[] = R"pb(
  packet_generator: "quillon.QuillonGenerator"
  input_side_packet: "RESET:reset"
  output_side_packet: "DETECTORS:detectors"
  output_side_packet: "TRACKER:tracker"
  options {
    [quillon.QuillonGeneratorOptions.ext] {
      quillon_config {
        detector_config { mobile_ssd_detector_config {} }
        trackers_config {
          association_tracker_config { min_valid_track_length_secs: 1 }
          gallery {}
        }
      }
    }
  }
)pb";

TEST(QuillonGeneratorTest, ShippedConfigurationBuildsOneDetectorAndATracker) {
  {
    // The inner scope destroys `packets` before the final zero checks run.
    auto packets = Generate(kShipped);
    ASSERT_TRUE(packets.ok()) << packets.status();
    const Detectors& detectors = packets->at("detectors").Get<Detectors>();
    ASSERT_THAT(*detectors, SizeIs(1));
    EXPECT_NE(dynamic_cast<FakeDetector*>((*detectors)[0].get()), nullptr);
    const auto* tracker = dynamic_cast<const FakeTracker*>(
        packets->at("tracker").Get<std::unique_ptr<Tracker>>().get());
    ASSERT_NE(tracker, nullptr);
    EXPECT_TRUE(tracker->config().has_gallery());
    // No enroller is configured, so the generator writes its empty gallery over the entry's:
    // present, but zero bytes.
    EXPECT_EQ(tracker->config().gallery().ByteSizeLong(), 0u);
    EXPECT_EQ(tracker->config()
                  .association_tracker_config()
                  .min_valid_track_length_secs(),
              1);
    // One of each shows that no extra copies were built.
    EXPECT_EQ(live_detectors, 1);
    EXPECT_EQ(live_trackers, 1);
  }
  // The side packets owned them; they are gone with the packets.
  EXPECT_EQ(live_detectors, 0);
  EXPECT_EQ(live_trackers, 0);
}

TEST(QuillonGeneratorTest, OnlyDeclaredOutputsAreBuilt) {
  auto packets = Generate(R"pb(
    packet_generator: "quillon.QuillonGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "TRACKER:tracker"
    options {
      [quillon.QuillonGeneratorOptions.ext] {
        quillon_config {
          detector_config { mobile_ssd_detector_config {} }
          trackers_config { association_tracker_config {} }
        }
      }
    })pb");
  ASSERT_TRUE(packets.ok()) << packets.status();
  // The detector entry is configured but DETECTORS is not declared, so no detector factory runs
  // and the counter stays at zero.
  EXPECT_EQ(packets->count("detectors"), 0u);
  EXPECT_EQ(live_detectors, 0);
}

TEST(QuillonGeneratorTest, EmptyListGivesEmptyVector) {
  // With no options at all, both list outputs are built from an empty configuration; only the
  // detector list is checked for emptiness.
  auto packets = Generate(R"pb(
    packet_generator: "quillon.QuillonGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "DETECTORS:detectors"
    output_side_packet: "DETECTION_ANALYZERS:analyzers")pb");
  ASSERT_TRUE(packets.ok()) << packets.status();
  EXPECT_THAT(*packets->at("detectors").Get<Detectors>(), IsEmpty());
}

TEST(QuillonGeneratorTest, UnknownDetectorFailsAndFreesTheFirst) {
  // A CalculatorGraph is used here to see the full error text the framework wraps around the
  // generator's status.
  korvel::CalculatorGraph graph;
  ostrel::CalculatorGraphConfig config;
  *config.add_packet_generator() = Generator(R"pb(
    packet_generator: "quillon.QuillonGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "DETECTORS:detectors"
    options {
      [quillon.QuillonGeneratorOptions.ext] {
        quillon_config {
          detector_config { mobile_ssd_detector_config {} }
          detector_config { face_detector_config {} }
        }
      }
    })pb");
  config.add_input_side_packet("reset");
  const absl::Status status =
      graph.Initialize(config, {{"reset", korvel::MakePacket<bool>(false)}});
  // The framework reports the failure as kInternal, with the "Generate() failed." prefix ahead of
  // the first QuillonError line, which names the generator's source file.
  ASSERT_EQ(status.code(), absl::StatusCode::kInternal) << status;
  const std::string message(status.message());
  EXPECT_THAT(message, HasSubstr("quillon.QuillonGenerator::Generate() failed. "
                                 "QuillonError: research/quillon/framework/"
                                 "ostrel/pipeline/quillon_generator.cc:"));
  // The message carries more than one QuillonError line, each starting on its own line.
  EXPECT_THAT(message, HasSubstr("\nQuillonError: research/quillon/"));
  EXPECT_THAT(message,
              HasSubstr("Cannot find detector with alias: FaceSDKDetector"));
  // The first detector was built before face_detector_config failed, and it was freed along with
  // the partial list.
  EXPECT_EQ(live_detectors, 0);
}

TEST(QuillonGeneratorTest, TrackerConfigurationChoice) {
  struct Case {
    const char* name;
    const char* quillon_config;
    // Empty when the generation succeeds.
    const char* failure;
    bool deprecation_logged;
    float min_valid_track_length_secs;
  };
  // Each case pairs a quillon_config body with an expected error substring, whether the
  // deprecation line appears, and the min_valid_track_length_secs the built tracker must carry.
  // For example, "entry wins" sets 3 in trackers_config and 7 in tracker_config; the tracker gets
  // 3 and no deprecation is logged.
  const Case cases[] = {
      {"two entries",
       "trackers_config { association_tracker_config {} } "
       "trackers_config { association_tracker_config {} }",
       "quillon_config.trackers_config_size() == 1 (2 vs. 1)", false, 0},
      {"entry wins over the older field",
       "trackers_config { association_tracker_config "
       "{ min_valid_track_length_secs: 3 } } "
       "tracker_config { min_valid_track_length_secs: 7 }",
       "", false, 3},
      {"older field alone", "tracker_config { min_valid_track_length_secs: 7 }",
       "", true, 7},
      {"no tracker case", "trackers_config { }",
       "Cannot find tracker with alias: ", false, 0},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so deprecation lines are counted per case only.
    korvel::testing::LogCapture log;
    // The three closing braces end quillon_config, the extension, and options.
    auto packets = Generate(absl::StrCat(
        R"pb(
          packet_generator: "quillon.QuillonGenerator"
          input_side_packet: "RESET:reset"
          output_side_packet: "TRACKER:tracker"
          options {
            [quillon.QuillonGeneratorOptions.ext] { quillon_config {)pb",
        c.quillon_config, "} } }"));
    int deprecations = 0;
    for (const std::string& line : log.lines()) {
      if (absl::StrContains(line, "AssociationTrackerConfig is deprecated")) {
        ++deprecations;
      }
    }
    // Exactly one deprecation line for the older-field case and none otherwise, failed cases
    // included.
    EXPECT_EQ(deprecations, c.deprecation_logged ? 1 : 0) << c.name;
    if (*c.failure != '\0') {
      ASSERT_FALSE(packets.ok()) << c.name;
      EXPECT_THAT(std::string(packets.status().message()), HasSubstr(c.failure))
          << c.name;
      continue;
    }
    ASSERT_TRUE(packets.ok()) << c.name << ": " << packets.status();
    const auto* tracker = dynamic_cast<const FakeTracker*>(
        packets->at("tracker").Get<std::unique_ptr<Tracker>>().get());
    ASSERT_NE(tracker, nullptr) << c.name;
    EXPECT_EQ(tracker->config()
                  .association_tracker_config()
                  .min_valid_track_length_secs(),
              c.min_valid_track_length_secs)
        << c.name;
  }
}

TEST(QuillonGeneratorTest, ConfigurationSources) {
  // Through "CONFIG".
  QuillonConfig config;
  // Setting the empty mobile_ssd_detector_config message selects the detector case, which is
  // enough for the fake.
  config.add_detector_config()->mutable_mobile_ssd_detector_config();
  // CONFIG carries the QuillonConfig directly, and the node has no options of its own here.
  auto packets = Generate(
      R"pb(packet_generator: "quillon.QuillonGenerator"
           input_side_packet: "CONFIG:config"
           output_side_packet: "DETECTORS:detectors")pb",
      {{"config", korvel::MakePacket<QuillonConfig>(config)}});
  ASSERT_TRUE(packets.ok()) << packets.status();
  EXPECT_THAT(*packets->at("detectors").Get<Detectors>(), SizeIs(1));

  // Through "OPTIONS" without the extension: an empty configuration, in
  // place of the node's own.
  packets = Generate(
      R"pb(packet_generator: "quillon.QuillonGenerator"
           input_side_packet: "OPTIONS:options"
           output_side_packet: "DETECTORS:detectors"
           options {
             [quillon.QuillonGeneratorOptions.ext] {
               quillon_config {
                 detector_config { mobile_ssd_detector_config {} }
               }
             }
           })pb",
      {{"options", korvel::MakePacket<ostrel::PacketGeneratorOptions>()}});
  ASSERT_TRUE(packets.ok()) << packets.status();
  EXPECT_THAT(*packets->at("detectors").Get<Detectors>(), IsEmpty());

  // Both at once are refused.
  packets = Generate(
      R"pb(packet_generator: "quillon.QuillonGenerator"
           input_side_packet: "CONFIG:config"
           input_side_packet: "OPTIONS:options")pb",
      {{"config", korvel::MakePacket<QuillonConfig>(config)},
       {"options", korvel::MakePacket<ostrel::PacketGeneratorOptions>()}});
  // FillExpectations refuses the pair before anything is built, and the RET_CHECK message quotes
  // its whole expression.
  ASSERT_FALSE(packets.ok());
  EXPECT_THAT(std::string(packets.status().message()),
              HasSubstr("(input_side_packets->HasTag(kConfigTag) ^ "
                        "input_side_packets->HasTag(kOptionsTag)) || "
                        "(!input_side_packets->HasTag(kConfigTag) && "
                        "!input_side_packets->HasTag(kOptionsTag))"));
}

TEST(QuillonGeneratorTest, MissingResetIsOnlyLogged) {
  korvel::testing::LogCapture log;
  // There is neither RESET nor any input packet. Generation succeeds, and the warning block is
  // logged during FillExpectations.
  auto packets = Generate(
      R"pb(packet_generator: "quillon.QuillonGenerator"
           output_side_packet: "DETECTORS:detectors")pb",
      {});
  ASSERT_TRUE(packets.ok()) << packets.status();
  bool block = false;
  for (const std::string& line : log.lines()) {
    block |= absl::StrContains(
        line, "WARNING: QuillonGenerator isn't configured with RESET.");
  }
  EXPECT_TRUE(block);
}

TEST(QuillonGeneratorTest, InvalidConfigurationIsWarnedAndBuilt) {
  korvel::testing::LogCapture log;
  auto packets = Generate(R"pb(
    packet_generator: "quillon.QuillonGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "DETECTORS:detectors"
    options {
      [quillon.QuillonGeneratorOptions.ext] {
        quillon_config {
          detector_config { mobile_ssd_detector_config {} }
          human_analyzer_config { run_human_attribute_analyzer: true }
        }
      }
    })pb");
  // Human attribute analysis without its dependency fails ValidateConfig. The warning names
  // human_track_analyzer_dependency, yet the detector is still built.
  ASSERT_TRUE(packets.ok()) << packets.status();
  EXPECT_THAT(*packets->at("detectors").Get<Detectors>(), SizeIs(1));
  bool warned = false;
  for (const std::string& line : log.lines()) {
    warned |= absl::StrContains(line, "Quillon logs: RET_CHECK failure") &&
              absl::StrContains(line, "human_track_analyzer_dependency");
  }
  EXPECT_TRUE(warned);
}

TEST(QuillonGeneratorTest, DeclaredOutputsWithoutConfiguration) {
  // A visual tracker without its configuration has no case to build.
  auto packets = Generate(R"pb(
    packet_generator: "quillon.QuillonGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "ONE_STEP_TRACKER:visual")pb");
  // The default visual tracker configuration selects no tracker, so the error ends with an empty
  // alias.
  ASSERT_FALSE(packets.ok());
  EXPECT_THAT(std::string(packets.status().message()),
              ::testing::EndsWith("Cannot find visual_tracker with alias: "));

  // A tracker without any tracker configuration is left empty, which the
  // graph refuses.
  packets = Generate(R"pb(
    packet_generator: "quillon.QuillonGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "TRACKER:tracker")pb");
  // The generator succeeds without setting TRACKER, and the graph then reports the declared output
  // as an empty Packet.
  ASSERT_FALSE(packets.ok());
  EXPECT_THAT(std::string(packets.status().message()),
              HasSubstr("empty Packet"));
}

TEST(QuillonGeneratorTest, IdentifiersDespiteTwoIdentifierConfigurations) {
  korvel::testing::LogCapture log;
  auto packets = Generate(R"pb(
    packet_generator: "quillon.QuillonGenerator"
    input_side_packet: "RESET:reset"
    output_side_packet: "APPEARANCE_IDENTIFIER:appearance_identifier"
    output_side_packet: "TRACK_IDENTIFIER:identifier"
    options {
      [quillon.QuillonGeneratorOptions.ext] {
        quillon_config {
          appearance_identifier_config {}
          track_identifier_config {}
        }
      }
    })pb");
  // Both identifiers are built, each from the track identifier configuration, while the
  // validator's warning names has_track_identifier_config().
  ASSERT_TRUE(packets.ok()) << packets.status();
  EXPECT_NE(packets->at("identifier").Get<std::unique_ptr<TrackIdentifier>>(),
            nullptr);
  EXPECT_NE(packets->at("appearance_identifier")
                .Get<std::unique_ptr<AppearanceIdentifierBase>>(),
            nullptr);
  bool warned = false;
  for (const std::string& line : log.lines()) {
    warned |= absl::StrContains(line, "Quillon logs: ") &&
              absl::StrContains(line, "has_track_identifier_config()");
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace quillon
