kv_cc_library(NAME mobile_ssd_utils
  SRCS anchor_generator.cc box_utils.cc
  DEPS base_logging mobile_ssd_anchor_generation_options_proto
       mobile_ssd_box_encodings_proto mobile_ssd_detections_proto
       human_sensing_anchor_layers_proto
  LIBS absl::inlined_vector absl::status absl::strings absl::span)

kv_cc_test(NAME mobile_ssd_utils_test
  SRCS anchor_generator_test.cc box_utils_test.cc
  DEPS mobile_ssd_utils quillon_person_detector_testing)
