# Which fields to erase from stored records.
kv_proto_library(NAME quillon_proto_cleaner_proto
  PROTOS proto_cleaner.proto)
