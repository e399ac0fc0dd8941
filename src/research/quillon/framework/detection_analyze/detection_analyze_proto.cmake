# Face thumbnailer configuration; face records name its extraction mode.
kv_proto_library(NAME quillon_face_thumbnailer_config_proto
  PROTOS face_thumbnailer_config.proto)
