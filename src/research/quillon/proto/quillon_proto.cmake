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

# Tracking records: appearances, tracks, humans, exemplars, association
# results, selection parameters, objects and galleries.
kv_proto_library(NAME quillon_tracking_records_proto
  PROTOS
    appearance.proto
    gallery.proto
    object.proto
    object_association.proto
    object_exemplar.proto
    selection_params.proto
  DEPS
    human_sensing_records_proto
    quillon_detection_proto
    quillon_similarity_info_proto)

kv_cc_test(NAME quillon_tracking_records_proto_test
  SRCS tracking_records_test.cc
  DEPS quillon_tracking_records_proto quillon_record_checks)

# Records of the framing chain.
kv_proto_library(NAME quillon_smart_framing_proto
  PROTOS dewarp_mesh.proto smart_framing.proto
  DEPS quillon_primitives_proto quillon_tracking_records_proto
       video_region_flow_proto)

kv_cc_test(NAME quillon_smart_framing_proto_test
  SRCS smart_framing_test.cc
  DEPS quillon_smart_framing_proto quillon_record_checks)

# The identity collection of the probabilistic tracker.
kv_proto_library(NAME quillon_object_collection_proto
  PROTOS object_collection.proto object_instance.proto
  DEPS quillon_similarity_info_proto quillon_tracking_records_proto)

# The modules the pipeline generator builds, and the generator's options.
kv_proto_library(NAME quillon_config_proto
  PROTOS
    ../framework/appearance_analyze/appearance_analyzer_config.proto
    ../framework/gallery/gallery_enroller_config.proto
    ../framework/human_analyze/human_analyzer_config.proto
    ../framework/image_process/image_processor_config.proto
    ../framework/interval_analyze/interval_analyzer_config.proto
    ../framework/track_analyze/track_analyzer_config.proto
    ../framework/visual_track/visual_tracker_config.proto
    config.proto
  DEPS
    quillon_association_tracker_config_proto
    quillon_detection_analyzer_config_proto
    quillon_detector_config_proto
    quillon_identifier_config_proto
    quillon_proto_cleaner_proto
    quillon_tracker_config_proto)

kv_proto_library(NAME quillon_generator_options_proto
  PROTOS ../framework/ostrel/pipeline/quillon_generator.proto
  DEPS quillon_config_proto korvel_framework_calculator_proto)

kv_cc_test(NAME quillon_config_proto_test
  SRCS config_test.cc
  DEPS quillon_generator_options_proto quillon_record_checks)
