# Salient points of a frame.
kv_proto_library(NAME video_region_flow_proto
  PROTOS region_flow.proto)
