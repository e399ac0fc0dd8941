# Subgraphs, subgraph expansion and the validated graph configuration.
kv_cc_library(
  NAME korvel_framework_subgraph
  SRCS subgraph.cc tool/subgraph_expansion.cc
  DEPS korvel_framework_calculator korvel_framework_tool_options_map
       korvel_framework_tool_options_util korvel_framework_tool_name_util
       research_ostrel_framework_tool_legacy_config_conversion
  LIBS absl::status absl::statusor absl::strings)

kv_cc_library(
  NAME korvel_framework_validated_graph_config
  SRCS validated_graph_config.cc
  DEPS korvel_framework_subgraph util_graph_topological_sorter
       research_ostrel_framework_tool_packet_factory_wrapper_generator
  LIBS absl::flat_hash_set absl::status absl::strings)

kv_cc_test(
  NAME korvel_framework_validated_graph_config_test
  SRCS validated_graph_config_test.cc node_type_info_test.cc
       validated_graph_test_calculators.cc tool/subgraph_expansion_test.cc
  DEPS korvel_framework_validated_graph_config
       korvel_framework_testing_log_capture)
