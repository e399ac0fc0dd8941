#ifndef CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_IMPL_H_
#define CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_IMPL_H_

#include <cstdint>
#include <map>
#include <string>

#include "absl/status/status.h"
#include "camera/lib/auto_framing/auto_framing_lumo.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/packet.h"

namespace lumo {

// The library's implementation of the interface: one calculator graph built
// from the pipeline configuration, fed one packet per host call, with the
// three observed graph outputs turned into client callbacks.
//
// Owns the graph and its side packets; borrows the client. Has no lock of
// its own: `Initialize` must finish before any other call, while the other
// calls may come from several threads (the graph serialises them).
class AutoFramingLumoImpl : public AutoFramingLumo {
 public:
  AutoFramingLumoImpl() = default;
  ~AutoFramingLumoImpl() override;

  bool Initialize(const Options& options, Client* client,
                  const std::string* graph_config) override;
  bool NotifyFrame(int64_t timestamp) override;
  bool ProcessFrame(int64_t timestamp, const uint8_t* pixels,
                    int32_t stride) override;
  bool SetTargetCropWindow(int64_t timestamp, int32_t x_min, int32_t y_min,
                           int32_t x_max, int32_t y_max) override;
  bool Wait() override;

  // Writes the aspect ratio of `options` into the framer and retargeter
  // nodes of `config` (top-level nodes named in the "quillon." form only).
  static void PatchAspectRatio(const Options& options,
                               ostrel::CalculatorGraphConfig* config);

  // Drops the smart-framing context streams of the saliency generator,
  // framer and retargeter nodes (top-level, "quillon." form) that nothing
  // reads: an output of that tag whose stream no node and no graph output
  // takes, then a context input of a node left without the output, which
  // only that output used. The contexts record the framing for debugging;
  // none of the observed streams depends on them. A node with stream info
  // for the tag or input stream handler options is left alone.
  static void DropUnreadContexts(ostrel::CalculatorGraphConfig* config);

 private:
  // Whether the options are within the accepted bounds.
  bool ValidateOptions() const;
  // Everything of Initialize after the options check; logs its own errors.
  bool StartGraph(const std::string* graph_config);
  // Adds `packet` to a graph input; `what` names the input in the log line
  // of a failure.
  bool AddPacket(const char* stream, korvel::Packet packet, const char* what);

  absl::Status OnNewTrackedAppearances(const korvel::Packet& packet);
  absl::Status OnNewSalientPoints(const korvel::Packet& packet);
  absl::Status OnNewRetargeterOutput(const korvel::Packet& packet);

  Options options_;
  bool initialized_ = false;
  // Set once the graph has been initialised: it cannot be again.
  bool graph_initialized_ = false;
  // Declared before the graph, so that it outlives the graph's threads.
  Client* client_ = nullptr;
  korvel::CalculatorGraph graph_;
  std::map<std::string, korvel::Packet> input_side_packets_;
};

}  // namespace lumo

#endif  // CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_IMPL_H_
