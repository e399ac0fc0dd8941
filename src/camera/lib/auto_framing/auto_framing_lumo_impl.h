#ifndef CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_IMPL_H_
#define CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_IMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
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
// Owns the graph and its side packets; borrows the client. Thread-safe as
// the interface states: one atomic state orders `Initialize` before the
// feeding calls, which the graph serialises.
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
  enum class State {
    kCreated,
    // An Initialize call owns the object's set-up.
    kInitializing,
    // The graph was initialised but the rest of Initialize failed: the
    // graph cannot be initialised again.
    kFailed,
    kInitialized,
  };

  // Turns the observed packets into client callbacks. Shared with the
  // graph's observers, so that a pipeline left running by a destruction
  // from a callback never reaches the destroyed object.
  class ClientRelay {
   public:
    ClientRelay(Client* client, int32_t width, int32_t height)
        : client_(client), width_(width), height_(height) {}

    absl::Status OnNewTrackedAppearances(const korvel::Packet& packet);
    absl::Status OnNewSalientPoints(const korvel::Packet& packet);
    absl::Status OnNewRetargeterOutput(const korvel::Packet& packet);

    // No callback starts after this.
    void Detach() { detached_ = true; }

   private:
    // The client, or null once detached or when there is none.
    Client* client() const { return detached_ ? nullptr : client_; }

    Client* const client_;
    const int32_t width_;
    const int32_t height_;
    std::atomic<bool> detached_{false};
  };

  // Whether the options are within the accepted bounds.
  bool ValidateOptions() const;
  // Everything of Initialize after the options check; logs its own errors.
  bool StartGraph(const std::string* graph_config);
  // Adds `packet` to a graph input; `what` names the input in the log line
  // of a failure.
  bool AddPacket(const char* stream, korvel::Packet packet, const char* what);
  // Whether the feeding calls may run; logs when not.
  bool CheckInitialized() const;

  // Written by the Initialize call that owns the set-up, before the state
  // becomes kInitialized; read-only afterwards.
  Options options_;
  std::atomic<State> state_{State::kCreated};
  // Set once the graph has been initialised: it cannot be again.
  bool graph_initialized_ = false;
  // On the heap, so that a destruction from a callback can leave it running.
  std::unique_ptr<korvel::CalculatorGraph> graph_ =
      std::make_unique<korvel::CalculatorGraph>();
  std::map<std::string, korvel::Packet> input_side_packets_;
  // Made by Initialize before the observers are attached.
  std::shared_ptr<ClientRelay> relay_;
};

}  // namespace lumo

#endif  // CAMERA_LIB_AUTO_FRAMING_AUTO_FRAMING_LUMO_IMPL_H_
