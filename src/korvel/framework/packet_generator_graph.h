#ifndef KORVEL_FRAMEWORK_PACKET_GENERATOR_GRAPH_H_
#define KORVEL_FRAMEWORK_PACKET_GENERATOR_GRAPH_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "google/protobuf/repeated_ptr_field.h"
#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/executor.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/validated_graph_config.h"

namespace korvel {

// Runs the packet generators of a validated configuration: at Initialize
// every generator whose input side packets are available (the given side
// packets plus everything generated form the base packets), and at each run's
// set-up the generators left over. Generators run as tasks on the executor,
// several at once when their inputs allow, while the calling thread waits; a
// null executor makes the calling thread run them, one after another.
//
// Initialize must not run concurrently with anything else; RunGraphSetup is
// const and may be called from several threads at once.
class PacketGeneratorGraph {
 public:
  PacketGeneratorGraph() = default;
  virtual ~PacketGeneratorGraph();

  PacketGeneratorGraph(const PacketGeneratorGraph&) = delete;
  PacketGeneratorGraph& operator=(const PacketGeneratorGraph&) = delete;

  // `validated_graph` and `executor` are not owned and must outlive this
  // object; `executor` may be null.
  virtual absl::Status Initialize(
      const ValidatedGraphConfig* validated_graph, Executor* executor,
      const std::map<std::string, Packet>& input_side_packets);

  // The run's side packets: the base packets plus `input_side_packets` plus
  // everything the non-base generators make. `non_scheduled_generators` (may
  // be null) receives the generators still waiting for inputs.
  virtual absl::Status RunGraphSetup(
      const std::map<std::string, Packet>& input_side_packets,
      std::map<std::string, Packet>* output_side_packets,
      std::vector<int>* non_scheduled_generators = nullptr) const;

  const std::map<std::string, Packet>& BasePackets() const {
    return base_packets_;
  }
  // Indices of the generators that did not run at Initialize, ascending.
  const std::vector<int>& NonBaseGenerators() const {
    return non_base_generators_;
  }

  // Stand-alone use: validates a configuration of only these factories and
  // generators, runs on a pool of 5 threads of its own, then Initialize.
  virtual absl::Status InitializeGraph(
      const std::map<std::string, Packet>& input_side_packets,
      const google::protobuf::RepeatedPtrField<ostrel::PacketFactoryConfig>&
          packet_factories,
      const google::protobuf::RepeatedPtrField<ostrel::PacketGeneratorConfig>&
          packet_generators);

  // RunGraphSetup without the list of non-scheduled generators.
  virtual absl::Status ProcessGraph(
      const std::map<std::string, Packet>& input_side_packets,
      std::map<std::string, Packet>* output_side_packets) const;

  // Copies of the configuration entries of the non-base generators.
  std::unique_ptr<google::protobuf::RepeatedPtrField<ostrel::PacketGeneratorConfig>>
  GetNonBaseGenerators() const;

 private:
  absl::Status ExecuteGenerators(std::map<std::string, Packet>* output_side_packets,
                                 std::vector<int>* non_scheduled_generators,
                                 bool initial) const;

  const ValidatedGraphConfig* validated_graph_ = nullptr;
  std::unique_ptr<ValidatedGraphConfig> owned_validated_graph_;
  Executor* executor_ = nullptr;
  std::unique_ptr<Executor> owned_executor_;
  std::map<std::string, Packet> base_packets_;
  std::vector<int> non_base_generators_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_PACKET_GENERATOR_GRAPH_H_
