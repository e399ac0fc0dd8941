# Calculator interfaces (current and legacy), contract, context and state,
# stream shards, stream managers and the stream handler bases.
kv_cc_library(NAME korvel_framework_calculator
  SRCS
    calculator_base.cc
    calculator_context.cc
    calculator_context_manager.cc
    calculator_contract.cc
    calculator_state.cc
    counter_factory.cc
    graph_service_manager.cc
    input_stream_handler.cc
    input_stream_manager.cc
    input_stream_shard.cc
    legacy_calculator_wrapper.cc
    output_stream_handler.cc
    output_stream_manager.cc
    output_stream_shard.cc
    ../../research/ostrel/framework/calculator.cc
  DEPS
    korvel_framework_calculator_proto
    korvel_calculators_options_proto
    korvel_framework_packet
    korvel_framework_packet_type
    korvel_framework_registration
    korvel_framework_tag_map
    korvel_framework_timestamp
    thread_spare_cpu
    util_task_status
    base_logging
  LIBS absl::cleanup absl::flat_hash_map absl::status absl::statusor
       absl::strings absl::synchronization protobuf::libprotobuf)

kv_cc_test(NAME korvel_framework_calculator_test
  SRCS
    calculator_base_test.cc
    calculator_context_manager_test.cc
    calculator_contract_test.cc
    calculator_state_test.cc
    input_stream_handler_test.cc
    input_stream_manager_test.cc
    output_stream_manager_test.cc
    output_stream_shard_test.cc
  DEPS korvel_framework_calculator korvel_framework_stream_handler)

# The allow-list of addresses that callback options may name.
kv_cc_library(NAME korvel_framework_callback_pointer_registry
  SRCS callback_pointer_registry.cc
  DEPS korvel_framework_packet base_logging
  LIBS absl::status absl::statusor absl::strings absl::synchronization)
