# Geometric primitives.
kv_proto_library(NAME quillon_primitives_proto
  PROTOS external_records.proto primitives.proto)

# Detection records, with the landmark and descriptor records they hold.
kv_proto_library(NAME quillon_detection_proto
  PROTOS
    detection.proto
    embedding_confidence.proto
    landmark.proto
    vintrel.proto
  DEPS
    facenet_landmark_type_proto
    human_sensing_records_proto
    quillon_face_thumbnailer_config_proto
    quillon_primitives_proto)

kv_proto_library(NAME quillon_detection_label_mapping_proto
  PROTOS detection_label_mapping.proto)

# Checks of records in tests: completeness of a text record, round trips.
kv_cc_library(NAME quillon_record_checks
  SRCS testing/record_checks.cc
  LIBS GTest::gtest absl::strings protobuf::libprotobuf)

kv_cc_test(NAME quillon_detection_proto_test
  SRCS detection_test.cc
  DEPS quillon_detection_proto quillon_detection_label_mapping_proto
       quillon_detection_options_proto quillon_record_checks)
