#include "camera/lib/auto_framing/auto_framing_lumo_impl.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/synchronization/barrier.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"
#include "camera/lib/auto_framing/testing/recording_client.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "korvel/framework/calculator_framework.h"
#include "korvel/framework/testing/log_capture.h"
#include "research/quillon/auto_framing/calculators/framer_calculator.pb.h"
#include "research/quillon/auto_framing/calculators/nonlinear_retargeter_calculator.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"

// Small stand-ins for the pipeline, so that the interface can be driven
// through a host configuration.
namespace lumo_test {

// Passes its one input on.
class PassCalculator : public korvel::CalculatorBase {
 public:
  // Accepts any packet type on input 0 and gives the output the same type. One calculator can then
  // carry an image, a tick or a rect to whichever observed stream the configuration names.
  static absl::Status GetContract(korvel::CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    cc->Outputs().Index(0).SetSameAs(&cc->Inputs().Index(0));
    return absl::OkStatus();
  }
  absl::Status Process(korvel::CalculatorContext* cc) override {
    // Forwards the packet unchanged, with its timestamp. The callback therefore carries the same
    // timestamp as the host call that fed it.
    cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
// Registered under its namespace, so configurations must name it "lumo_test.PassCalculator".
REGISTER_CALCULATOR(::lumo_test::PassCalculator);

// For each tick, emits the payload the test put into Script() for that
// timestamp, or a default T.
template <typename T>
class ScriptedCalculator : public korvel::CalculatorBase {
 public:
  // Each instantiation of T has its own map, keyed by timestamp value, so rect and salient-point
  // scripts never mix. The map is allocated on the heap and never freed, which keeps it usable
  // even while static objects are being destroyed.
  static std::map<int64_t, T>& Script() {
    static auto* script = new std::map<int64_t, T>;
    return *script;
  }
  // Guards Script(): a test writes it on the main thread while graph threads read it in Process.
  static absl::Mutex& ScriptMutex() {
    static auto* mutex = new absl::Mutex;
    return *mutex;
  }

  static absl::Status GetContract(korvel::CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    // The input is the tick, and only its timestamp is used. The output is always a T.
    cc->Outputs().Index(0).Set<T>();
    return absl::OkStatus();
  }
  absl::Status Process(korvel::CalculatorContext* cc) override {
    // Stays default-constructed when the script has no entry for the tick. For salient points, an
    // empty SalientPoints then yields the whole-frame region of interest.
    T payload;
    {
      absl::MutexLock lock(&ScriptMutex());
      auto it = Script().find(cc->InputTimestamp().Value());
      // Copied rather than moved, so the entry stays in the script after it is read.
      if (it != Script().end()) payload = it->second;
    }
    cc->Outputs().Index(0).AddPacket(
        korvel::MakePacket<T>(std::move(payload)).At(cc->InputTimestamp()));
    return absl::OkStatus();
  }
};
using ScriptedSalientPointsCalculator =
    ScriptedCalculator<quillon::SalientPoints>;
using ScriptedRectCalculator = ScriptedCalculator<quillon::Rect>;
// Each type alias is registered separately, so a configuration can choose either payload type by
// name.
REGISTER_CALCULATOR(::lumo_test::ScriptedSalientPointsCalculator);
REGISTER_CALCULATOR(::lumo_test::ScriptedRectCalculator);

}  // namespace lumo_test

namespace lumo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Call;
using testing::RecordingClient;

// Host configuration: detection images come back as processed-frame
// notices, ticks as scripted salient points, override windows as crop
// windows.
constexpr char kHostConfig[] = R"pb(
  input_stream: "video_header"
  input_stream: "detector_input"
  input_stream: "tick_signal"
  input_stream: "override_rect"
  output_stream: "tracked_appearances"
  output_stream: "salient_points"
  output_stream: "retargeter_output"
  node {
    calculator: "lumo_test.PassCalculator"
    input_stream: "detector_input"
    output_stream: "tracked_appearances"
  }
  node {
    calculator: "lumo_test.ScriptedSalientPointsCalculator"
    input_stream: "tick_signal"
    output_stream: "salient_points"
  }
  node {
    calculator: "lumo_test.PassCalculator"
    input_stream: "override_rect"
    output_stream: "retargeter_output"
  }
)pb";

// All values lie inside the bounds tested in OptionBounds. The 1920x1080 input gives the largest
// crop and region-of-interest coordinates of 1919 and 1079 used below. With format 1, a detector
// width of 320 means a stride of 320 bytes is enough.
AutoFramingLumo::Options ValidOptions() {
  AutoFramingLumo::Options options;
  options.input_frame_rate = 30.0;
  options.input_width = 1920;
  options.input_height = 1080;
  options.detector_input_format = 1;
  options.detector_input_width = 320;
  options.detector_input_height = 180;
  options.target_aspect_ratio_x = 16;
  options.target_aspect_ratio_y = 9;
  return options;
}

// True when any captured line contains `text` as a substring, so the expected texts may be message
// prefixes.
bool Logged(korvel::testing::LogCapture& log, const std::string& text) {
  for (const std::string& line : log.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each case changes one field of the valid options. The accepted bounds shown are: frame rate in
// [1, 1000], with NaN refused; every width and height in [100, 10000]; both aspect terms in [1,
// 100]. The detector format has no range check, so -7 is accepted.
TEST(AutoFramingLumoImplTest, OptionBounds) {
  using Options = AutoFramingLumo::Options;
  struct Case {
    const char* name;
    void (*change)(Options*);
    bool accepted;
  };
  const Case cases[] = {
      {"rate 1", [](Options* o) { o->input_frame_rate = 1.0; }, true},
      {"rate 1000", [](Options* o) { o->input_frame_rate = 1000.0; }, true},
      {"rate 0.999", [](Options* o) { o->input_frame_rate = 0.999; }, false},
      {"rate 1000.001", [](Options* o) { o->input_frame_rate = 1000.001; },
       false},
      {"rate NaN", [](Options* o) { o->input_frame_rate = std::nan(""); },
       false},
      {"width 99", [](Options* o) { o->input_width = 99; }, false},
      {"width 100", [](Options* o) { o->input_width = 100; }, true},
      {"width 10000", [](Options* o) { o->input_width = 10000; }, true},
      {"width 10001", [](Options* o) { o->input_width = 10001; }, false},
      {"height 99", [](Options* o) { o->input_height = 99; }, false},
      {"height 0", [](Options* o) { o->input_height = 0; }, false},
      {"height 10000", [](Options* o) { o->input_height = 10000; }, true},
      {"height 10001", [](Options* o) { o->input_height = 10001; }, false},
      {"detector width 99", [](Options* o) { o->detector_input_width = 99; },
       false},
      {"detector width 100", [](Options* o) { o->detector_input_width = 100; },
       true},
      {"detector width 10000",
       [](Options* o) { o->detector_input_width = 10000; }, true},
      {"detector width 10001",
       [](Options* o) { o->detector_input_width = 10001; }, false},
      {"detector height 99", [](Options* o) { o->detector_input_height = 99; },
       false},
      {"detector height 100",
       [](Options* o) { o->detector_input_height = 100; }, true},
      {"detector height 10000",
       [](Options* o) { o->detector_input_height = 10000; }, true},
      {"detector height 10001",
       [](Options* o) { o->detector_input_height = 10001; }, false},
      {"aspect x 0", [](Options* o) { o->target_aspect_ratio_x = 0; }, false},
      {"aspect x 1", [](Options* o) { o->target_aspect_ratio_x = 1; }, true},
      {"aspect x 100", [](Options* o) { o->target_aspect_ratio_x = 100; },
       true},
      {"aspect x 101", [](Options* o) { o->target_aspect_ratio_x = 101; },
       false},
      {"aspect y 0", [](Options* o) { o->target_aspect_ratio_y = 0; }, false},
      {"aspect y 101", [](Options* o) { o->target_aspect_ratio_y = 101; },
       false},
      {"format rgb", [](Options* o) { o->detector_input_format = 0; }, true},
      {"format -7", [](Options* o) { o->detector_input_format = -7; }, true},
  };
  const std::string config = kHostConfig;
  // A fresh object for each case, because a second Initialize on an initialised object fails for
  // reasons other than its options.
  for (const Case& c : cases) {
    Options options = ValidOptions();
    c.change(&options);
    korvel::testing::LogCapture log;
    AutoFramingLumoImpl lumo;
    // A null client is allowed, so the options check is what decides the result.
    EXPECT_EQ(lumo.Initialize(options, nullptr, &config), c.accepted) << c.name;
    // "Invalid options" must be logged exactly when the case is refused, never for an accepted
    // case.
    EXPECT_EQ(Logged(log, "Invalid options"), !c.accepted) << c.name;
  }
}

// Options are checked before the graph is touched. A refused call therefore does not use up the
// graph's single initialisation, and a later valid call still succeeds.
TEST(AutoFramingLumoImplTest, RefusedOptionsLeaveTheGraphForALaterCall) {
  const std::string config = kHostConfig;
  korvel::testing::LogCapture log;
  AutoFramingLumoImpl lumo;
  // A default-constructed Options is refused.
  EXPECT_FALSE(lumo.Initialize(AutoFramingLumo::Options(), nullptr, &config));
  EXPECT_TRUE(Logged(log, "Invalid options"));
  EXPECT_TRUE(lumo.Initialize(ValidOptions(), nullptr, &config));
}

TEST(AutoFramingLumoImplTest, CallsBeforeInitializeFail) {
  korvel::testing::LogCapture log;
  AutoFramingLumoImpl lumo;
  const uint8_t pixels[320 * 180] = {};
  // Each feeding call fails the state check before any argument check, so even the valid-looking
  // pixels and window are refused.
  EXPECT_FALSE(lumo.NotifyFrame(1));
  EXPECT_FALSE(lumo.ProcessFrame(1, pixels, 320));
  EXPECT_FALSE(lumo.SetTargetCropWindow(1, 0, 0, 10, 10));
  int not_initialized = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("AutoFramingLumo is not initialized") != std::string::npos) {
      ++not_initialized;
    }
  }
  // Exactly one "not initialized" line per feeding call: three in total.
  EXPECT_EQ(not_initialized, 3);
  // Wait is not covered by that state check. It fails through the graph's own idle wait instead,
  // with a different message.
  EXPECT_FALSE(lumo.Wait());
  EXPECT_TRUE(Logged(log, "Failed to wait for graph idle: "));
}

// A second Initialize fails and leaves the first set-up in place. Callbacks still go to the first
// client, and the second client receives nothing.
TEST(AutoFramingLumoImplTest, SecondInitializeKeepsTheRunningClient) {
  const std::string config = kHostConfig;
  RecordingClient first;
  RecordingClient second;
  AutoFramingLumoImpl lumo;
  ASSERT_TRUE(lumo.Initialize(ValidOptions(), &first, &config));
  {
    korvel::testing::LogCapture log;
    AutoFramingLumo::Options smaller = ValidOptions();
    // A width of 200 is within bounds, so the refusal comes from the object's state and not from
    // the options check.
    smaller.input_width = 200;
    EXPECT_FALSE(lumo.Initialize(smaller, &second, &config));
    EXPECT_TRUE(Logged(log, "Failed to initialize graph: "));
  }
  // Still initialised with the first options and client.
  ASSERT_TRUE(lumo.SetTargetCropWindow(5, 0, 0, 1919, 1079));
  ASSERT_TRUE(lumo.Wait());
  EXPECT_THAT(first.calls(), ElementsAre(Call{"crop", 5, {0, 0, 1919, 1079}}));
  EXPECT_THAT(second.calls(), IsEmpty());
}

// Each kind of configuration error is logged under its own prefix: text that fails to parse, an
// unregistered calculator, and an observed output stream missing from the configuration.
TEST(AutoFramingLumoImplTest, ConfigurationErrorsFailInitialize) {
  struct Case {
    std::string config;
    const char* log;
  };
  const Case cases[] = {
      {"node { calculator: ", "Failed to parse graph config"},
      {"node { calculator: \"NoSuchCalculator\" }",
       "Failed to initialize graph: "},
      {absl::StrReplaceAll(kHostConfig, {{"output_stream: \"salient_points\"",
                                          "output_stream: \"points\""}}),
       "Failed to add output stream observer for salient points: "},
  };
  for (const Case& c : cases) {
    korvel::testing::LogCapture log;
    AutoFramingLumoImpl lumo;
    EXPECT_FALSE(lumo.Initialize(ValidOptions(), nullptr, &c.config))
        << c.config;
    EXPECT_TRUE(Logged(log, c.log)) << c.config;
  }
}

// In these cases a window is accepted only when 0 <= min < max <= size - 1 on both axes. For
// example {5, 0, 5, 1079} has zero width and is refused, while {10, 20, 11, 21} is accepted. x_max
// 1920 is refused because 1919 is the last column.
TEST(AutoFramingLumoImplTest, CropWindowChecks) {
  struct Case {
    int32_t x_min, y_min, x_max, y_max;
    bool accepted;
  };
  const Case cases[] = {
      {0, 0, 1919, 1079, true},   {10, 20, 11, 21, true},
      {0, 0, 1920, 1079, false},  {0, 0, 1919, 1080, false},
      {5, 0, 5, 1079, false},     {0, 7, 1919, 7, false},
      {-1, 0, 1919, 1079, false}, {0, -1, 1919, 1079, false},
  };
  const std::string config = kHostConfig;
  RecordingClient client;
  AutoFramingLumoImpl lumo;
  ASSERT_TRUE(lumo.Initialize(ValidOptions(), &client, &config));
  std::vector<Call> expected;
  int64_t timestamp = 0;
  for (const Case& c : cases) {
    korvel::testing::LogCapture log;
    // The timestamp increases even after a refused call. Refused windows never reach the graph, so
    // the gaps they leave are harmless.
    ++timestamp;
    EXPECT_EQ(
        lumo.SetTargetCropWindow(timestamp, c.x_min, c.y_min, c.x_max, c.y_max),
        c.accepted);
    // The refusal message lists the coordinates in argument order.
    const std::string refusal =
        absl::StrCat("Invalid crop window coordinates: ", c.x_min, ", ",
                     c.y_min, ", ", c.x_max, ", ", c.y_max);
    EXPECT_EQ(Logged(log, refusal), !c.accepted) << refusal;
    if (c.accepted) {
      expected.push_back(
          Call{"crop", timestamp, {c.x_min, c.y_min, c.x_max, c.y_max}});
    }
  }
  ASSERT_TRUE(lumo.Wait());
  // Only the accepted windows reach the client, in the order they were fed.
  EXPECT_EQ(client.calls(), expected);
}

quillon::SalientPoints Points(const char* text) {
  quillon::SalientPoints points;
  // CHECK aborts the whole test binary on malformed text, not just the current test.
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &points)) << text;
  return points;
}

TEST(AutoFramingLumoImplTest, RegionOfInterest) {
  struct Case {
    const char* points;
    std::vector<int32_t> roi;
  };
  const Case cases[] = {
      {"", {0, 0, 1919, 1079}},
      {"stabilized_salient_points {}", {0, 0, 1919, 1079}},
      {"stabilized_salient_points { point { norm_point_x: 0.5 "
       "norm_point_y: 0.25 weight: 1 } }",
       {960, 270, 960, 270}},
      {"stabilized_salient_points { point { norm_point_x: 1.2 "
       "norm_point_y: -0.1 weight: 1 } }",
       {1919, 0, 1919, 0}},
      {"stabilized_salient_points {"
       " point { norm_point_x: 0.1 norm_point_y: 0.9 weight: 1 }"
       " point { norm_point_x: 0.6 norm_point_y: 0.2 weight: 2 }"
       " point { norm_point_x: 0.0 norm_point_y: 0.0 weight: 0 }"
       " point { norm_point_x: 0.9 norm_point_y: 0.99 weight: 1"
       "         type: TYPE_EXCLUDE_LEFT } }",
       {192, 216, 1152, 972}},
      // Points, but none eligible: the whole frame.
      {"stabilized_salient_points {"
       " point { norm_point_x: 0.3 norm_point_y: 0.3 weight: 0 } }",
       {0, 0, 1919, 1079}},
      // Only the raw points are ignored.
      {"salient_points { point { norm_point_x: 0.5 norm_point_y: 0.5 "
       "weight: 1 } }",
       {0, 0, 1919, 1079}},
  };
  {
    // The script is filled under its mutex before the graph starts, with case i at timestamp 100 +
    // i.
    absl::MutexLock lock(
        &lumo_test::ScriptedSalientPointsCalculator::ScriptMutex());
    auto& script = lumo_test::ScriptedSalientPointsCalculator::Script();
    script.clear();
    for (int i = 0; i < std::size(cases); ++i) {
      script[100 + i] = Points(cases[i].points);
    }
  }
  const std::string config = kHostConfig;
  RecordingClient client;
  AutoFramingLumoImpl lumo;
  ASSERT_TRUE(lumo.Initialize(ValidOptions(), &client, &config));
  std::vector<Call> expected;
  for (int i = 0; i < std::size(cases); ++i) {
    // Each tick makes the scripted calculator emit the points for that case's timestamp.
    ASSERT_TRUE(lumo.NotifyFrame(100 + i));
    expected.push_back(Call{"roi", 100 + i, cases[i].roi});
  }
  ASSERT_TRUE(lumo.Wait());
  EXPECT_EQ(client.calls(), expected);
}

// The configuration is rewired so the scripted rect calculator feeds retargeter_output and
// override rects feed salient_points. The rect sets only x_max 40 and y_min 3. The client receives
// {0, 3, 40, 0}: unset fields are reported as zero, and no ordering check is applied on this path.
TEST(AutoFramingLumoImplTest, CropWindowReportsUnsetFieldsAsZero) {
  {
    absl::MutexLock lock(&lumo_test::ScriptedRectCalculator::ScriptMutex());
    quillon::Rect rect;
    rect.set_x_max(40);
    rect.set_y_min(3);
    lumo_test::ScriptedRectCalculator::Script()[7] = rect;
  }
  // The patterns depend on the exact line breaks and indentation of kHostConfig. If they stop
  // matching, StrReplaceAll changes nothing and the unmodified graph runs instead.
  const std::string config = absl::StrReplaceAll(
      kHostConfig, {{"lumo_test.ScriptedSalientPointsCalculator",
                     "lumo_test.ScriptedRectCalculator"},
                    {"output_stream: \"salient_points\"\n  }",
                     "output_stream: \"retargeter_output\"\n  }"},
                    {"input_stream: \"override_rect\"\n    output_stream: "
                     "\"retargeter_output\"",
                     "input_stream: \"override_rect\"\n    output_stream: "
                     "\"salient_points\""}});
  RecordingClient client;
  AutoFramingLumoImpl lumo;
  ASSERT_TRUE(lumo.Initialize(ValidOptions(), &client, &config));
  // Tick 7 is the timestamp the rect was scripted at.
  ASSERT_TRUE(lumo.NotifyFrame(7));
  ASSERT_TRUE(lumo.Wait());
  EXPECT_THAT(client.calls(), ElementsAre(Call{"crop", 7, {0, 3, 40, 0}}));
}

// Null pixels and a stride below the detector width (319 < 320 one-byte pixels) are refused and
// logged. A wider stride of 400 is accepted, and the buffer holds 180 rows of 400 bytes so those
// rows fit. Frame callbacks carry only a timestamp.
TEST(AutoFramingLumoImplTest, DetectionImagesAreBorrowedAndChecked) {
  const std::string config = kHostConfig;
  RecordingClient client;
  AutoFramingLumoImpl lumo;
  AutoFramingLumo::Options options = ValidOptions();
  ASSERT_TRUE(lumo.Initialize(options, &client, &config));
  std::vector<uint8_t> pixels(400 * 180);
  korvel::testing::LogCapture log;
  EXPECT_FALSE(lumo.ProcessFrame(1, nullptr, 320));
  EXPECT_FALSE(lumo.ProcessFrame(2, pixels.data(), 319));
  EXPECT_TRUE(lumo.ProcessFrame(3, pixels.data(), 320));
  EXPECT_TRUE(lumo.ProcessFrame(4, pixels.data(), 400));
  ASSERT_TRUE(lumo.Wait());
  EXPECT_THAT(client.calls(),
              ElementsAre(Call{"frame", 3, {}}, Call{"frame", 4, {}}));
  EXPECT_TRUE(Logged(log, "Failed to add detector input: "));
}

// With format 0 a row needs 3 bytes per pixel: 320 pixels need a stride of 960, so a stride of 320
// is refused.
TEST(AutoFramingLumoImplTest, RgbRowsNeedThreeBytesPerPixel) {
  const std::string config = kHostConfig;
  AutoFramingLumoImpl lumo;
  AutoFramingLumo::Options options = ValidOptions();
  options.detector_input_format = 0;
  ASSERT_TRUE(lumo.Initialize(options, nullptr, &config));
  std::vector<uint8_t> pixels(960 * 180);
  EXPECT_FALSE(lumo.ProcessFrame(1, pixels.data(), 320));
  EXPECT_TRUE(lumo.ProcessFrame(2, pixels.data(), 960));
  EXPECT_TRUE(lumo.Wait());
}

// The four lowest and four highest int64 values are refused by all three feeding calls.
TEST(AutoFramingLumoImplTest, SpecialTimestampsAreRefused) {
  const std::string config = kHostConfig;
  AutoFramingLumoImpl lumo;
  ASSERT_TRUE(lumo.Initialize(ValidOptions(), nullptr, &config));
  const uint8_t pixels[320 * 180] = {};
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
  for (int64_t timestamp :
       {kLowest, kLowest + 1, kLowest + 2, kLowest + 3, kHighest - 3,
        kHighest - 2, kHighest - 1, kHighest}) {
    EXPECT_FALSE(lumo.NotifyFrame(timestamp)) << timestamp;
    EXPECT_FALSE(lumo.ProcessFrame(timestamp, pixels, 320)) << timestamp;
    EXPECT_FALSE(lumo.SetTargetCropWindow(timestamp, 0, 0, 9, 9)) << timestamp;
  }
  // Nothing reached the graph: it still runs.
  EXPECT_TRUE(lumo.NotifyFrame(kLowest + 4));
  EXPECT_TRUE(lumo.NotifyFrame(kHighest - 4));
  EXPECT_TRUE(lumo.Wait());
}

// Repeating tick 10 fails the graph run. After that, Wait fails and every later feeding call fails
// too, each logged under its own input's prefix.
TEST(AutoFramingLumoImplTest, TimestampThatDoesNotIncreaseFailsLaterCalls) {
  const std::string config = kHostConfig;
  AutoFramingLumoImpl lumo;
  ASSERT_TRUE(lumo.Initialize(ValidOptions(), nullptr, &config));
  ASSERT_TRUE(lumo.NotifyFrame(10));
  // The result is ignored; the failure shows only in the calls that follow.
  lumo.NotifyFrame(10);
  korvel::testing::LogCapture log;
  EXPECT_FALSE(lumo.Wait());
  EXPECT_TRUE(Logged(log, "Failed to wait for graph idle: "));
  EXPECT_FALSE(lumo.NotifyFrame(20));
  EXPECT_TRUE(Logged(log, "Failed to add tick signal: "));
  EXPECT_FALSE(lumo.SetTargetCropWindow(30, 0, 0, 9, 9));
  EXPECT_TRUE(Logged(log, "Failed to add override rect: "));
}

// All three kinds of output are produced with a null client, and they must pass without a callback
// target.
TEST(AutoFramingLumoImplTest, NullClientRunsWithoutCallbacks) {
  const std::string config = kHostConfig;
  AutoFramingLumoImpl lumo;
  ASSERT_TRUE(lumo.Initialize(ValidOptions(), nullptr, &config));
  const uint8_t pixels[320 * 180] = {};
  ASSERT_TRUE(lumo.ProcessFrame(1, pixels, 320));
  ASSERT_TRUE(lumo.NotifyFrame(1));
  ASSERT_TRUE(lumo.SetTargetCropWindow(1, 0, 0, 9, 9));
  EXPECT_TRUE(lumo.Wait());
}

// Ticks are int64 packets that arrive where SalientPoints are expected. The payload type error
// fails the run, Wait reports it, and no callback is made.
TEST(AutoFramingLumoImplTest, WrongPayloadOnObservedStreamFailsTheRun) {
  // Ticks (int64) where salient points are expected.
  const std::string config = absl::StrReplaceAll(
      kHostConfig, {{"lumo_test.ScriptedSalientPointsCalculator",
                     "lumo_test.PassCalculator"}});
  RecordingClient client;
  AutoFramingLumoImpl lumo;
  ASSERT_TRUE(lumo.Initialize(ValidOptions(), &client, &config));
  ASSERT_TRUE(lumo.NotifyFrame(1));
  korvel::testing::LogCapture log;
  EXPECT_FALSE(lumo.Wait());
  EXPECT_TRUE(Logged(log, "Failed to wait for graph idle: "));
  EXPECT_THAT(client.calls(), IsEmpty());
}

// Counts callbacks that arrive once the object is gone.
class LateCallClient : public AutoFramingLumo::Client {
 public:
  void OnFrameProcessed(int64_t) override { Count(); }
  void OnRegionOfInterest(int64_t, int32_t, int32_t, int32_t,
                          int32_t) override {
    Count();
  }
  void OnCropWindow(int64_t, int32_t, int32_t, int32_t, int32_t) override {
    Count();
  }
  std::atomic<bool> destroyed{false};
  std::atomic<int> late_calls{0};

 private:
  void Count() {
    // Counts only calls made after the test has marked the object destroyed.
    if (destroyed) ++late_calls;
  }
};

// Destroys the object while up to 500 frames and ticks may still be queued. The destructor must
// stop callbacks before it returns, so none counts as late.
TEST(AutoFramingLumoImplTest, DestroyingMidRunStopsTheCallbacks) {
  const std::string config = kHostConfig;
  LateCallClient client;
  std::vector<uint8_t> pixels(320 * 180);
  {
    AutoFramingLumoImpl lumo;
    ASSERT_TRUE(lumo.Initialize(ValidOptions(), &client, &config));
    for (int64_t t = 1; t <= 500; ++t) {
      ASSERT_TRUE(lumo.ProcessFrame(t, pixels.data(), 320));
      ASSERT_TRUE(lumo.NotifyFrame(t));
    }
  }
  client.destroyed = true;
  EXPECT_EQ(client.late_calls, 0);
}

// How long a call that must return at once may take before the test calls
// it a hang.
constexpr absl::Duration kHang = absl::Seconds(20);

// Records every callback and runs `on_crop` inside OnCropWindow.
class ReentrantClient : public RecordingClient {
 public:
  void OnCropWindow(int64_t timestamp, int32_t x_min, int32_t y_min,
                    int32_t x_max, int32_t y_max) override {
    // Records first, so the recorded calls include the one that runs the hook.
    RecordingClient::OnCropWindow(timestamp, x_min, y_min, x_max, y_max);
    if (on_crop) on_crop(timestamp);
  }
  std::function<void(int64_t)> on_crop;
};

// Inside the crop callback at 5, Wait must fail at once with the observer message instead of
// deadlocking. Feeding calls from the callback succeed, because timestamps are checked per input.
// Ticks and images may reuse 5, while the next crop needs 6.
TEST(AutoFramingLumoImplTest, CallbackMayFeedButNotWait) {
  const std::string config = kHostConfig;
  const uint8_t pixels[320 * 180] = {};
  ReentrantClient client;
  auto lumo = std::make_unique<AutoFramingLumoImpl>();
  ASSERT_TRUE(lumo->Initialize(ValidOptions(), &client, &config));
  korvel::testing::LogCapture log;
  bool waited = true;
  bool fed = false;
  absl::Notification returned;
  client.on_crop = [&](int64_t timestamp) {
    if (timestamp != 5) return;
    waited = lumo->Wait();
    fed = lumo->NotifyFrame(5) && lumo->ProcessFrame(5, pixels, 320) &&
          lumo->SetTargetCropWindow(6, 0, 0, 9, 9);
    returned.Notify();
  };
  ASSERT_TRUE(lumo->SetTargetCropWindow(5, 0, 0, 1919, 1079));
  // When the callback never returns, its worker is blocked. Destroying the object would then block
  // too, so the pointer is released and leaked to let the test report the failure.
  if (!returned.WaitForNotificationWithTimeout(kHang)) {
    // The callback's worker is stuck: the object cannot be destroyed.
    lumo.release();
    FAIL() << "Wait from a callback did not return";
  }
  EXPECT_FALSE(waited);
  EXPECT_TRUE(Logged(log, "Failed to wait for graph idle: "));
  EXPECT_TRUE(Logged(log, "observer must not wait for its own graph"));
  EXPECT_TRUE(fed);
  // After the callback has returned, Wait from the test thread succeeds again.
  ASSERT_TRUE(lumo->Wait());
  EXPECT_THAT(client.calls("crop"),
              ElementsAre(Call{"crop", 5, {0, 0, 1919, 1079}},
                          Call{"crop", 6, {0, 0, 9, 9}}));
  EXPECT_THAT(Timestamps(client.calls("roi")), ElementsAre(5));
  EXPECT_THAT(Timestamps(client.calls("frame")), ElementsAre(5));
}

// Deletes the object from inside crop callback 1 while crops 2 and 3 are queued. The destructor
// must log the misuse and return instead of waiting for the graph. The relay is detached, so the
// queued crops never reach the client.
TEST(AutoFramingLumoImplTest, DestroyingFromACallbackAbandonsThePipeline) {
  const std::string config = kHostConfig;
  ReentrantClient client;
  // Allocated with new, because the callback, not a scope, ends its life.
  auto* lumo = new AutoFramingLumoImpl;
  ASSERT_TRUE(lumo->Initialize(ValidOptions(), &client, &config));
  korvel::testing::LogCapture log;
  absl::Notification queued;
  absl::Notification destroyed;
  client.on_crop = [&](int64_t timestamp) {
    if (timestamp != 1) return;
    // Crops 2 and 3 wait behind this callback.
    queued.WaitForNotification();
    delete lumo;
    destroyed.Notify();
  };
  ASSERT_TRUE(lumo->SetTargetCropWindow(1, 0, 0, 9, 9));
  ASSERT_TRUE(lumo->SetTargetCropWindow(2, 0, 0, 19, 19));
  ASSERT_TRUE(lumo->SetTargetCropWindow(3, 0, 0, 29, 29));
  queued.Notify();
  ASSERT_TRUE(destroyed.WaitForNotificationWithTimeout(kHang))
      << "the destruction did not return";
  EXPECT_TRUE(Logged(log,
                     "AutoFramingLumo destroyed from one of its own "
                     "callbacks: a callback must not destroy the object"));
  // The crops queued behind the destroying callback never reach the client.
  absl::SleepFor(absl::Milliseconds(50));
  EXPECT_THAT(client.calls(), ElementsAre(Call{"crop", 1, {0, 0, 9, 9}}));
}

// Initialize racing Initialize, and feeding calls racing Initialize: one
// set-up wins, and nothing is fed before it has finished.
TEST(AutoFramingLumoImplTest, ConcurrentInitializeSetsUpOnce) {
  const std::string config = kHostConfig;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    RecordingClient client;
    korvel::testing::LogCapture log;
    AutoFramingLumoImpl lumo;
    // A three-way barrier on the heap. Block returns true to exactly one caller, which deletes it,
    // so it outlives every thread that uses it.
    absl::Barrier* start = new absl::Barrier(3);
    std::atomic<int> succeeded{0};
    std::atomic<bool> initialized{false};
    auto initialize = [&] {
      if (start->Block()) delete start;
      // Both threads race with the same options and client. Only the one that returns true sets
      // `initialized`.
      if (lumo.Initialize(ValidOptions(), &client, &config)) {
        initialized = true;
        ++succeeded;
      }
    };
    std::thread first(initialize);
    std::thread second(initialize);
    // Ticks until one is accepted; each refused one is logged. A Wait
    // beside the set-up may fail, but must not race it.
    int refused = 0;
    // The test thread is the third party to the barrier, so its ticks start together with both
    // Initialize calls.
    if (start->Block()) delete start;
    int64_t timestamp = 1;
    // Ticks with increasing timestamps until one is accepted. Each refusal must log "is not
    // initialized" exactly once.
    for (; !lumo.NotifyFrame(timestamp); ++timestamp) {
      ++refused;
      lumo.Wait();
      // Once a winner has returned true, the next tick must be accepted. ++timestamp keeps ticks
      // strictly increasing.
      if (initialized) {
        // The winner has returned true; the tick after must be accepted.
        ASSERT_TRUE(lumo.NotifyFrame(++timestamp));
        break;
      }
    }
    first.join();
    second.join();
    // Exactly one of the two racing calls sets up the object.
    EXPECT_EQ(succeeded, 1);
    ASSERT_TRUE(lumo.Wait());
    // Only the first accepted tick reaches the graph, so exactly one region of interest arrives,
    // at that timestamp.
    EXPECT_THAT(Timestamps(client.calls("roi")), ElementsAre(timestamp));
    int not_initialized = 0;
    bool second_refused = false;
    for (const std::string& line : log.lines()) {
      not_initialized += absl::StrContains(line, "is not initialized");
      // The losing call names one of two reasons, depending on whether it arrived during the
      // winner's set-up or after it.
      second_refused |=
          absl::StrContains(line, "Failed to initialize graph: ") &&
          (absl::StrContains(line, "another Initialize call is in progress") ||
           absl::StrContains(line, "the graph is already initialized"));
    }
    EXPECT_EQ(not_initialized, refused);
    EXPECT_TRUE(second_refused);
  }
}

// PatchAspectRatio writes the options' ratio into nodes whose calculator is exactly
// "quillon.FramerCalculator" or "quillon.NonlinearRetargeterCalculator". It creates the options
// extension on a bare node and skips the "::quillon::" spelling. Nodes in order: saliency, framer,
// retargeter, bare framer, qualified framer.
TEST(AutoFramingLumoImplTest, AspectRatioGoesIntoFramerAndRetargeter) {
  ostrel::CalculatorGraphConfig config;
  CHECK(google::protobuf::TextFormat::ParseFromString(
      R"pb(
        node { calculator: "quillon.SaliencyGeneratorCalculator" }
        node {
          calculator: "quillon.FramerCalculator"
          options {
            [quillon.FramerCalculatorOptions.ext] {
              bound_top: 0.3
              target_aspect_ratio_x: 16
              target_aspect_ratio_y: 9
            }
          }
        }
        node { calculator: "quillon.NonlinearRetargeterCalculator" }
      )pb",
      &config));
  // A bare framer node: its options are created.
  ostrel::CalculatorGraphConfig::Node* bare = config.add_node();
  bare->set_calculator("quillon.FramerCalculator");
  // Other spellings of the name are left alone.
  ostrel::CalculatorGraphConfig::Node* qualified = config.add_node();
  qualified->set_calculator("::quillon::FramerCalculator");
  qualified->mutable_options()
      ->MutableExtension(quillon::FramerCalculatorOptions::ext)
      ->set_target_aspect_ratio_x(16);

  AutoFramingLumo::Options options = ValidOptions();
  options.target_aspect_ratio_x = 4;
  options.target_aspect_ratio_y = 3;
  AutoFramingLumoImpl::PatchAspectRatio(options, &config);

  std::vector<std::pair<int, int>> framers;
  std::vector<std::pair<int, int>> retargeters;
  for (const auto& node : config.node()) {
    const auto& framer =
        node.options().GetExtension(quillon::FramerCalculatorOptions::ext);
    const auto& retargeter = node.options().GetExtension(
        quillon::NonlinearRetargeterCalculatorOptions::ext);
    // This looser match also collects the qualified node. The framers then appear as node 1, the
    // bare node and the qualified node, so only the third keeps its 16.
    if (node.calculator().find("FramerCalculator") != std::string::npos) {
      framers.emplace_back(framer.target_aspect_ratio_x(),
                           framer.target_aspect_ratio_y());
    }
    if (node.calculator() == "quillon.NonlinearRetargeterCalculator") {
      retargeters.emplace_back(retargeter.target_aspect_ratio_x(),
                               retargeter.target_aspect_ratio_y());
    }
  }
  // The two exact-name framers receive 4:3; the qualified one is unchanged.
  EXPECT_THAT(framers,
              ElementsAre(std::pair(4, 3), std::pair(4, 3), std::pair(16, 9)));
  EXPECT_THAT(retargeters, ElementsAre(std::pair(4, 3)));
  // The other options of a patched node stay.
  EXPECT_FLOAT_EQ(config.node(1)
                      .options()
                      .GetExtension(quillon::FramerCalculatorOptions::ext)
                      .bound_top(),
                  0.3f);
}

// Runs DropUnreadContexts on the embedded pipeline text, optionally with extra config appended.
// The SMART_FRAMING_CONTEXT entries left must match `kept`, and nothing else may change. Alone,
// every context is dropped. A graph output on the retargeter context keeps its whole upstream
// chain. A reader of the framer context keeps the chain up to the framer, while the retargeter's
// input and output are dropped. A framer with handler options keeps both its entries.
TEST(AutoFramingLumoImplTest, UnreadContextsAreDropped) {
  const FileToc* embedded = auto_framing_subgraph_embed_create();
  const std::string text(embedded->data, embedded->size);
  struct Case {
    const char* name;
    // Added to the embedded configuration.
    const char* extra;
    // The context entries left, as "calculator entry".
    std::vector<std::string> kept;
  };
  const std::string saliency_out =
      "quillon.SaliencyGeneratorCalculator "
      "SMART_FRAMING_CONTEXT:saliency_output_context";
  const std::string framer_in =
      "quillon.FramerCalculator SMART_FRAMING_CONTEXT:saliency_output_context";
  const std::string framer_out =
      "quillon.FramerCalculator SMART_FRAMING_CONTEXT:framer_output_context";
  // The extra PassCalculator is never instantiated; only its stream names matter to the rewriter.
  for (const Case& c : {
           Case{"embedded", "", {}},
           Case{"retargeter's context is a graph output",
                R"pb(output_stream: "retargeter_output_context")pb",
                {saliency_out, framer_in, framer_out,
                 "quillon.NonlinearRetargeterCalculator "
                 "SMART_FRAMING_CONTEXT:framer_output_context",
                 "quillon.NonlinearRetargeterCalculator "
                 "SMART_FRAMING_CONTEXT:retargeter_output_context"}},
           Case{"a node reads the framer's context",
                R"pb(node {
                       calculator: "PassCalculator"
                       input_stream: "framer_output_context"
                       output_stream: "copied_context"
                     })pb",
                {saliency_out, framer_in, framer_out}},
           Case{"a framer's handler has options",
                R"pb(node {
                       calculator: "quillon.FramerCalculator"
                       input_stream: "SMART_FRAMING_CONTEXT:other_context"
                       output_stream: "SMART_FRAMING_CONTEXT:unread_context"
                       input_stream_handler {
                         input_stream_handler: "SyncSetInputStreamHandler"
                         options {}
                       }
                     })pb",
                {"quillon.FramerCalculator "
                 "SMART_FRAMING_CONTEXT:other_context",
                 "quillon.FramerCalculator "
                 "SMART_FRAMING_CONTEXT:unread_context"}},
       }) {
    ostrel::CalculatorGraphConfig config;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
        absl::StrCat(text, c.extra), &config))
        << c.name;
    // Lists each context entry as "calculator stream" across every node's inputs and outputs. With
    // erase it also removes them, so the rest of two configs can be compared.
    const auto context_entries = [](ostrel::CalculatorGraphConfig* config,
                                    bool erase) {
      std::vector<std::string> entries;
      for (auto& node : *config->mutable_node()) {
        for (auto* streams :
             {node.mutable_input_stream(), node.mutable_output_stream()}) {
          for (auto it = streams->begin(); it != streams->end();) {
            if (!absl::StartsWith(*it, "SMART_FRAMING_CONTEXT:")) {
              ++it;
              continue;
            }
            entries.push_back(absl::StrCat(node.calculator(), " ", *it));
            // erase returns the next position. Without erasing, the iterator just advances.
            it = erase ? streams->erase(it) : it + 1;
          }
        }
      }
      return entries;
    };
    // Works on a copy, so the original is kept for the comparison that follows.
    ostrel::CalculatorGraphConfig dropped = config;
    AutoFramingLumoImpl::DropUnreadContexts(&dropped);
    EXPECT_THAT(context_entries(&dropped, /*erase=*/false),
                ::testing::UnorderedElementsAreArray(c.kept))
        << c.name;
    // Nothing else changes.
    context_entries(&config, /*erase=*/true);
    context_entries(&dropped, /*erase=*/true);
    EXPECT_EQ(config.SerializeAsString(), dropped.SerializeAsString())
        << c.name;
  }
}

}  // namespace
}  // namespace lumo
