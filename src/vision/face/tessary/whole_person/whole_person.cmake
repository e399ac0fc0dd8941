kv_proto_library(NAME image_content_flow_proto
  PROTOS flow.proto)

kv_proto_library(NAME vision_face_tessary_whole_person_proto
  PROTOS association_config.proto image_metadata.proto person_parts.proto
  DEPS albumen_vision_service_face_proto human_sensing_records_proto
       image_content_flow_proto quillon_association_tracker_config_proto
       vision_face_tessary_core_rect_proto)

# Face-to-person attachment and the conversions from detection records.
kv_cc_library(NAME vision_face_tessary_whole_person
  SRCS association_util.cc detection_conversions.cc person_face_associator.cc
       person_face_overlap_associator.cc pose_face_associator.cc
  DEPS albumen_face_util base_logging operations_research_hungarian quillon_detection_proto
       quillon_primitives_proto util_task_status
       vision_face_tessary_core_rect_utils
       vision_face_tessary_whole_person_proto
  LIBS absl::btree absl::flat_hash_map absl::status)

kv_cc_test(NAME vision_face_tessary_whole_person_test
  SRCS detection_conversions_test.cc person_face_associator_test.cc
  DEPS vision_face_tessary_whole_person)
