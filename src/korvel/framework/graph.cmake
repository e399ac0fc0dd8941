# Framework clocks.
kv_cc_library(NAME korvel_framework_clock
  SRCS clock.cc monotonic_clock.cc
  DEPS base_logging
  LIBS absl::synchronization absl::time)

kv_cc_test(NAME korvel_framework_clock_test
  SRCS monotonic_clock_test.cc
  DEPS korvel_framework_clock)

# Executors: the interface, the delegating executor, and the thread-pool
# executor over the thread library's pool.
kv_cc_library(NAME korvel_framework_executor
  SRCS thread_pool_executor.cc port/threadpool.cc
  DEPS korvel_framework_calculator_proto korvel_framework_registration
       korvel_util_cpu_util thread_threadpool base_logging util_task_status
  LIBS absl::status absl::statusor absl::strings)

kv_cc_test(NAME korvel_framework_executor_test
  SRCS thread_pool_executor_test.cc
  DEPS korvel_framework_executor
  LIBS absl::synchronization protobuf::libprotobuf)

# The graph runtime: side packets, nodes, scheduler, packet-generator graph,
# observers and the calculator graph.
kv_cc_library(NAME korvel_framework_calculator_graph
  SRCS
    calculator_graph.cc
    calculator_graph_services.cc
    calculator_node.cc
    graph_output_stream.cc
    input_side_packet_handler.cc
    output_side_packet_impl.cc
    packet_generator_graph.cc
    scheduler.cc
    scheduler_queue.cc
    tool/fill_packet_set.cc
  DEPS
    korvel_calculators_stock
    korvel_framework_calculator
    korvel_framework_clock
    korvel_framework_executor
    korvel_framework_stream_handler
    korvel_framework_tool_status_util
    korvel_framework_validated_graph_config
    korvel_gpu_gl_stubs
    korvel_gpu_service
    util_task_status
    base_logging
  LIBS absl::flat_hash_map absl::flat_hash_set absl::status absl::statusor
       absl::strings absl::synchronization)

# A graph shaped like the auto-framing pipeline, for tests and benchmarks.
kv_cc_library(NAME korvel_framework_testing_pipeline_graph
  SRCS testing/pipeline_graph.cc
  DEPS korvel_framework_calculator_graph
  LIBS absl::synchronization protobuf::libprotobuf)

# Collects log lines for tests that check what was logged.
kv_cc_library(NAME korvel_framework_testing_log_capture
  SRCS testing/log_capture.cc
  DEPS base_logging
  LIBS absl::synchronization)

# A calculator that emits its side packet at every input timestamp, for tests.
kv_cc_library(NAME korvel_framework_testing_side_packet_at_ticks_calculator
  SRCS testing/side_packet_at_ticks_calculator.cc
  DEPS korvel_framework_calculator)

kv_cc_test(NAME korvel_framework_calculator_graph_test
  SRCS calculator_graph_test.cc calculator_graph_misuse_test.cc
       calculator_graph_pipeline_test.cc
       calculator_graph_scheduling_test.cc packet_generator_graph_test.cc
       side_packets_test.cc
  DEPS korvel_framework_calculator_graph korvel_framework_testing_pipeline_graph
       korvel_framework_testing_side_packet_at_ticks_calculator
       korvel_framework_testing_log_capture
  LIBS absl::synchronization protobuf::libprotobuf)

# Minutes of the pipeline-shaped graph under throttling, for races.
kv_cc_test(NAME korvel_framework_calculator_graph_throttling_stress_test
  SRCS calculator_graph_throttling_stress_test.cc
  DEPS korvel_framework_calculator_graph korvel_framework_testing_pipeline_graph
  LIBS protobuf::libprotobuf
  LABELS heavy)
