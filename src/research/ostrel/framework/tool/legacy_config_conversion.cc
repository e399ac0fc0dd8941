/*
 * Rewrites a graph config in place, from deprecated fields to their current ones.
 * ConvertExternalInputs moves external_input and external_output into the side-packet fields of
 * nodes, generators, packet factories and status handlers. It refuses any entry that uses both
 * forms. ConvertPacketFactories replaces each packet factory with a
 * "PacketFactoryWrapperGenerator" generator. That step reads only output_side_packet, so
 * ConvertExternalInputs has to run first, or a factory's external_output name is dropped. A failed
 * check returns at once, so entries earlier in the config may already be converted.
 */
#include "research/ostrel/framework/tool/legacy_config_conversion.h"

#include <utility>

#include "google/protobuf/repeated_ptr_field.h"
#include "korvel/framework/packet_factory_wrapper_generator.pb.h"
#include "util/task/status_macros.h"

namespace ostrel {
namespace tool {

absl::Status ConvertExternalInputs(CalculatorGraphConfig* config) {
  RET_CHECK(config);
  for (CalculatorGraphConfig::Node& node_ref : *config->mutable_node()) {
    CalculatorGraphConfig::Node* node = &node_ref;
    if (node->external_input_size() > 0) {
      RET_CHECK(node->input_side_packet_size() == 0)
          << "A Calculator may only use input_side_packet or the DEPRECATED "
             "external_input, not both.";
      // Swap moves the deprecated list into the empty current field and leaves external_input
      // empty, so running the conversion again changes nothing.
      node->mutable_input_side_packet()->Swap(node->mutable_external_input());
    }
  }
  for (PacketGeneratorConfig& generator_ref :
       *config->mutable_packet_generator()) {
    PacketGeneratorConfig* generator = &generator_ref;
    if (generator->external_input_size() > 0) {
      RET_CHECK(generator->input_side_packet_size() == 0)
          << "A PacketGenerator may only use input_side_packet or the "
             "DEPRECATED external_input, not both.";
      generator->mutable_input_side_packet()->Swap(
          generator->mutable_external_input());
    }
    if (generator->external_output_size() > 0) {
      RET_CHECK(generator->output_side_packet_size() == 0)
          << "A PacketGenerator may only use output_side_packet or the "
             "DEPRECATED external_output, not both.";
      generator->mutable_output_side_packet()->Swap(
          generator->mutable_external_output());
    }
  }
  for (PacketFactoryConfig& factory_ref : *config->mutable_packet_factory()) {
    PacketFactoryConfig* factory = &factory_ref;
    // A factory has one output in a singular field, so the name is copied and then cleared instead
    // of swapped.
    if (factory->has_external_output()) {
      RET_CHECK(!factory->has_output_side_packet())
          << "A PacketFactory may only use output_side_packet or the "
             "DEPRECATED external_output, not both.";
      factory->set_output_side_packet(factory->external_output());
      factory->clear_external_output();
    }
  }
  // Status handlers have only inputs to convert.
  for (StatusHandlerConfig& status_handler_ref :
       *config->mutable_status_handler()) {
    StatusHandlerConfig* status_handler = &status_handler_ref;
    if (status_handler->external_input_size() > 0) {
      RET_CHECK(status_handler->input_side_packet_size() == 0)
          << "A StatusHandler may only use input_side_packet or the "
             "DEPRECATED external_input, not both.";
      status_handler->mutable_input_side_packet()->Swap(
          status_handler->mutable_external_input());
    }
  }
  return absl::OkStatus();
}

absl::Status ConvertPacketFactories(CalculatorGraphConfig* config) {
  RET_CHECK(config);
  // The new generators are built in a local list so that the wrapped factories come first, in
  // factory order, followed by the existing generators.
  google::protobuf::RepeatedPtrField<PacketGeneratorConfig> generators;
  for (PacketFactoryConfig& factory : *config->mutable_packet_factory()) {
    PacketGeneratorConfig* generator = generators.Add();
    generator->set_packet_generator("PacketFactoryWrapperGenerator");
    generator->add_output_side_packet(factory.output_side_packet());
    PacketFactoryWrapperGeneratorOptions* wrapper_options =
        generator->mutable_options()->MutableExtension(
            PacketFactoryWrapperGeneratorOptions::ext);
    // The wrapper records the graph's package and the factory's type name alongside the factory's
    // options.
    wrapper_options->set_package(config->package());
    wrapper_options->set_type(factory.packet_factory());
    if (factory.has_options()) {
      // Swap moves the options without a copy; the factory entry is discarded below anyway.
      wrapper_options->mutable_options()->Swap(factory.mutable_options());
    }
  }
  for (PacketGeneratorConfig& generator : *config->mutable_packet_generator()) {
    // Moving leaves the old elements in an unspecified state. That is harmless because the field
    // is replaced right after.
    generators.Add(std::move(generator));
  }
  config->clear_packet_factory();
  // Swap installs the new list. The moved-from originals, now in the local field, are destroyed
  // when it goes out of scope.
  config->mutable_packet_generator()->Swap(&generators);
  return absl::OkStatus();
}

}  // namespace tool
}  // namespace ostrel
