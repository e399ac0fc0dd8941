# Similarities between exemplars, kept by the identity components.
kv_proto_library(NAME quillon_similarity_info_proto
  PROTOS similarity_info.proto)

kv_proto_library(NAME quillon_object_collection_manager_config_proto
  PROTOS object_collection_manager_config.proto
  DEPS quillon_detection_proto quillon_tracking_records_proto)

# Configuration of the appearance and track identifiers.
kv_proto_library(NAME quillon_identifier_config_proto
  PROTOS identifier_config.proto
  DEPS quillon_tracking_records_proto)
