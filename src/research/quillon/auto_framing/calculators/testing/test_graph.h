#ifndef RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_TESTING_TEST_GRAPH_H_
#define RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_TESTING_TEST_GRAPH_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "korvel/framework/calculator_graph.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/timestamp.h"

namespace quillon::testing {

// Test helper: runs one small graph and collects the packets of every graph
// output stream. Each Add waits until the graph is idle, so packets are
// handled in the order they are added. Not thread-safe.
class TestGraph {
 public:
  // Before Start: output `stream` keeps copies of the payloads (of type T)
  // instead of the packets, so that the graph sees its packets dropped once
  // observed.
  template <typename T>
  void KeepCopiesOf(const std::string& stream) {
    copiers_[stream] = [](const korvel::Packet& packet, const void** payload) {
      *payload = &packet.Get<T>();
      return korvel::MakePacket<T>(packet.Get<T>()).At(packet.Timestamp());
    };
  }

  // Initialises the graph from `config_text`, observes its output streams
  // and starts the run.
  absl::Status Start(const std::string& config_text,
                     const std::map<std::string, korvel::Packet>&
                         side_packets = {});

  // Start, then a korvel::VideoHeader of the given size and frame rate on
  // input "video_header" at the pre-stream timestamp; returns the first
  // error.
  absl::Status StartWithHeader(const std::string& config_text, int width,
                               int height, double frame_rate);

  // Adds `packet` to input `stream` and waits until the graph is idle;
  // returns the run's errors so far.
  absl::Status Add(const std::string& stream, korvel::Packet packet);

  // The packets observed on `stream` so far.
  std::vector<korvel::Packet> Output(const std::string& stream);

  // How many packets observed on `stream`, one kept as copies, had their
  // payload where the packet before had its own: the same record emitted
  // again or rewritten in place.
  int PayloadsAtThePreviousPlace(const std::string& stream);

  template <typename T>
  std::vector<T> Values(const std::string& stream) {
    std::vector<T> values;
    for (const korvel::Packet& packet : Output(stream)) {
      values.push_back(packet.Get<T>());
    }
    return values;
  }

  // "<timestamp>: <payload in text form>" for each packet observed on
  // `stream` (T a protobuf message), so that whole runs can be compared.
  template <typename T>
  std::vector<std::string> Records(const std::string& stream) {
    std::vector<std::string> records;
    for (const korvel::Packet& packet : Output(stream)) {
      records.push_back(absl::StrCat(packet.Timestamp().Value(), ": ",
                                     packet.Get<T>().DebugString()));
    }
    return records;
  }

 private:
  korvel::CalculatorGraph graph_;
  // Each copies a packet and tells where its payload was.
  std::map<std::string, std::function<korvel::Packet(const korvel::Packet&,
                                                     const void** payload)>>
      copiers_;
  absl::Mutex mutex_;
  std::map<std::string, std::vector<korvel::Packet>> outputs_
      ABSL_GUARDED_BY(mutex_);
  // Per stream kept as copies: the last payload's place, and the count of
  // payloads found there.
  std::map<std::string, std::pair<const void*, int>> payload_places_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace quillon::testing

#endif  // RESEARCH_QUILLON_AUTO_FRAMING_CALCULATORS_TESTING_TEST_GRAPH_H_
