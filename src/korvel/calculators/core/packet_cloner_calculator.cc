// Re-stamps the latest packet of each data input at the timestamp of every
// packet of the tick input, so a slow or one-off stream gets a packet at each
// tick.
//
// Inputs: data inputs (untagged) and the tick input, either "TICK" or, when
// there is no such tag, the last untagged input. Output i carries data input
// i. Options: ostrel.PacketClonerCalculatorOptions.

#include <vector>

#include "korvel/calculators/core/packet_cloner_calculator.pb.h"
#include "absl/strings/str_cat.h"
#include "korvel/framework/calculator_framework.h"
#include "util/task/status_macros.h"

namespace korvel {

class PacketClonerCalculator : public CalculatorBase {
 public:
  // Validates stream counts, then lets each data input take any type with its output typed the
  // same.
  static absl::Status GetContract(CalculatorContract* cc) {
    RETURN_IF_ERROR(CheckStreams(*cc));
    cc->SetProcessTimestampBounds(true);
    const Ids ids = GetIds(*cc);
    for (const auto& in_out : ids.inputs_outputs) {
      auto& input = cc->Inputs().Get(in_out.in);
      input.SetAny();
      cc->Outputs().Get(in_out.out).SetSameAs(&input);
    }
    cc->Inputs().Get(ids.tick_id).SetAny();
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    const auto& options = cc->Options<ostrel::PacketClonerCalculatorOptions>();
    // Either option withholds packets until every data input has been seen; bounds are withheld
    // too only when output_packets_only_when_all_inputs_received is false.
    output_only_when_all_inputs_received_ =
        options.output_only_when_all_inputs_received() ||
        options.output_packets_only_when_all_inputs_received();
    output_packets_only_when_all_inputs_received_ =
        options.output_packets_only_when_all_inputs_received();
    ids_ = GetIds(*cc);
    // One slot per data input for its latest packet, empty until the first one arrives.
    current_.resize(ids_.inputs_outputs.size());
    for (const auto& in_out : ids_.inputs_outputs) {
      // Input headers pass to the matching outputs.
      const Packet& header = cc->Inputs().Get(in_out.in).Header();
      if (!header.IsEmpty()) cc->Outputs().Get(in_out.out).SetHeader(header);
    }
    return absl::OkStatus();
  }

  // Runs on data packets and on ticks alike: data only updates current_, and only a tick emits
  // packets or moves bounds.
  absl::Status Process(CalculatorContext* cc) override {
    for (size_t i = 0; i < ids_.inputs_outputs.size(); ++i) {
      const Packet& packet = cc->Inputs().Get(ids_.inputs_outputs[i].in).Value();
      // An empty value leaves the stored packet, so the latest one is kept between ticks.
      if (!packet.IsEmpty()) current_[i] = packet;
    }
    bool all_seen = true;
    for (const Packet& packet : current_) all_seen = all_seen && !packet.IsEmpty();

    const Packet& tick = cc->Inputs().Get(ids_.tick_id).Value();
    if (!tick.IsEmpty() &&
        (!output_only_when_all_inputs_received_ || all_seen)) {
      for (size_t i = 0; i < ids_.inputs_outputs.size(); ++i) {
        // Inputs not yet seen get no packet, though their bounds may still move.
        if (current_[i].IsEmpty()) continue;
        cc->Outputs().Get(ids_.inputs_outputs[i].out).AddPacket(
            current_[i].At(tick.Timestamp()));
      }
    }
    // Moves every output's bound past the tick's timestamp unless held for unseen inputs; e.g.
    // with only output_only_when_all_inputs_received set and b unseen, a tick at 2 leaves both
    // bounds where they were.
    if (!tick.IsEmpty() && tick.Timestamp() == cc->InputTimestamp() &&
        !(!all_seen && output_only_when_all_inputs_received_ &&
          !output_packets_only_when_all_inputs_received_)) {
      for (const auto& in_out : ids_.inputs_outputs) {
        cc->Outputs().Get(in_out.out).SetNextTimestampBound(
            cc->InputTimestamp().NextAllowedInStream());
      }
    }
    return absl::OkStatus();
  }

 private:
  // A tick input, and one untagged output per data input.
  static absl::Status CheckStreams(const CalculatorContract& cc) {
    const bool tagged_tick = cc.Inputs().HasTag("TICK");
    const int num_untagged = cc.Inputs().NumEntries("");
    if (!tagged_tick && num_untagged == 0) {
      return absl::InvalidArgumentError(
          "PacketClonerCalculator needs a tick input: a \"TICK\" input or "
          "at least one untagged input.");
    }
    // With a TICK tag every untagged input is data; without one the last untagged input is the
    // tick, so inputs a, b and an untagged tick need two outputs.
    const int num_data = tagged_tick ? num_untagged : num_untagged - 1;
    if (cc.Outputs().NumEntries("") != num_data) {
      return absl::InvalidArgumentError(absl::StrCat(
          "PacketClonerCalculator needs one untagged output per data input: ",
          num_data, " data inputs, ", cc.Outputs().NumEntries(""),
          " untagged outputs."));
    }
    return absl::OkStatus();
  }

  struct Ids {
    struct InputOutput {
      CollectionItemId in;
      CollectionItemId out;
    };
    CollectionItemId tick_id;
    std::vector<InputOutput> inputs_outputs;
  };

  // Templated to read ids from both the contract in GetContract and the context in Open; it relies
  // on the counts CheckStreams has checked.
  template <typename CC>
  static Ids GetIds(CC& cc) {
    Ids ids;
    const int num_untagged = cc.Inputs().NumEntries("");
    int num_data = num_untagged;
    if (cc.Inputs().HasTag("TICK")) {
      ids.tick_id = cc.Inputs().GetId("TICK", 0);
    } else {
      num_data = num_untagged - 1;
      // Untagged ids are numbered from 0, so the tick is the last one, at index num_data.
      ids.tick_id = cc.Inputs().GetId("", num_data);
    }
    for (int i = 0; i < num_data; ++i) {
      ids.inputs_outputs.push_back(
          {cc.Inputs().GetId("", i), cc.Outputs().GetId("", i)});
    }
    return ids;
  }

  std::vector<Packet> current_;
  Ids ids_;
  bool output_only_when_all_inputs_received_ = false;
  bool output_packets_only_when_all_inputs_received_ = false;
};

REGISTER_CALCULATOR(PacketClonerCalculator);

}  // namespace korvel
