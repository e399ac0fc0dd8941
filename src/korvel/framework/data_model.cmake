# Graph configuration schema.
kv_proto_library(NAME korvel_framework_calculator_proto
  PROTOS
    calculator.proto
    calculator_options.proto
    ostrel_options.proto
    packet_factory.proto
    packet_factory_wrapper_generator.proto
    packet_generator.proto
    status_handler.proto
    stream_handler.proto
    thread_pool_executor.proto)
