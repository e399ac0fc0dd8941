/*
 * Runs one graph for a test: every declared output stream is observed, and each observed packet is
 * stored either as it is or, for streams registered with `KeepCopiesOf`, as a copy of its payload.
 * For copied streams the callback also counts how often a payload sits at the address of the one
 * before.
 */
#include "research/quillon/auto_framing/calculators/testing/test_graph.h"

#include <utility>

#include "google/protobuf/text_format.h"
#include "korvel/framework/calculator.pb.h"
#include "research/quillon/auto_framing/calculators/testing/test_records.h"

namespace quillon::testing {

absl::Status TestGraph::Start(
    const std::string& config_text,
    const std::map<std::string, korvel::Packet>& side_packets) {
  ostrel::CalculatorGraphConfig config;
  if (!google::protobuf::TextFormat::ParseFromString(config_text, &config)) {
    return absl::InvalidArgumentError("Unparsable graph configuration");
  }
  // The names are taken before `config` is moved into Initialize, because afterwards they can no
  // longer be read.
  std::vector<std::string> outputs(config.output_stream().begin(),
                                   config.output_stream().end());
  if (absl::Status status = graph_.Initialize(std::move(config)); !status.ok()) {
    return status;
  }
  for (const std::string& stream : outputs) {
    const auto copier = copiers_.find(stream);
    // The copier is captured by value; an empty function marks a stream whose packets are kept as
    // they are.
    absl::Status status = graph_.ObserveOutputStream(
        stream, [this, stream, copy = copier == copiers_.end()
                                          ? nullptr
                                          : copier->second](
                    const korvel::Packet& packet) {
          absl::MutexLock lock(&mutex_);
          if (!copy) {
            outputs_[stream].push_back(packet);
            return absl::OkStatus();
          }
          const void* payload = nullptr;
          outputs_[stream].push_back(copy(packet, &payload));
          // A payload at the same address as the last one increments the count; `last` always
          // moves to the newest payload.
          auto& [last, count] = payload_places_[stream];
          if (payload == last) ++count;
          last = payload;
          return absl::OkStatus();
        });
    if (!status.ok()) return status;
  }
  return graph_.StartRun(side_packets);
}

absl::Status TestGraph::StartWithHeader(const std::string& config_text,
                                        int width, int height,
                                        double frame_rate) {
  if (absl::Status status = Start(config_text); !status.ok()) return status;
  return Add("video_header", VideoHeaderPacket(width, height, frame_rate));
}

absl::Status TestGraph::Add(const std::string& stream, korvel::Packet packet) {
  if (absl::Status status =
          graph_.AddPacketToInputStream(stream, std::move(packet));
      !status.ok()) {
    return status;
  }
  // Waiting until idle makes each call see all outputs of this packet and return errors raised
  // while processing it.
  return graph_.WaitUntilIdle();
}

std::vector<korvel::Packet> TestGraph::Output(const std::string& stream) {
  absl::MutexLock lock(&mutex_);
  return outputs_[stream];
}

int TestGraph::PayloadsAtThePreviousPlace(const std::string& stream) {
  absl::MutexLock lock(&mutex_);
  // operator[] gives a count of 0 for a stream that was never registered or observed.
  return payload_places_[stream].second;
}

}  // namespace quillon::testing
