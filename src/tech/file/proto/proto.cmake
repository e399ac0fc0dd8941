kv_proto_library(NAME tech_file_protos
  PROTOS blob_types.proto rpc_authority.proto traffic_class.proto types.proto)
