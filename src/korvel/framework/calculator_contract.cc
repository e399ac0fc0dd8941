/*
 * Fills a CalculatorContract from three kinds of configuration. Each Initialize first builds one
 * tag map per tag list and collects every failure, so a single UNKNOWN status can report all of
 * them; on failure the contract is left unchanged. A calculator node gets four type sets and a
 * pointer to the caller's node. A packet generator is described through a wrapper node that the
 * contract owns. A status handler has only input side packets. UseService keeps one request per
 * service key.
 */
#include "korvel/framework/calculator_contract.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "korvel/calculators/core/packet_generator_wrapper_calculator.pb.h"
#include "korvel/framework/tag_map.h"

namespace korvel {
namespace {

using ::google::protobuf::RepeatedPtrField;

// Builds the tag maps of `lists`; failures are appended to `errors`.
std::vector<std::shared_ptr<tool::TagMap>> CreateTagMaps(
    const std::vector<const RepeatedPtrField<std::string>*>& lists,
    std::vector<absl::Status>* errors) {
  // There is one entry per list, in the same order; a failed list leaves a null in its place so
  // indices stay aligned, and tag_maps[2] is always the third list.
  std::vector<std::shared_ptr<tool::TagMap>> tag_maps;
  for (const RepeatedPtrField<std::string>* list : lists) {
    absl::StatusOr<std::shared_ptr<tool::TagMap>> tag_map =
        tool::TagMap::Create(*list);
    if (tag_map.ok()) {
      tag_maps.push_back(*std::move(tag_map));
    } else {
      errors->push_back(tag_map.status());
      tag_maps.push_back(nullptr);
    }
  }
  return tag_maps;
}

absl::Status JoinFailures(absl::string_view headline,
                          const std::vector<absl::Status>& errors) {
  std::string message(headline);
  for (const absl::Status& error : errors) {
    absl::StrAppend(&message, "\n", error.message());
  }
  // The headline comes first, then each error message on its own line; two bad lists give three
  // lines.
  return absl::UnknownError(message);
}

}  // namespace

absl::Status CalculatorContract::Initialize(
    const ostrel::CalculatorGraphConfig::Node& node) {
  std::vector<absl::Status> errors;
  std::vector<std::shared_ptr<tool::TagMap>> tag_maps =
      CreateTagMaps({&node.input_stream(), &node.output_stream(),
                     &node.input_side_packet(), &node.output_side_packet()},
                    &errors);
  if (!errors.empty()) {
    return JoinFailures("Unable to initialize TagMaps for node.", errors);
  }
  // Only a pointer is kept, so the caller's node must outlive the contract.
  node_config_ = &node;
  options_.Initialize(node);
  inputs_ = std::make_unique<PacketTypeSet>(std::move(tag_maps[0]));
  outputs_ = std::make_unique<PacketTypeSet>(std::move(tag_maps[1]));
  input_side_packets_ = std::make_unique<PacketTypeSet>(std::move(tag_maps[2]));
  output_side_packets_ =
      std::make_unique<PacketTypeSet>(std::move(tag_maps[3]));
  return absl::OkStatus();
}

absl::Status CalculatorContract::Initialize(
    const ostrel::PacketGeneratorConfig& node, const std::string& package) {
  std::vector<absl::Status> errors;
  std::vector<std::shared_ptr<tool::TagMap>> tag_maps = CreateTagMaps(
      {&node.input_side_packet(), &node.output_side_packet()}, &errors);
  if (!errors.empty()) {
    return JoinFailures("NodeTypeInfo Initialization failed.", errors);
  }
  // The wrapper node lets GetNodeConfig and Options work for a generator the same way they do for
  // a calculator node.
  wrapper_config_ = std::make_unique<ostrel::CalculatorGraphConfig::Node>();
  wrapper_config_->set_calculator("PacketGeneratorWrapperCalculator");
  *wrapper_config_->mutable_input_side_packet() = node.input_side_packet();
  *wrapper_config_->mutable_output_side_packet() = node.output_side_packet();
  ostrel::PacketGeneratorWrapperCalculatorOptions* wrapper_options =
      wrapper_config_->mutable_options()->MutableExtension(
          ostrel::PacketGeneratorWrapperCalculatorOptions::ext);
  wrapper_options->set_packet_generator(node.packet_generator());
  wrapper_options->set_package(package);
  if (node.has_options()) {
    *wrapper_options->mutable_options() = node.options();
  }
  node_config_ = wrapper_config_.get();
  options_.Initialize(*wrapper_config_);
  // A generator has no streams, so both stream sets have zero entries.
  inputs_ = std::make_unique<PacketTypeSet>(0);
  outputs_ = std::make_unique<PacketTypeSet>(0);
  input_side_packets_ = std::make_unique<PacketTypeSet>(std::move(tag_maps[0]));
  output_side_packets_ =
      std::make_unique<PacketTypeSet>(std::move(tag_maps[1]));
  return absl::OkStatus();
}

absl::Status CalculatorContract::Initialize(
    const ostrel::StatusHandlerConfig& node) {
  std::vector<absl::Status> errors;
  std::vector<std::shared_ptr<tool::TagMap>> tag_maps =
      CreateTagMaps({&node.input_side_packet()}, &errors);
  if (!errors.empty()) {
    return JoinFailures("NodeTypeInfo Initialization failed.", errors);
  }
  // node_config_ stays null here, so Options() returns the default instance.
  inputs_ = std::make_unique<PacketTypeSet>(0);
  outputs_ = std::make_unique<PacketTypeSet>(0);
  input_side_packets_ = std::make_unique<PacketTypeSet>(std::move(tag_maps[0]));
  output_side_packets_ = std::make_unique<PacketTypeSet>(0);
  return absl::OkStatus();
}

GraphServiceRequest& CalculatorContract::UseService(
    const GraphServiceBase& service) {
  // try_emplace does not overwrite, so a second UseService with the same key returns the existing
  // request along with any optional marking it carries.
  return service_requests_.try_emplace(service.key, service).first->second;
}

}  // namespace korvel
