# Smart framing: the saliency generator, framer, nonlinear retargeter with its
# transition paths, the detection scaler and the previous crop window.
kv_proto_library(NAME quillon_auto_framing_options_proto
  PROTOS
    calculators/framer_calculator.proto
    calculators/nonlinear_retargeter_calculator.proto
    calculators/saliency_generator_calculator.proto
  DEPS korvel_framework_calculator_proto)

kv_cc_library(NAME quillon_auto_framing_util
  SRCS util/crop_transitions_utils.cc util/math_util.cc
  DEPS quillon_auto_framing_options_proto quillon_primitives_proto
  LIBS Eigen3::Eigen absl::status absl::statusor)

kv_cc_test(NAME quillon_auto_framing_util_test
  SRCS util/crop_transitions_utils_test.cc util/math_util_test.cc
  DEPS quillon_auto_framing_util quillon_auto_framing_testing)

# Small graphs and records for the framing tests and benchmarks.
kv_cc_library(NAME quillon_auto_framing_testing
  SRCS calculators/testing/test_graph.cc calculators/testing/test_records.cc
  DEPS korvel_framework_calculator_graph
       korvel_framework_formats_image_format_proto quillon_primitives_proto
  LIBS absl::strings absl::synchronization protobuf::libprotobuf)

kv_cc_library(NAME quillon_framing_calculator_utils
  SRCS calculators/framing_calculator_utils.cc
  DEPS korvel_framework_calculator korvel_framework_formats_image_format_proto
       quillon_smart_framing_proto util_task_status)

kv_cc_library(NAME quillon_nonlinear_retargeter_calculator
  SRCS calculators/nonlinear_retargeter_calculator.cc
  DEPS korvel_framework_calculator korvel_framework_formats_image_format_proto
       quillon_auto_framing_options_proto quillon_framing_calculator_utils quillon_auto_framing_util
       quillon_region_utils quillon_smart_framing_proto util_task_status
       base_logging)

kv_cc_test(NAME quillon_nonlinear_retargeter_calculator_test
  SRCS calculators/nonlinear_retargeter_calculator_test.cc
  DEPS quillon_nonlinear_retargeter_calculator quillon_auto_framing_testing
  LIBS absl::strings)

kv_cc_library(NAME quillon_framer_calculator
  SRCS calculators/framer_calculator.cc
  DEPS korvel_framework_calculator korvel_framework_formats_image_format_proto
       quillon_auto_framing_options_proto quillon_framing_calculator_utils quillon_auto_framing_util
       quillon_region_utils quillon_smart_framing_proto util_task_status
       base_logging)

kv_cc_test(NAME quillon_framer_calculator_test
  SRCS calculators/framer_calculator_test.cc
  DEPS quillon_framer_calculator quillon_auto_framing_testing
  LIBS absl::strings)

kv_cc_library(NAME quillon_saliency_generator_calculator
  SRCS calculators/saliency_generator_calculator.cc
  DEPS korvel_framework_calculator korvel_framework_formats_image_format_proto
       quillon_auto_framing_options_proto quillon_framing_calculator_utils quillon_auto_framing_util
       quillon_detection_proto quillon_region_utils quillon_smart_framing_proto
       albumen_face_util util_task_status base_logging)

kv_cc_test(NAME quillon_saliency_generator_calculator_test
  SRCS calculators/saliency_generator_calculator_test.cc
  DEPS quillon_saliency_generator_calculator quillon_auto_framing_testing
       korvel_framework_testing_log_capture
  LIBS absl::strings)

kv_cc_library(NAME quillon_previous_crop_window_calculator
  SRCS calculators/previous_crop_window_calculator.cc
  DEPS korvel_framework_calculator quillon_primitives_proto)

kv_cc_test(NAME quillon_previous_crop_window_calculator_test
  SRCS calculators/previous_crop_window_calculator_test.cc
  DEPS quillon_previous_crop_window_calculator quillon_auto_framing_testing)

kv_cc_library(NAME lumo_detection_scaler_calculator
  SRCS calculators/detection_scaler_calculator.cc
  DEPS korvel_framework_calculator quillon_detection_proto quillon_region_utils
  LIBS absl::status absl::strings)

kv_cc_test(NAME lumo_detection_scaler_calculator_test
  SRCS calculators/detection_scaler_calculator_test.cc
  DEPS lumo_detection_scaler_calculator quillon_auto_framing_testing
  LIBS absl::strings)

kv_cc_test(NAME quillon_framing_chain_test
  SRCS calculators/framing_chain_test.cc
  DEPS quillon_saliency_generator_calculator quillon_framer_calculator
       quillon_nonlinear_retargeter_calculator
       quillon_previous_crop_window_calculator quillon_auto_framing_testing
       korvel_calculators_stock
  LIBS absl::strings)
