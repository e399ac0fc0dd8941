# The pipeline generator, which builds the modules from configuration, and the
# tracker calculator.
kv_cc_library(NAME quillon_generator
  SRCS quillon_generator.cc
  DEPS quillon_config_validator quillon_module_factories quillon_error
       quillon_appearance_identifier quillon_track_identifier
       korvel_framework_calculator base_logging
       quillon_config_proto quillon_generator_options_proto)

kv_cc_test(NAME quillon_generator_test
  SRCS quillon_generator_test.cc
  DEPS quillon_generator korvel_framework_calculator_graph
       korvel_framework_testing_log_capture)

kv_proto_library(NAME quillon_tracker_calculator_proto
  PROTOS tracker_calculator.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_library(NAME quillon_tracker_calculator
  SRCS tracker_calculator.cc
  DEPS quillon_tracker quillon_error korvel_framework_calculator
       fennic_trace quillon_tracker_calculator_proto)

kv_cc_test(NAME quillon_tracker_calculator_test
  SRCS tracker_calculator_test.cc
  DEPS quillon_tracker_calculator korvel_framework_calculator_graph)
# Detection and tracking as the shipped configuration wires them, on frames
# of the demo clip.
kv_cc_test(NAME quillon_detection_tracking_graph_test
  SRCS detection_tracking_graph_test.cc
  DEPS quillon_generator quillon_tracker_calculator camera_lib_auto_framing_subgraph_embed
       quillon_detector_calculator quillon_mobile_ssd_detector
       quillon_person_detector_client quillon_association_tracker
       lumo_detection_scaler_calculator quillon_auto_framing_options_proto
       korvel_framework_calculator_graph
  LIBS opencv_core opencv_imgproc opencv_videoio)
target_compile_definitions(quillon_detection_tracking_graph_test PRIVATE
  DEMO_CLIP="${CMAKE_SOURCE_DIR}/data/demo/hikers_walking_towards_camera.mp4")
