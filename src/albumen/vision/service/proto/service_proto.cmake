kv_proto_library(NAME albumen_vision_service_face_proto
  PROTOS face.proto
  DEPS human_sensing_records_proto)
