# Fixed numbers and sentinels of the identity components.
kv_cc_library(NAME quillon_identity_constants
  SRCS common_parameters.cc common_variables.cc)

kv_cc_test(NAME quillon_identity_constants_test
  SRCS common_constants_test.cc
  DEPS quillon_identity_constants)

# The track identifier and the identifiers' shared helpers.
kv_cc_library(NAME quillon_identifier_utils
  SRCS identifier_utils.cc
  DEPS quillon_tracking_records_proto quillon_detection_utils
       quillon_exemplar_utils base_logging
  LIBS absl::status)

kv_cc_library(NAME quillon_track_identifier
  SRCS track_identifier.cc
  DEPS quillon_identifier_config_proto quillon_identifier_utils base_logging
  LIBS absl::status absl::synchronization)

kv_cc_test(NAME quillon_track_identifier_test
  SRCS track_identifier_test.cc
  DEPS quillon_track_identifier)

kv_cc_library(NAME quillon_appearance_identifier
  SRCS appearance_identifier.cc
  DEPS quillon_identifier_config_proto quillon_identifier_utils
       quillon_detection_utils quillon_exemplar_utils quillon_error base_logging
       util_task_status
  LIBS absl::random_random absl::status absl::synchronization)

kv_cc_test(NAME quillon_appearance_identifier_test
  SRCS appearance_identifier_test.cc
  DEPS quillon_appearance_identifier)
