# Face landmark kinds.
kv_proto_library(NAME facenet_landmark_type_proto
  PROTOS landmark_type.proto)
