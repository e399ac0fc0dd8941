# Feature vectors and the embedder settings that face options carry.
kv_proto_library(NAME albumen_feature_extractor_proto
  PROTOS cortil_embedder_options.proto feature_extractor_float_array.proto)
