/*
 * Implements the auto-framing interface on top of a korvel calculator graph. `Initialize` claims
 * the object through an atomic state, checks the options, parses the graph text (the host's or the
 * embedded one), sets the aspect ratio on the framing nodes and drops context streams that nothing
 * reads. It then starts the graph, with three output observers that pass results to the client
 * through a shared `ClientRelay`. The feeding calls check the state and the timestamp, then wrap
 * the host data as packets stamped with the host's timestamp. A destructor called from a callback
 * abandons the graph instead of destroying it.
 */
#include "camera/lib/auto_framing/auto_framing_lumo_impl.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "base/logging.h"
#include "camera/lib/auto_framing/auto_framing_subgraph_embed.h"
#include "google/protobuf/text_format.h"
#include "korvel/framework/formats/image_format.pb.h"
#include "korvel/framework/formats/image_frame.h"
#include "korvel/framework/formats/video_header.h"
#include "korvel/framework/timestamp.h"
#include "korvel/framework/tool/validate_name.h"
#include "research/quillon/auto_framing/calculators/framer_calculator.pb.h"
#include "research/quillon/auto_framing/calculators/nonlinear_retargeter_calculator.pb.h"
#include "research/quillon/proto/primitives.pb.h"
#include "research/quillon/proto/smart_framing.pb.h"

namespace lumo {
namespace {

constexpr char kNotInitialized[] = "AutoFramingLumo is not initialized";

// Both bounds are inclusive: InRange(100, 100, 10000) is true.
bool InRange(int32_t value, int32_t low, int32_t high) {
  return value >= low && value <= high;
}

// Host timestamps become graph timestamps; the framework reserves the
// lowest and highest few values.
bool IsUsableTimestamp(int64_t timestamp) {
  // Strict comparisons, so the framework's Min and Max values themselves are refused along with
  // anything beyond them.
  return timestamp > korvel::Timestamp::Min().Value() &&
         timestamp < korvel::Timestamp::Max().Value();
}

// Truncates a scaled normalised coordinate and clamps it to [0, limit].
int32_t ToPixel(float normalized, int32_t size) {
  // Example: 0.5 with size 640 gives 320.0, which truncates to 320; 1.0 gives 640.0, which is
  // clamped to the last pixel, 639.
  const float scaled = normalized * static_cast<float>(size);
  const int32_t limit = size - 1;
  // Written as a negated comparison so that NaN is mapped to 0 together with the negative values.
  if (!(scaled >= 0.0f)) return 0;
  if (scaled >= static_cast<float>(limit)) return limit;
  return static_cast<int32_t>(scaled);
}

constexpr char kContextTag[] = "SMART_FRAMING_CONTEXT";

bool IsFramingNode(const ostrel::CalculatorGraphConfig::Node& node) {
  return node.calculator() == "quillon.SaliencyGeneratorCalculator" ||
         node.calculator() == "quillon.FramerCalculator" ||
         node.calculator() == "quillon.NonlinearRetargeterCalculator";
}

// The tag and the stream name of a "TAG:index:name" stream entry (the tag
// empty in a bare "name"); both empty in a malformed entry, which the graph
// refuses.
std::pair<std::string, std::string> TagAndStream(absl::string_view entry) {
  // The index parsed from the entry is discarded; callers need only the tag and the name.
  std::string tag;
  int index;
  std::string stream;
  if (!korvel::tool::ParseTagIndexName(entry, &tag, &index, &stream).ok()) {
    return {};
  }
  return {std::move(tag), std::move(stream)};
}
std::string TagOf(absl::string_view entry) { return TagAndStream(entry).first; }
std::string StreamOf(absl::string_view entry) {
  return TagAndStream(entry).second;
}

// Whether a node or the graph's outputs take `stream`.
bool IsRead(const ostrel::CalculatorGraphConfig& config,
            absl::string_view stream) {
  // Only the graph's outputs and the node inputs are searched.
  const auto names = [&](const auto& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
      return StreamOf(entry) == stream;
    });
  };
  return names(config.output_stream()) ||
         std::any_of(config.node().begin(), config.node().end(),
                     [&](const ostrel::CalculatorGraphConfig::Node& node) {
                       return names(node.input_stream());
                     });
}

// Removes the entries of `entries` tagged `tag` for which `drop` holds;
// true when one was removed.
template <typename Drop>
bool RemoveTagged(google::protobuf::RepeatedPtrField<std::string>* entries,
                  absl::string_view tag, Drop drop) {
  // Erase-remove on the repeated field. `drop` is consulted only for entries that carry the tag,
  // so untagged entries are always kept.
  const auto end = std::remove_if(
      entries->begin(), entries->end(), [&](const std::string& entry) {
        return TagOf(entry) == tag && drop(entry);
      });
  const bool removed = end != entries->end();
  entries->erase(end, entries->end());
  return removed;
}

// Keeps a graph whose destruction was refused reachable, and running, for
// the rest of the process.
void Abandon(std::unique_ptr<korvel::CalculatorGraph> graph) {
  // The mutex needs constant initialisation, so it is ready even for a call made during static
  // initialisation or teardown.
  ABSL_CONST_INIT static absl::Mutex mutex(absl::kConstInit);
  // The vector is allocated on the heap and never freed, so no static destructor destroys the
  // abandoned graphs at exit.
  static auto* abandoned =
      new std::vector<std::unique_ptr<korvel::CalculatorGraph>>;
  absl::MutexLock lock(&mutex);
  abandoned->push_back(std::move(graph));
}

}  // namespace

// On the usual path this body does nothing, and the graph member is then destroyed with the
// object, which stops the pipeline and waits for its threads.
AutoFramingLumoImpl::~AutoFramingLumoImpl() {
  // Destroying the graph here would wait for the callback that is running
  // this destructor.
  if (!graph_->InObserverCallback()) return;
  LOG(ERROR) << "AutoFramingLumo destroyed from one of its own callbacks: a "
                "callback must not destroy the object. Its pipeline is "
                "abandoned, not stopped: it calls the client no more, and its "
                "threads and memory stay until the process ends.";
  // The observers hold their own copies of `relay_`, so the relay lives on with the abandoned
  // graph; the graph member is empty after the move.
  relay_->Detach();
  Abandon(std::move(graph_));
}

// Reads the stored `options_`, so `Initialize` must copy the options before calling this.
bool AutoFramingLumoImpl::ValidateOptions() const {
  const double rate = options_.input_frame_rate;
  return rate >= 1.0 && rate <= 1000.0 &&
         InRange(options_.input_width, 100, 10000) &&
         InRange(options_.input_height, 100, 10000) &&
         InRange(options_.detector_input_width, 100, 10000) &&
         InRange(options_.detector_input_height, 100, 10000) &&
         InRange(options_.target_aspect_ratio_x, 1, 100) &&
         InRange(options_.target_aspect_ratio_y, 1, 100);
}

// Both framing node kinds get the host's aspect ratio through their options extensions; other
// nodes are left untouched.
void AutoFramingLumoImpl::PatchAspectRatio(
    const Options& options, ostrel::CalculatorGraphConfig* config) {
  for (ostrel::CalculatorGraphConfig::Node& node : *config->mutable_node()) {
    if (node.calculator() == "quillon.FramerCalculator") {
      auto* framer = node.mutable_options()->MutableExtension(
          quillon::FramerCalculatorOptions::ext);
      framer->set_target_aspect_ratio_x(options.target_aspect_ratio_x);
      framer->set_target_aspect_ratio_y(options.target_aspect_ratio_y);
    } else if (node.calculator() == "quillon.NonlinearRetargeterCalculator") {
      auto* retargeter = node.mutable_options()->MutableExtension(
          quillon::NonlinearRetargeterCalculatorOptions::ext);
      retargeter->set_target_aspect_ratio_x(options.target_aspect_ratio_x);
      retargeter->set_target_aspect_ratio_y(options.target_aspect_ratio_y);
    }
  }
}

// Runs to a fixed point. In each pass, a framing node loses the context outputs that no node or
// graph output reads. If it has no context output left, it also loses its context inputs, which
// can leave an upstream context output unread. Example: node A feeds context c1 to node B, whose
// context c2 is read by nothing. Pass 1 removes c2 and B's input c1. If A comes before B in the
// node list, A has already been visited, so pass 2 removes c1 from A. Pass 3 changes nothing and
// ends the loop.
void AutoFramingLumoImpl::DropUnreadContexts(
    ostrel::CalculatorGraphConfig* config) {
  // Each pass may leave the context of an upstream node unread.
  for (bool changed = true; changed;) {
    changed = false;
    for (ostrel::CalculatorGraphConfig::Node& node : *config->mutable_node()) {
      // Stream info or handler options may name the tag.
      if (!IsFramingNode(node) || node.input_stream_handler().has_options() ||
          std::any_of(node.input_stream_info().begin(),
                      node.input_stream_info().end(),
                      [](const auto& info) {
                        // A prefix match, so indexed tags such as "SMART_FRAMING_CONTEXT:1" also
                        // cause the node to be skipped.
                        return absl::StartsWith(info.tag_index(), kContextTag);
                      })) {
        continue;
      }
      changed |= RemoveTagged(
          node.mutable_output_stream(), kContextTag,
          [&](const std::string& entry) {
            return !IsRead(*config, StreamOf(entry));
          });
      // This checks after the removal, so a framing node that never had a context output loses its
      // context inputs as well.
      const bool has_output = std::any_of(
          node.output_stream().begin(), node.output_stream().end(),
          [](const std::string& entry) { return TagOf(entry) == kContextTag; });
      if (!has_output) {
        changed |= RemoveTagged(node.mutable_input_stream(), kContextTag,
                                [](const std::string&) { return true; });
      }
    }
  }
}

bool AutoFramingLumoImpl::Initialize(const Options& options, Client* client,
                                     const std::string* graph_config) {
  // One call owns the set-up; refusing the others before they store
  // anything keeps the running observers' options and client untouched.
  State state = State::kCreated;
  // On failure, the exchange writes the current state into `state`. kInitializing gives the "in
  // progress" message; kInitialized and kFailed both give "already initialized".
  if (!state_.compare_exchange_strong(state, State::kInitializing)) {
    LOG(ERROR) << "Failed to initialize graph: "
               << absl::FailedPreconditionError(
                      state == State::kInitializing
                          ? "another Initialize call is in progress"
                          : "the graph is already initialized");
    return false;
  }
  options_ = options;
  // A fresh relay is made on every claimed attempt, so a retry after refused options starts from a
  // relay without observers.
  relay_ = std::make_shared<ClientRelay>(client, options.input_width,
                                         options.input_height);
  if (!ValidateOptions()) {
    LOG(ERROR) << "Invalid options";
    // Back to kCreated, so an Initialize with corrected options can claim the object again.
    state_ = State::kCreated;
    return false;
  }
  if (!StartGraph(graph_config)) {
    // Once the graph has accepted a configuration, the object is marked failed and cannot be set
    // up again. A failure before that point, such as text that does not parse, leaves the object
    // open to another Initialize.
    state_ = graph_initialized_ ? State::kFailed : State::kCreated;
    return false;
  }
  // Only from here on does CheckInitialized let the feeding calls through; while the state is
  // kInitializing they are refused.
  state_ = State::kInitialized;
  return true;
}

bool AutoFramingLumoImpl::StartGraph(const std::string* graph_config) {
  std::string text;
  if (graph_config != nullptr) {
    text = *graph_config;
  } else {
    const FileToc* embedded = auto_framing_subgraph_embed_create();
    // The embedded configuration is copied using its stored size.
    text.assign(embedded->data, embedded->size);
  }
  ostrel::CalculatorGraphConfig config;
  if (!google::protobuf::TextFormat::ParseFromString(text, &config)) {
    LOG(ERROR) << "Failed to parse graph config";
    return false;
  }
  PatchAspectRatio(options_, &config);
  DropUnreadContexts(&config);

  input_side_packets_["image_width"] =
      korvel::MakePacket<int>(options_.input_width);
  input_side_packets_["image_height"] =
      korvel::MakePacket<int>(options_.input_height);
  input_side_packets_["reset"] = korvel::MakePacket<bool>(false);

  // The patched and pruned configuration is used here, so the pruned context streams never exist
  // in the graph.
  absl::Status status = graph_->Initialize(config, input_side_packets_);
  if (!status.ok()) {
    LOG(ERROR) << "Failed to initialize graph: " << status;
    return false;
  }
  graph_initialized_ = true;

  struct Observer {
    const char* stream;
    absl::Status (ClientRelay::*callback)(const korvel::Packet&);
    const char* what;
  };
  // Each observer is bound to a copy of the shared `relay_`. A packet on the named stream becomes
  // one call on the relay, and the relay's status is returned to the graph.
  for (const Observer& observer :
       {Observer{"tracked_appearances", &ClientRelay::OnNewTrackedAppearances,
                 "tracked appearances"},
        Observer{"salient_points", &ClientRelay::OnNewSalientPoints,
                 "salient points"},
        Observer{"retargeter_output", &ClientRelay::OnNewRetargeterOutput,
                 "retargeter output"}}) {
    status = graph_->ObserveOutputStream(
        observer.stream, std::bind_front(observer.callback, relay_));
    if (!status.ok()) {
      LOG(ERROR) << "Failed to add output stream observer for " << observer.what
                 << ": " << status;
      return false;
    }
  }

  // The observers are attached after the graph is initialised and before the run starts.
  status = graph_->StartRun({});
  if (!status.ok()) {
    LOG(ERROR) << "Failed to start running graph: " << status;
    return false;
  }

  korvel::VideoHeader header;
  header.format = ostrel::ImageFormat::UNKNOWN;
  header.width = options_.input_width;
  header.height = options_.input_height;
  header.frame_rate = options_.input_frame_rate;
  // The header is stamped PreStream, so it precedes every host timestamp, all of which must fall
  // strictly inside the usable range.
  status = graph_->AddPacketToInputStream(
      "video_header", korvel::MakePacket<korvel::VideoHeader>(header).At(
                          korvel::Timestamp::PreStream()));
  if (!status.ok()) {
    LOG(ERROR) << "Failed to add video header to input: " << status;
    return false;
  }
  // Waiting here makes Initialize return only once the header has gone through the running
  // pipeline.
  return Wait();
}

bool AutoFramingLumoImpl::AddPacket(const char* stream, korvel::Packet packet,
                                    const char* what) {
  const absl::Status status =
      graph_->AddPacketToInputStream(stream, std::move(packet));
  if (!status.ok()) {
    LOG(ERROR) << "Failed to add " << what << ": " << status;
    return false;
  }
  return true;
}

bool AutoFramingLumoImpl::CheckInitialized() const {
  // Refuses every state except kInitialized, including kInitializing and kFailed.
  if (state_ != State::kInitialized) {
    LOG(ERROR) << kNotInitialized;
    return false;
  }
  return true;
}

bool AutoFramingLumoImpl::NotifyFrame(int64_t timestamp) {
  if (!CheckInitialized()) return false;
  if (!IsUsableTimestamp(timestamp)) {
    LOG(ERROR) << "Failed to add tick signal: invalid timestamp " << timestamp;
    return false;
  }
  return AddPacket(
      "tick_signal",
      korvel::MakePacket<int64_t>(timestamp).At(korvel::Timestamp(timestamp)),
      "tick signal");
}

bool AutoFramingLumoImpl::ProcessFrame(int64_t timestamp, const uint8_t* pixels,
                                       int32_t stride) {
  if (!CheckInitialized()) return false;
  if (!IsUsableTimestamp(timestamp)) {
    LOG(ERROR) << "Failed to add detector input: invalid timestamp "
               << timestamp;
    return false;
  }
  auto frame = std::make_unique<korvel::ImageFrame>();
  // The frame wraps the host's buffer without copying it and with no deleter, which is why the
  // pixels must stay valid until a later Wait. An RGB image is chosen only for format 0.
  const absl::Status status = frame->AdoptPixelData(
      options_.detector_input_format != 0 ? ostrel::ImageFormat::GRAY8
                                          : ostrel::ImageFormat::SRGB,
      options_.detector_input_width, options_.detector_input_height, stride,
      const_cast<uint8_t*>(pixels),
      korvel::ImageFrame::PixelDataDeleter::kNone);
  if (!status.ok()) {
    LOG(ERROR) << "Failed to add detector input: " << status;
    return false;
  }
  return AddPacket(
      "detector_input",
      korvel::Adopt(frame.release()).At(korvel::Timestamp(timestamp)),
      "detector input");
}

bool AutoFramingLumoImpl::SetTargetCropWindow(int64_t timestamp, int32_t x_min,
                                              int32_t y_min, int32_t x_max,
                                              int32_t y_max) {
  if (!CheckInitialized()) return false;
  // Coordinates are checked against the full-frame size before the timestamp. For a 1920x1080
  // stream, x_max may be at most 1919 and must be greater than x_min.
  if (!(y_min < y_max && x_min < x_max && x_min >= 0 && y_min >= 0 &&
        x_max < options_.input_width && y_max < options_.input_height)) {
    LOG(ERROR) << "Invalid crop window coordinates: " << x_min << ", " << y_min
               << ", " << x_max << ", " << y_max;
    return false;
  }
  if (!IsUsableTimestamp(timestamp)) {
    LOG(ERROR) << "Failed to add override rect: invalid timestamp "
               << timestamp;
    return false;
  }
  quillon::Rect rect;
  rect.set_x_min(x_min);
  rect.set_y_min(y_min);
  rect.set_x_max(x_max);
  rect.set_y_max(y_max);
  return AddPacket("override_rect",
                   korvel::MakePacket<quillon::Rect>(std::move(rect))
                       .At(korvel::Timestamp(timestamp)),
                   "override rect");
}

bool AutoFramingLumoImpl::Wait() {
  // There is no state check here; the result depends only on what the graph reports.
  const absl::Status status = graph_->WaitUntilIdle();
  if (!status.ok()) {
    LOG(ERROR) << "Failed to wait for graph idle: " << status;
    return false;
  }
  return true;
}

absl::Status AutoFramingLumoImpl::ClientRelay::OnNewTrackedAppearances(
    const korvel::Packet& packet) {
  // Only the packet's timestamp reaches the client; the tracked appearances themselves are not
  // passed on.
  if (Client* client = this->client()) {
    client->OnFrameProcessed(packet.Timestamp().Value());
  }
  return absl::OkStatus();
}

absl::Status AutoFramingLumoImpl::ClientRelay::OnNewSalientPoints(
    const korvel::Packet& packet) {
  Client* const client = this->client();
  // With no client, the packet is neither validated nor converted.
  if (client == nullptr) return absl::OkStatus();
  if (absl::Status status = packet.ValidateAsType<quillon::SalientPoints>();
      !status.ok()) {
    LOG(ERROR) << "Unexpected salient points: " << status;
    // The type error goes back to the graph as this observer's status.
    return status;
  }
  const int32_t width = width_;
  const int32_t height = height_;
  // The bounds start at the extremes, so the first eligible point sets all four of them.
  float x_min = std::numeric_limits<float>::max();
  float y_min = std::numeric_limits<float>::max();
  float x_max = -std::numeric_limits<float>::max();
  float y_max = -std::numeric_limits<float>::max();
  bool any = false;
  for (const auto& point : packet.Get<quillon::SalientPoints>()
                               .stabilized_salient_points()
                               .point()) {
    // A negated comparison, so a NaN or non-positive weight excludes the point just as a
    // non-include type does.
    if (point.type() != video::stabilization::SalientPoint::TYPE_INCLUDE ||
        !(point.weight() > 0)) {
      continue;
    }
    any = true;
    x_min = std::min(x_min, point.norm_point_x());
    y_min = std::min(y_min, point.norm_point_y());
    x_max = std::max(x_max, point.norm_point_x());
    y_max = std::max(y_max, point.norm_point_y());
  }
  const int64_t timestamp = packet.Timestamp().Value();
  // No eligible point: the whole frame, as for a frame without points.
  if (!any) {
    client->OnRegionOfInterest(timestamp, 0, 0, width - 1, height - 1);
  } else {
    // Example: included points at (0.25, 0.5) and (0.75, 0.75) in a 1280x720 frame give the box
    // 320, 360, 960, 540.
    client->OnRegionOfInterest(timestamp, ToPixel(x_min, width),
                                ToPixel(y_min, height), ToPixel(x_max, width),
                                ToPixel(y_max, height));
  }
  return absl::OkStatus();
}

absl::Status AutoFramingLumoImpl::ClientRelay::OnNewRetargeterOutput(
    const korvel::Packet& packet) {
  Client* const client = this->client();
  // A relay with no client drops the crop window.
  if (client == nullptr) return absl::OkStatus();
  if (absl::Status status = packet.ValidateAsType<quillon::Rect>();
      !status.ok()) {
    LOG(ERROR) << "Unexpected crop window: " << status;
    return status;
  }
  const quillon::Rect& rect = packet.Get<quillon::Rect>();
  // The rectangle's coordinates go to the client as they are, with no clamping to the frame.
  client->OnCropWindow(packet.Timestamp().Value(), rect.x_min(), rect.y_min(),
                       rect.x_max(), rect.y_max());
  return absl::OkStatus();
}

}  // namespace lumo
