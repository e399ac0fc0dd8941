# Configuration of the association tracker and its associators.
kv_proto_library(NAME quillon_association_tracker_config_proto
  PROTOS association_tracker_config.proto
  DEPS quillon_tracking_records_proto)

kv_cc_test(NAME quillon_association_tracker_config_proto_test
  SRCS association_tracker_config_test.cc
  DEPS quillon_association_tracker_config_proto quillon_record_checks)

# Configuration of the probabilistic tracker and its random field.
kv_proto_library(NAME quillon_probabilistic_tracker_config_proto
  PROTOS
    associate/appearance_associator_config.proto
    associate/detection_associator_config.proto
    associate/face_embedding_associator_config.proto
    associate/face_spatial_associator_config.proto
    associate/face_thumbnail_associator_config.proto
    associate/head_pose_associator_config.proto
    associate/person_spatial_associator_config.proto
    associate/person_torso_histogram_associator_config.proto
    associate/pose_landmark_associator_config.proto
    crf/crf_operator_config.proto
    probabilistic_tracker_config.proto
  DEPS
    quillon_detection_analyzer_config_proto
    quillon_detection_proto
    quillon_object_collection_manager_config_proto
    quillon_proto_cleaner_proto
    quillon_tracking_records_proto)

# Nodes and edges of the random field.
kv_proto_library(NAME quillon_crf_proto
  PROTOS crf/crf.proto
  DEPS quillon_tracking_records_proto)

kv_cc_test(NAME quillon_probabilistic_tracker_config_proto_test
  SRCS probabilistic_tracker_config_test.cc
  DEPS quillon_probabilistic_tracker_config_proto quillon_crf_proto
       quillon_object_collection_proto quillon_record_checks)

# Configuration of a tracker.
kv_proto_library(NAME quillon_tracker_config_proto
  PROTOS tracker_config.proto
  DEPS quillon_association_tracker_config_proto
       quillon_probabilistic_tracker_config_proto quillon_tracking_records_proto)
