# Face thumbnailer configuration; face records name its extraction mode.
kv_proto_library(NAME quillon_face_thumbnailer_config_proto
  PROTOS face_thumbnailer_config.proto)

# Configuration of a detection analyzer.
kv_proto_library(NAME quillon_detection_analyzer_config_proto
  PROTOS detection_analyzer_config.proto
  DEPS quillon_face_thumbnailer_config_proto quillon_proto_cleaner_proto)
